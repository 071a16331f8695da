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
    // Runs a bash script of tests/scripts in a mount namespace of its own, in the test's
    // directory, with the program as $1 and these variables set; its lines "name: value" as
    // a map. Status 90 means the script found a tool or a file system missing: its last line
    // says which, and the test is skipped.
    std::map<std::string, std::string> run(const std::string &script,
                                           const std::vector<std::string> &variables = {}) {
        std::vector<std::string> command = {"unshare", "--mount", "--propagation", "private",
                                            "env"};
        command.insert(command.end(), variables.begin(), variables.end());
        command.insert(command.end(),
                       {"bash", std::string(TARNWICK_TEST_DATA) + "/scripts/" + script,
                        tarnwickBinary().string()});
        const RunResult result = runProgram(command, directory.path());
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
    const auto shown = run("fuse_mounts.sh", {"user=" + user, "group=" + group});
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
    const auto shown = run("mounted_over.sh");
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
    const auto shown = run("inode_flags.sh");
    if (!missing.empty()) GTEST_SKIP() << missing;
    EXPECT_EQ(shown.at("flags status"), "0");
    EXPECT_EQ(shown.count("converted"), 1u);
    // A portable build, which cannot read them, keeps them by writing the file itself.
    EXPECT_EQ(shown.at("tarnwick"), shown.at("cp"));
    EXPECT_NE(shown.at("cp").find('S'), std::string::npos) << shown.at("cp");
    // A flags call that fails changes none of them: the old flags with the new sound, or a
    // failure with the old sound.
    for (const char *when : {"2", "3", "4", "5", "6"}) {
        const std::string line = "eio " + std::string(when);
        if (!shown.contains(line)) continue; // no strace
        const std::string &outcome = shown.at(line);
        EXPECT_TRUE(outcome == "0 converted " + shown.at("cp") ||
                    outcome == "1 old " + shown.at("cp"))
            << line << ": " << outcome;
    }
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
    const auto shown = run("links_without_proc.sh");
    EXPECT_EQ(shown.at("status"), "0");
    EXPECT_EQ(shown.count("converted"), 1u);
    EXPECT_EQ(shown.count("link"), 1u);
}

} // namespace
} // namespace tarnwick
