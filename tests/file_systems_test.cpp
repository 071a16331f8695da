// Replacing a file on the file systems users have: FUSE mounts of other systems' disks, a
// file mounted over the output, inode flags, a system without /proc. Each case runs in a
// mount namespace of its own, on images and mounts the test makes, and what the output
// shows afterwards is compared with what it showed before, or with what cp leaves.
#include "support/messages.h"
#include "support/process.h"
#include "support/system.h"
#include "support/voc.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>

namespace tarnwick {
namespace {

using namespace testing;
namespace fs = std::filesystem;

class FileSystems : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root (loop-mounted images, FUSE mounts)";
        if (!canMountInANamespace()) GTEST_SKIP() << "no mount namespace here (unshare)";
        writeFile(directory / "in.voc", input);
        writeFile(directory / "converted.voc", converted);
        fs::permissions(directory.path(), fs::perms::all);
    }
    // Runs a bash script in a mount namespace of its own, in the test's directory, with
    // the program as $1; its lines "name: value" as a map. Status 90 means the script found
    // a tool or a file system missing: its last line says which, and the test is skipped.
    std::map<std::string, std::string> run(const std::string &script) {
        const RunResult result =
            runProgram({"unshare", "--mount", "--propagation", "private", "bash", "-c",
                        "set -u\n" + script, "bash", tarnwickBinary().string()},
                       directory.path());
        std::map<std::string, std::string> shown;
        for (const std::string &line : linesOf(result.output)) {
            const std::size_t colon = line.find(": ");
            if (colon != std::string::npos) shown[line.substr(0, colon)] = line.substr(colon + 2);
        }
        if (result.status == 90)
            missing = linesOf(result.output).back();
        else if (result.status != 0)
            ADD_FAILURE() << "the script failed:\n" << result.output;
        return shown;
    }
    TemporaryDirectory directory;
    std::string input = vocWithBody(20000);
    std::string converted = referenceConversion(input).output;
    std::string missing; // what the last script found missing
};

// NTFS (ntfs-3g, with the umask and group an installer's fstab gives it), exFAT (FUSE) and
// a folder whose owner and permissions a FUSE mount fixes (bindfs, as sshfs shows another
// user's files): every file there shows the mount's owner and mode, which no call changes.
// A member of the mount's group replaces a file: converted, and the file shows what it
// showed, NTFS's hidden bit included.
TEST_F(FileSystems, OnFuseMountsTheReplacedFileShowsWhatItShowed) {
    const std::vector<unsigned> ids = unusedIds(2);
    ASSERT_EQ(ids.size(), 2u);
    const std::string user = std::to_string(ids[0]), group = std::to_string(ids[1]);
    const auto shown = run("user=" + user + " group=" + group + R"script(
for tool in mkntfs ntfs-3g mkfs.exfat mount.exfat-fuse bindfs losetup setfattr getfattr; do
  command -v $tool > /dev/null || { echo "no $tool (ntfs-3g, exfat-fuse, exfatprogs, bindfs, attr)"; exit 90; }
done
truncate -s 32M ntfs.img; mkntfs -q -F ntfs.img > /dev/null 2>&1
truncate -s 32M exfat.img; mkfs.exfat exfat.img > /dev/null
mkdir ntfs exfat bound bindfs-source
ntfs-3g -o umask=007,gid=$group ntfs.img ntfs || { echo "ntfs-3g mounts no image here"; exit 90; }
device=$(losetup -f --show exfat.img)
mount.exfat-fuse -o allow_other,umask=007,gid=$group $device exfat > /dev/null
chmod 777 bindfs-source
bindfs -o allow_other --force-user=$user --force-group=$group --perms=0640:ug+D bindfs-source bound
for place in ntfs exfat bound; do
  printf 'an older loop' > $place/loop.voc
  [ $place = ntfs ] && setfattr -h -n system.ntfs_attrib_be -v 0x00000022 $place/loop.voc
  hidden() { getfattr -h -e hex -n system.ntfs_attrib_be $place/loop.voc 2>/dev/null | sed -n 's/^system.ntfs_attrib_be=//p'; }
  echo "$place before: $(stat -c '%U %G %a' $place/loop.voc) $(hidden)"
  setpriv --reuid=$user --regid=$user --groups=$group "$1" "$PWD/in.voc" $place/loop.voc > /dev/null
  echo "$place status: $?"
  echo "$place after: $(stat -c '%U %G %a' $place/loop.voc) $(hidden)"
  cmp -s $place/loop.voc converted.voc && echo "$place converted: yes"
  echo "$place left: $(ls -A $place | tr '\n' ' ')"
done
umount ntfs exfat bound; losetup -d $device
)script");
    if (!missing.empty()) GTEST_SKIP() << missing;
    for (const char *place : {"ntfs", "exfat", "bound"}) {
        SCOPED_TRACE(place);
        const std::string p = place;
        EXPECT_EQ(shown.at(p + " status"), "0");
        EXPECT_EQ(shown.count(p + " converted"), 1u);
        EXPECT_EQ(shown.at(p + " after"), shown.at(p + " before"));
        EXPECT_EQ(shown.at(p + " left"), "loop.voc ");
    }
    EXPECT_NE(shown.at("ntfs before").find("0x00000022"), std::string::npos) << "no hidden bit set";
}

// A file mounted over the output's name (a bind mount) cannot be renamed over: the new
// sound goes into it, as cp writes it.
TEST_F(FileSystems, AFileMountedOverTheOutputIsWrittenInto) {
    const auto shown = run(R"script(
printf 'the sound elsewhere' > elsewhere.voc
printf 'an older loop' > loop.voc
mount --bind elsewhere.voc loop.voc
"$1" in.voc loop.voc > /dev/null
echo "status: $?"
cmp -s loop.voc converted.voc && echo "loop: converted"
umount loop.voc
cmp -s elsewhere.voc converted.voc && echo "elsewhere: converted"
echo "under the mount: $(cat loop.voc)"
echo "left: $(ls -A | grep -c tarnwick-)"
)script");
    EXPECT_EQ(shown.at("status"), "0");
    EXPECT_EQ(shown.count("loop"), 1u);
    EXPECT_EQ(shown.count("elsewhere"), 1u);
    EXPECT_EQ(shown.at("under the mount"), "an older loop");
    EXPECT_EQ(shown.at("left"), "0");
}

// The inode flags a user may set (no-dump, no-atime, synchronous writes) stay, as cp
// leaves them; an immutable or append-only output is refused before the conversion, and
// stays as it was.
TEST_F(FileSystems, InodeFlagsStayAndUnwritableOnesAreRefusedBeforeTheWork) {
    const auto shown = run(R"script(
command -v mkfs.ext4 > /dev/null && command -v chattr > /dev/null || { echo "no mkfs.ext4 or chattr (e2fsprogs)"; exit 90; }
truncate -s 32M ext4.img; mkfs.ext4 -q -F ext4.img; mkdir disk
mount -o loop ext4.img disk || { echo "this machine mounts no images"; exit 90; }
for who in tarnwick cp; do
  printf 'an older loop' > disk/$who.voc; chattr +d +A +S disk/$who.voc
done
"$1" in.voc disk/tarnwick.voc > /dev/null; echo "flags status: $?"
cp converted.voc disk/cp.voc
echo "tarnwick: $(lsattr disk/tarnwick.voc | cut -d' ' -f1)"
echo "cp: $(lsattr disk/cp.voc | cut -d' ' -f1)"
cmp -s disk/tarnwick.voc converted.voc && echo "converted: yes"
for flag in i a; do
  printf 'an older loop' > disk/$flag.voc; chattr +$flag disk/$flag.voc
  "$1" in.voc disk/$flag.voc > $flag.log; echo "$flag status: $?"
  grep -q 'Progress' $flag.log && echo "$flag progress: shown"
  echo "$flag content: $(cat disk/$flag.voc)"
  chattr -$flag disk/$flag.voc
done
echo "left: $(ls -A disk | grep -c tarnwick-)"
umount disk
)script");
    if (!missing.empty()) GTEST_SKIP() << missing;
    EXPECT_EQ(shown.at("flags status"), "0");
    EXPECT_EQ(shown.count("converted"), 1u);
    // A portable build has no call for them (they are Linux's FS_IOC_SETFLAGS): it
    // refuses the unwritable ones all the same.
    if (!PortablePosixBuild) {
        EXPECT_EQ(shown.at("tarnwick"), shown.at("cp"));
    }
    EXPECT_NE(shown.at("cp").find('S'), std::string::npos) << shown.at("cp");
    for (const std::string flag : {"i", "a"}) {
        SCOPED_TRACE(flag);
        EXPECT_EQ(shown.at(flag + " status"), "1");
        EXPECT_EQ(shown.count(flag + " progress"), 0u) << "refused only after the conversion";
        EXPECT_EQ(shown.at(flag + " content"), "an older loop");
    }
    EXPECT_EQ(shown.at("left"), "0");
}

// Where there is no /proc (a container or chroot without it), an output reached through a
// link is followed all the same, as cp follows it.
TEST_F(FileSystems, LinksAreFollowedWithoutProc) {
    const auto shown = run(R"script(
mkdir sounds; printf 'an older loop' > sounds/loop.voc; ln -s sounds/loop.voc link.voc
mount -t tmpfs none /proc
"$1" in.voc link.voc > /dev/null; echo "status: $?"
cmp -s sounds/loop.voc converted.voc && echo "converted: yes"
[ -L link.voc ] && echo "link: kept"
)script");
    EXPECT_EQ(shown.at("status"), "0");
    EXPECT_EQ(shown.count("converted"), 1u);
    EXPECT_EQ(shown.count("link"), 1u);
}

} // namespace
} // namespace tarnwick
