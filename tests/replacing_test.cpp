// Replacing a file as safely as the system allows: the replacement on the disk before it
// takes the old file's place, links followed by the kernel alone, the output's directory
// looked up once, the file beside private until whole, and what the owner set kept.
#include "support/messages.h"
#include "support/process.h"
#include "support/system.h"
#include "support/voc.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

namespace tarnwick {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A sanitizer build's leak check cannot run under ptrace: it is left out under strace.
const std::string NoLeakCheck = "ASAN_OPTIONS=detect_leaks=0";

std::vector<std::string> tarnwickWith(const std::vector<std::string> &arguments) {
    std::vector<std::string> command = {tarnwickBinary().string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

std::vector<std::string> traced(const fs::path &trace, const std::string &what,
                                const std::vector<std::string> &command) {
    std::vector<std::string> result = {"strace", "-f",        "-o", trace.string(),
                                       "-E",     NoLeakCheck, "-e", what};
    result.insert(result.end(), command.begin(), command.end());
    return result;
}

class Replacing : public ::testing::Test {
  protected:
    TemporaryDirectory directory;
    std::string input = vocWithBody(20000);
    std::string converted = referenceConversion(input).output;

    void SetUp() override {
        writeFile(directory / "in.voc", input);
        // For the runs as other users.
        fs::permissions(directory.path(), fs::perms::all);
        fs::permissions(directory / "in.voc",
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    }
    // For the scripts on images: in.voc with a body of `bytes`, new.voc its conversion, and
    // old.voc as many bytes of another pattern.
    void writeImageFiles(std::size_t bytes) {
        const std::string big = vocWithBody(bytes);
        writeFile(directory / "in.voc", big);
        writeFile(directory / "new.voc", referenceConversion(big).output);
        std::string old(bytes, '\0');
        for (std::size_t i = 0; i < old.size(); ++i)
            old[i] = static_cast<char>((i * 2654435761u) >> 13);
        writeFile(directory / "old.voc", old);
    }
    // Runs a script of tests/scripts in a mount namespace of its own, with the ids of two
    // users of its own as alice and bob and `environment` besides, and `arguments`.
    RunResult runImageScript(const std::string &script, const std::vector<std::string> &environment,
                             const std::vector<std::string> &arguments) {
        const std::vector<unsigned> ids = unusedIds(2);
        if (ids.size() != 2) return {};
        std::vector<std::string> command = {"unshare",
                                            "--mount",
                                            "--propagation",
                                            "private",
                                            "env",
                                            "alice=" + std::to_string(ids[0]),
                                            "bob=" + std::to_string(ids[1])};
        command.insert(command.end(), environment.begin(), environment.end());
        command.push_back("/bin/sh");
        command.push_back(std::string(TARNWICK_TEST_DATA) + "/scripts/" + script);
        command.insert(command.end(), arguments.begin(), arguments.end());
        return runProgram(command, directory.path());
    }
};

// After a run that reported success, a power cut leaves the new sound, whole, and nothing
// beside it: each way of putting the sound in place (renamed over the old file, copied
// into another user's file, a new name), simulated as file-system test suites do, on a
// loop-mounted image shut down right after the run without flushing its log, so that only
// what the program itself stored is there.
TEST_F(Replacing, APowerCutAfterSuccessLeavesTheNewSoundAndNothingBeside) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (loop-mounted images)";
    if (!canMountInANamespace()) GTEST_SKIP() << "no mount namespace here (unshare)";
    for (const char *tool : {"mkfs.xfs", "mkfs.ext4", "xfs_io", "setpriv"}) {
        if (!haveProgram(tool)) GTEST_SKIP() << "no " << tool << " (xfsprogs, e2fsprogs)";
    }
    writeImageFiles(16'000'000);
    const RunResult run = runImageScript("power_cut.sh", {}, {tarnwickBinary().string()});
    if (run.status == 90) GTEST_SKIP() << "this machine mounts no images";
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<std::string> outcomes = linesOf(run.output);
    ASSERT_EQ(outcomes.size(), 3u * 6 + 2 * 10) << run.output;
    // A success stands, and so does the removal of every file beside.
    for (const std::string &outcome : outcomes)
        EXPECT_TRUE(outcome.ends_with(": new, 0 beside")) << outcome;
}

// On a nearly full disk that copies on write (btrfs), where writing over the old file takes
// new room, the copy into another user's file never leaves it mixed: with too little room
// for the old sound's copy, or for the new sound beside it, the run fails before the old
// file is touched, and leaves nothing beside; with room for both, it succeeds.
TEST_F(Replacing, ANearlyFullDiskThatCopiesOnWriteKeepsTheOldFileWhole) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (loop-mounted images)";
    if (!canMountInANamespace()) GTEST_SKIP() << "no mount namespace here (unshare)";
    for (const char *tool : {"mkfs.btrfs", "fallocate", "setpriv"}) {
        if (!haveProgram(tool)) GTEST_SKIP() << "no " << tool << " (btrfs-progs, util-linux)";
    }
    writeImageFiles(20'000'000);
    const RunResult run =
        runImageScript("near_full.sh", {"program=" + tarnwickBinary().string()}, {});
    if (run.status == 90) GTEST_SKIP() << "this machine mounts no images";
    ASSERT_EQ(run.status, 0) << run.output;
    std::map<std::string, std::string> levels;
    for (const std::string &line : linesOf(run.output))
        levels[line.substr(0, line.find(':'))] = line.substr(line.find(':') + 2);
    ASSERT_EQ(levels.size(), 3u) << run.output;
    EXPECT_TRUE(levels["below"].starts_with("1 old 0 tarnwick: cannot ")) << levels["below"];
    EXPECT_EQ(levels["between"],
              "1 old 0 tarnwick: cannot replace 'mnt/shared/out.voc': no room to keep both sounds");
    EXPECT_EQ(levels["above"], "0 new 0 ");
}

// The new sound is stored (one flush) before it takes the output's place, a new name as a
// replacement (a rename, or a hard link where there is no rename that never replaces), and
// the folder's names after; a replaced file goes only once the names are stored, and its
// going is stored too: a reported success survives a power cut, and leaves nothing beside.
TEST_F(Replacing, TheSoundIsStoredBeforeItsNameAndItsNameAfter) {
    if (!haveProgram("strace")) GTEST_SKIP() << "strace is not installed";
    const std::string calls = "trace=fsync,fdatasync,sync_file_range,syncfs,rename,renameat,"
                              "renameat2,link,linkat,unlink,unlinkat";
    for (bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "replacing a file" : "a new name");
        // The portable build copies the new sound into a file it replaces: no rename.
        if (existing && PortablePosixBuild) continue;
        if (existing)
            writeFile(directory / "out.voc", "an older loop");
        else
            fs::remove(directory / "out.voc");
        const fs::path trace = directory / "trace.txt";
        ASSERT_EQ(
            runProgram(traced(trace, calls, tarnwickWith({"in.voc", "out.voc"})), directory.path())
                .status,
            0);
        EXPECT_TRUE(readFile(directory / "out.voc") == converted);
        const std::string log = readFile(trace);
        // The calls in their order, by what they do.
        std::string order;
        for (const std::string &line : linesOf(log)) {
            // After the process id, which strace pads to its width.
            const std::size_t start = line.find_first_not_of(' ', line.find(' '));
            if (start == std::string::npos) continue;
            const std::string call = line.substr(start);
            if (call.starts_with("fdatasync(")) order += "data ";
            if (call.starts_with("fsync(")) order += "names ";
            if (call.starts_with("sync") || call.starts_with("syncfs")) order += "other ";
            if (call.starts_with("rename")) order += "rename ";
            if (call.starts_with("link")) order += "link ";
            // (A sanitizer's runtime removes a file of its own.)
            if (call.starts_with("unlink") && call.find(".tarnwick-") != std::string::npos)
                order += "remove ";
        }
        const char *expected = existing             ? "data rename names remove names "
                               : PortablePosixBuild ? "data link remove names "
                                                    : "data rename names ";
        EXPECT_EQ(order, expected) << log;
        fs::remove(trace);
    }
}

// A replace reads what each file carries (its attribute list, its flags, its access list)
// and its disk's figures once, and removes no access list that is not there: each call once
// for each file, and no call twice for the same purpose.
TEST_F(Replacing, EachFilesAttributesFlagsAndAccessListAreReadOnce) {
    if (!haveProgram("strace")) GTEST_SKIP() << "strace is not installed";
    if (PortablePosixBuild) GTEST_SKIP() << "the portable build reads none of them";
    writeFile(directory / "out.voc", "an older loop");
    const fs::path trace = directory / "trace.txt";
    ASSERT_EQ(runProgram(traced(trace,
                                "trace=openat,close,flistxattr,fgetxattr,fremovexattr,ioctl,"
                                "fstatfs,statfs",
                                tarnwickWith({"in.voc", "out.voc"})),
                         directory.path())
                  .status,
              0);
    EXPECT_TRUE(readFile(directory / "out.voc") == converted);
    // The file each descriptor is open on, as the trace shows its opening.
    std::map<std::string, std::string> files;
    std::map<std::string, int> asked; // "call(file[, what])"
    const std::regex opened("openat\\([^,]*, \"([^\"]*)\".*\\) = ([0-9]+)");
    const std::regex call("^(flistxattr|fgetxattr|fremovexattr|ioctl|fstatfs)\\(([0-9]+)"
                          "(, (\"[^\"]*\"|FS_IOC_GETFLAGS))?");
    const std::string log = readFile(trace);
    for (const std::string &line : linesOf(log)) {
        const std::size_t start = line.find_first_not_of(' ', line.find(' '));
        if (start == std::string::npos) continue;
        const std::string text = line.substr(start);
        std::smatch match;
        if (std::regex_search(text, match, opened)) {
            std::string name = match[1];
            if (name.find(".tarnwick-") != std::string::npos) name = "the file beside";
            files[match[2]] = name;
        } else if (std::regex_search(text, match, call)) {
            if (match[1] == "ioctl" && match[4] != "FS_IOC_GETFLAGS") continue;
            const std::string file = files.contains(match[2]) ? files[match[2]] : match[2].str();
            ++asked[match[1].str() + "(" + file + (match[4].matched ? ", " + match[4].str() : "") +
                    ")"];
        }
    }
    EXPECT_FALSE(asked.empty()) << log;
    for (const auto &[what, times] : asked) {
        EXPECT_EQ(times, 1) << what << "\n" << log;
        EXPECT_FALSE(what.starts_with("fremovexattr"))
            << "an access list removed that is not there";
    }
}

// A large sound's copy, on a thread of its own, starts the write-back of what it wrote as
// soon as it has written its last byte: the flush, after the progress text, then finds the
// data on its way to the disk.
TEST_F(Replacing, TheCopyStartsTheWriteBackWhenItHasWrittenItsLastByte) {
    if (!haveProgram("strace")) GTEST_SKIP() << "strace is not installed";
    if (PortablePosixBuild) GTEST_SKIP() << "the portable build has no call that starts it";
    writeFile(directory / "large.voc", vocWithBody(3 << 20));
    const fs::path trace = directory / "trace.txt";
    ASSERT_EQ(runProgram(traced(trace, "trace=write,sync_file_range,fdatasync",
                                tarnwickWith({"large.voc", "out.voc"})),
                         directory.path())
                  .status,
              0);
    // Each call, finished, with its thread's id: strace splits a call another thread
    // interrupts in two, and the id starts both lines.
    const std::vector<std::string> lines = linesOf(readFile(trace));
    const std::string main = lines.front().substr(0, lines.front().find(' '));
    auto callOf = [](const std::string &line) {
        return line.substr(line.find_first_not_of(' ', line.find(' ')));
    };
    // The output's descriptor, as the flush names it.
    std::string output;
    for (const std::string &line : lines) {
        if (callOf(line).starts_with("fdatasync("))
            output = callOf(line).substr(10, callOf(line).find(')') - 10);
    }
    ASSERT_FALSE(output.empty()) << readFile(trace);
    std::optional<std::size_t> lastBodyWrite, writeBack, lastText, flush;
    for (std::size_t at = 0; at < lines.size(); ++at) {
        const std::string thread = lines[at].substr(0, lines[at].find(' '));
        const std::string call = callOf(lines[at]);
        if (call.starts_with("write(" + output + ",") && thread != main) lastBodyWrite = at;
        if (call.starts_with("sync_file_range(" + output + ",")) {
            EXPECT_NE(thread, main) << lines[at];
            writeBack = at;
        }
        if (call.starts_with("write(1,") && thread == main) lastText = at;
        if (call.starts_with("fdatasync(" + output + ")")) flush = at;
    }
    ASSERT_TRUE(lastBodyWrite && writeBack && lastText && flush) << readFile(trace);
    EXPECT_GT(*writeBack, *lastBodyWrite);
    EXPECT_LT(*writeBack, *lastText) << "the write-back waited for the text";
    EXPECT_LT(*writeBack, *flush);
}

// Written into the old file (it has a second name), the old sound's copy beside it and the
// new sound's copy into it are each the system's own file-to-file copy, which on a file
// system that can clones what it copies: nothing passes through the program.
TEST_F(Replacing, TheCopiesIntoAndOutOfTheOldFileAreTheSystemsOwn) {
    if (!haveProgram("strace")) GTEST_SKIP() << "strace is not installed";
    if (PortablePosixBuild) GTEST_SKIP() << "the portable build copies through the program";
    writeFile(directory / "out.voc", "an older loop");
    fs::create_hard_link(directory / "out.voc", directory / "other-name.voc");
    const fs::path trace = directory / "trace.txt";
    ASSERT_EQ(runProgram(traced(trace, "trace=openat,copy_file_range,read,write",
                                tarnwickWith({"in.voc", "out.voc"})),
                         directory.path())
                  .status,
              0);
    EXPECT_TRUE(readFile(directory / "out.voc") == converted);
    EXPECT_TRUE(readFile(directory / "other-name.voc") == converted);
    // Which file each descriptor is, as the trace shows its opening; then what each copy
    // wrote into.
    std::map<std::string, std::string> files;
    std::vector<std::string> copiedInto;
    const std::regex opened("openat\\([^,]*, \"([^\"]*)\".*\\) = ([0-9]+)");
    const std::regex copy("copy_file_range\\(([0-9]+), [^,]*, ([0-9]+), .*\\) = ([0-9]+)");
    const std::string log = readFile(trace);
    for (const std::string &line : linesOf(log)) {
        std::smatch match;
        if (std::regex_search(line, match, opened)) {
            std::string name = match[1];
            if (name.find(".tarnwick-old-sound-") != std::string::npos)
                name = "the old sound's copy";
            files[match[2]] = name;
        } else if (std::regex_search(line, match, copy) && match[3] != "0") {
            copiedInto.push_back(files[match[2]]);
        }
    }
    EXPECT_EQ(copiedInto, (std::vector<std::string>{"the old sound's copy", "out.voc"})) << log;
}

// The program looks the output's name up as the kernel follows it (so that the kernel
// refuses what it refuses: a link planted in a shared sticky directory), opening it for
// nothing (O_PATH) or taking its status (fstatat), and only then reads the links to the
// file the kernel found, without /proc, checking that they lead there.
TEST_F(Replacing, TheOutputsLinkIsFollowedAsTheKernelFollowsIt) {
    if (!haveProgram("strace")) GTEST_SKIP() << "strace is not installed";
    fs::create_directories(directory / "sounds");
    writeFile(directory / "sounds" / "loop.voc", "an older loop");
    fs::create_symlink("sounds/loop.voc", directory / "link.voc");
    const fs::path trace = directory / "trace.txt";
    ASSERT_EQ(runProgram(traced(trace, "trace=openat,newfstatat,fstatat64,readlink,readlinkat",
                                tarnwickWith({"in.voc", "link.voc"})),
                         directory.path())
                  .status,
              0);
    EXPECT_TRUE(readFile(directory / "sounds" / "loop.voc") == converted);
    EXPECT_TRUE(fs::is_symlink(directory / "link.voc"));
    const std::string log = readFile(trace);
    const std::vector<std::string> lines = linesOf(log);
    const auto opened = std::find_if(lines.begin(), lines.end(), [](const std::string &line) {
        const bool handle = line.find("openat(") != std::string::npos &&
                            line.find("O_PATH") != std::string::npos &&
                            line.find("O_NOFOLLOW") == std::string::npos;
        const bool status = line.find("fstatat") != std::string::npos &&
                            line.find("AT_SYMLINK_NOFOLLOW") == std::string::npos;
        return line.find("\"link.voc\"") != std::string::npos && (handle || status);
    });
    const auto read = std::find_if(lines.begin(), lines.end(), [](const std::string &line) {
        return line.find("readlinkat(") != std::string::npos;
    });
    ASSERT_NE(opened, lines.end()) << log;
    ASSERT_NE(read, lines.end()) << log;
    EXPECT_LT(opened, read) << log;
    EXPECT_EQ(log.find("/proc/self/fd"), std::string::npos) << log;
}

// A file with a second name (a hard link) has the new sound under both, as after cp: the
// new sound goes into the file itself, which keeps its names. One the user may not read
// is refused before the conversion, as every file the new sound must go into is.
TEST_F(Replacing, AFileWithASecondNameHasTheNewSoundUnderBoth) {
    const bool root = ::geteuid() == 0;
    if (root && !canRunWithoutPrivileges()) GTEST_SKIP() << "as root, needs setpriv (nobody)";
    for (const bool readable : {true, false}) {
        SCOPED_TRACE(readable ? "a file the user may read" : "one the user may only write");
        const fs::path folder = directory / (readable ? "readable" : "write-only");
        fs::create_directories(folder);
        writeFile(folder / "out.voc", "an older loop");
        fs::create_hard_link(folder / "out.voc", folder / "other-name.voc");
        fs::permissions(folder, fs::perms::all);
        // The user's own file, which a rename could replace.
        if (root) {
            const passwd *nobody = ::getpwnam("nobody");
            ASSERT_NE(nobody, nullptr);
            ASSERT_EQ(::chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
            ASSERT_EQ(::chown((folder / "out.voc").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        fs::permissions(folder / "out.voc", readable
                                                ? fs::perms::all
                                                : fs::perms::owner_write | fs::perms::group_write |
                                                      fs::perms::others_write);
        const RunResult run = runWithoutPrivileges({"../in.voc", "out.voc"}, folder);
        fs::permissions(folder / "out.voc", fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(fs::hard_link_count(folder / "out.voc"), 2u);
        if (readable) {
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_TRUE(readFile(folder / "other-name.voc") == converted);
            EXPECT_TRUE(readFile(folder / "out.voc") == converted);
        } else {
            EXPECT_EQ(run.status, 1) << run.output;
            EXPECT_EQ(run.output.find("Progress"), std::string::npos) << run.output;
            EXPECT_EQ(readFile(folder / "other-name.voc"), "an older loop");
        }
        EXPECT_EQ(entries(folder).size(), 2u);
    }
}

// What a user may write but not read is converted all the same: an output of mode 0222,
// and a drop folder of mode 0333 (write and search, no listing), a new name in it and an
// existing output there. Each keeps its mode. Looked up without reading them (O_PATH, or
// fstatat and a directory opened for search alone where there is none). The portable
// build opens a folder for reading, as a system without a search-only open must: there
// the drop folder is refused before the conversion, and says so.
TEST_F(Replacing, WhatTheUserMayWriteButNotReadIsConverted) {
    const bool root = ::geteuid() == 0;
    if (root && !canSwitchToNobody()) GTEST_SKIP() << "as root, needs setpriv (the user nobody)";
    struct Case {
        const char *name;
        fs::perms folder;
        std::optional<fs::perms> existing; // the output's mode, where there is one
    };
    using P = fs::perms;
    const P writeOnly = P::owner_write | P::group_write | P::others_write;
    const P dropFolder = writeOnly | P::owner_exec | P::group_exec | P::others_exec;
    const Case cases[] = {
        {"AWriteOnlyOutput", P::all, writeOnly},
        {"ANewNameInADropFolder", dropFolder, std::nullopt},
        {"AnOutputInADropFolder", dropFolder,
         P::owner_read | P::owner_write | P::others_read | P::others_write},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = directory / c.name;
        fs::create_directory(folder);
        if (c.existing) {
            // The user's own, so that it is renamed over.
            writeFile(folder / "loop.voc", "an older loop");
            if (root) {
                ASSERT_EQ(::chown((folder / "loop.voc").c_str(), 65534, 65534), 0);
            }
            fs::permissions(folder / "loop.voc", *c.existing);
        }
        fs::permissions(folder, c.folder);
        const std::vector<std::string> command =
            tarnwickWith({"in.voc", c.name + std::string("/loop.voc")});
        const RunResult run = runProgram(root ? asNobody(command) : command, directory.path());
        fs::permissions(folder, P::owner_all);
        // The portable build copies the new sound into a file it replaces, which must then
        // be readable.
        if (PortablePosixBuild && c.existing == writeOnly) {
            EXPECT_EQ(run.status, 1) << run.output;
            EXPECT_EQ(run.output.find("Progress"), std::string::npos) << run.output;
            EXPECT_EQ(run.errors, "tarnwick: cannot replace '" + std::string(c.name) +
                                      "/loop.voc': it cannot be read\n");
            continue;
        }
        if (PortablePosixBuild && c.folder == dropFolder) {
            EXPECT_EQ(run.status, 1) << run.output;
            EXPECT_TRUE(run.output.ends_with(Failure)) << run.output;
            EXPECT_EQ(run.output.find("Progress"), std::string::npos) << run.output;
            EXPECT_EQ(run.errors, "tarnwick: cannot open the folder '" + std::string(c.name) +
                                      "': Permission denied\n");
            EXPECT_EQ(entries(folder), c.existing ? std::vector<std::string>{"loop.voc"}
                                                  : std::vector<std::string>{});
            if (c.existing) {
                fs::permissions(folder / "loop.voc", P::owner_read, fs::perm_options::add);
                EXPECT_EQ(readFile(folder / "loop.voc"), "an older loop");
            }
            continue;
        }
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(entries(folder), std::vector<std::string>{"loop.voc"});
        const P mode = fs::status(folder / "loop.voc").permissions();
        if (c.existing) {
            EXPECT_EQ(mode, *c.existing);
        }
        fs::permissions(folder / "loop.voc", P::owner_read, fs::perm_options::add);
        EXPECT_TRUE(readFile(folder / "loop.voc") == converted);
    }
}

// A link another user planted in a shared sticky directory is followed exactly where the
// shell follows it for `cat in.voc > link`: where the system protects such links
// (fs.protected_symlinks), the run fails and the file it leads to is unchanged.
TEST_F(Replacing, ALinkPlantedInASharedDirectoryIsFollowedAsTheShellFollowsIt) {
    if (!canSwitchToNobody()) GTEST_SKIP() << "needs root and setpriv (users of its own)";
    const std::vector<unsigned> ids = unusedIds(1);
    ASSERT_EQ(ids.size(), 1u);
    const unsigned alice = ids[0];
    fs::create_directories(directory / "home");
    fs::create_directories(directory / "shared");
    const std::string thesis = "alice's thesis, in the works for three years";
    writeFile(directory / "home" / "thesis.tex", thesis);
    ASSERT_EQ(::chown((directory / "home").c_str(), alice, alice), 0);
    ASSERT_EQ(::chown((directory / "home" / "thesis.tex").c_str(), alice, alice), 0);
    fs::permissions(directory / "shared", fs::perms::all | fs::perms::sticky_bit);
    // Planted by another user (nobody), in a directory of root's that everyone may write.
    ASSERT_EQ(runProgram(asNobody({"ln", "-s", (directory / "home" / "thesis.tex").string(),
                                   "shared/loop.voc"}),
                         directory.path())
                  .status,
              0);

    ASSERT_EQ(runProgram(asUser(alice, alice, "",
                                {"test", "-w", (directory / "home" / "thesis.tex").string()}),
                         directory.path())
                  .status,
              0)
        << "alice cannot reach her own file: the test's folder is closed to other users";
    const RunResult shell = runProgram(
        asUser(alice, alice, "", {"sh", "-c", "cat in.voc > shared/loop.voc"}), directory.path());
    const bool protectedLinks = shell.status != 0;
    writeFile(directory / "home" / "thesis.tex", thesis); // as it was, whatever cat did
    const RunResult run = runProgram(
        asUser(alice, alice, "", tarnwickWith({"in.voc", "shared/loop.voc"})), directory.path());
    EXPECT_TRUE(fs::is_symlink(directory / "shared" / "loop.voc"));
    EXPECT_EQ(entries(directory / "shared"), std::vector<std::string>{"loop.voc"});
    EXPECT_EQ(entries(directory / "home"), std::vector<std::string>{"thesis.tex"});
    if (protectedLinks) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, banner() + echo("IN.VOC", "SHARED/LOOP.VOC") + Failure);
        EXPECT_EQ(readFile(directory / "home" / "thesis.tex"), thesis);
    } else {
        // The system follows such links: so does the program, as the shell did.
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(readFile(directory / "home" / "thesis.tex") == converted);
        GTEST_SKIP() << "fs.protected_symlinks is 0 here: the system follows the planted link, "
                        "and so did the program, as the shell did";
    }
}

// The lines of a trace, as far as they are written whole (a line's start may be written
// before the call has returned).
std::vector<std::string> traceLines(const fs::path &trace) {
    std::string text = readFile(trace);
    const std::size_t lastEnd = text.find_last_of('\n');
    text.erase(lastEnd == std::string::npos ? 0 : lastEnd + 1);
    return linesOf(text);
}

std::vector<std::string> slowedCommand(const fs::path &trace,
                                       const std::vector<std::string> &command) {
    // Each call on names and descriptors traced and held 3 ms after it returns: time
    // enough to act between two of them.
    std::vector<std::string> result = {"strace", "-f",
                                       "-o",     trace.string(),
                                       "-E",     NoLeakCheck,
                                       "-e",     "trace=%file,%desc",
                                       "-e",     "inject=%file,%desc:delay_exit=3000"};
    result.insert(result.end(), command.begin(), command.end());
    return result;
}

// Where in a trace the program's first look-up of sub/out.voc has returned: its arguments
// name it first (execve), then the program looks it up (a call another thread's interrupts
// is finished on a line of its own). The trace's size when it has not.
std::size_t firstLookUp(const std::vector<std::string> &calls) {
    std::size_t first = 0;
    while (first < calls.size() && (calls[first].find("\"sub") == std::string::npos ||
                                    calls[first].find("execve(") != std::string::npos)) {
        ++first;
    }
    if (first == calls.size() || calls[first].find("<unfinished") == std::string::npos)
        return first;
    const std::string caller = calls[first].substr(0, calls[first].find(' '));
    while (++first < calls.size() && !(calls[first].starts_with(caller + " ") &&
                                       calls[first].find("resumed>") != std::string::npos)) {
    }
    return first;
}

// The output's directory swapped for a link to another one at each moment of a run after
// the program's first look at the output: the run fails, or writes the directory it
// looked up; never the other.
TEST_F(Replacing, ADirectorySwappedDuringARunSendsNothingElsewhere) {
    if (!haveProgram("strace")) GTEST_SKIP() << "strace is not installed";
    const std::string theirs = "another user's loop, not to be touched";
    const std::string ours = "our older loop";
    // The calls of a run not disturbed, to count the moments.
    fs::create_directories(directory / "sub");
    writeFile(directory / "sub" / "out.voc", ours);
    const fs::path trace = directory / "trace.txt";
    ASSERT_EQ(
        runProgram(slowedCommand(trace, tarnwickWith({"in.voc", "sub/out.voc"})), directory.path())
            .status,
        0);
    const std::vector<std::string> calls = traceLines(trace);
    const std::size_t first = firstLookUp(calls);
    ASSERT_LT(first, calls.size()) << "no look at the output in the trace";
    // Up to the rename, after which nothing is looked up any more.
    std::size_t last = first;
    while (last + 1 < calls.size() && calls[last].find("rename") == std::string::npos)
        ++last;
    const std::size_t moments = last + 1 - first;

    for (std::size_t moment = 0; moment < moments; ++moment) {
        SCOPED_TRACE("swapped after call " + std::to_string(first + moment + 1) + " of " +
                     std::to_string(calls.size()));
        fs::remove_all(directory / "sub");
        fs::remove_all(directory / "sub.looked-up");
        fs::remove_all(directory / "other");
        fs::remove(trace);
        fs::create_directories(directory / "sub");
        fs::create_directories(directory / "other");
        writeFile(directory / "sub" / "out.voc", ours);
        writeFile(directory / "other" / "out.voc", theirs);
        BackgroundProcess run(slowedCommand(trace, tarnwickWith({"in.voc", "sub/out.voc"})),
                              directory.path());
        // Counted from the first look in this run's own trace: other threads' calls (a
        // sanitizer's) may come before it in a different number.
        ASSERT_TRUE(run.waitFor(
            [&] {
                const std::vector<std::string> now = traceLines(trace);
                const std::size_t looked = firstLookUp(now);
                return looked < now.size() && now.size() > looked + moment;
            },
            "call " + std::to_string(moment + 1) + " after the first look at the output"))
            << "the trace:\n"
            << readFile(trace);
        fs::rename(directory / "sub", directory / "sub.looked-up");
        fs::create_directory_symlink("other", directory / "sub");
        const std::optional<int> status = run.waitForExit(Patience);
        ASSERT_TRUE(status);
        EXPECT_TRUE(*status == 0 || *status == 1) << *status;
        EXPECT_TRUE(readFile(directory / "other" / "out.voc") == theirs) << "the other written";
        EXPECT_EQ(entries(directory / "other"), std::vector<std::string>{"out.voc"});
        const std::string looked = readFile(directory / "sub.looked-up" / "out.voc");
        EXPECT_TRUE(looked == (*status == 0 ? converted : ours)) << "exit " << *status;
        EXPECT_EQ(entries(directory / "sub.looked-up"), std::vector<std::string>{"out.voc"});
    }
}

// Tries, as another user, to open every file beside an output in a directory, again and
// again until told to stop; says which it could open.
class Prober {
  public:
    Prober(const fs::path &directory, unsigned uid) {
        int report[2], stop[2];
        if (::pipe(report) != 0 || ::pipe(stop) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(report[0]);
            ::close(stop[1]);
            ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
            if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
                ::setresuid(uid, uid, uid) != 0) {
                ::_exit(2);
            }
            char byte;
            while (::read(stop[0], &byte, 1) < 0) {
                DIR *listing = ::opendir(directory.c_str());
                if (listing == nullptr) continue;
                while (const dirent *entry = ::readdir(listing)) {
                    if (std::string_view(entry->d_name).find(".tarnwick-") == std::string::npos)
                        continue;
                    const int file = ::openat(::dirfd(listing), entry->d_name, O_RDONLY);
                    if (file >= 0) {
                        const std::string line = std::string(entry->d_name) + "\n";
                        (void)!::write(report[1], line.data(), line.size());
                        ::close(file);
                    }
                }
                ::closedir(listing);
            }
            ::_exit(0);
        }
        ::close(report[1]);
        ::close(stop[0]);
        report_ = report[0];
        stop_ = stop[1];
    }
    // Stops it; the names it could open, each once, one a line.
    std::string stop() {
        ::close(stop_);
        std::string opened;
        char buffer[4096];
        for (ssize_t n; (n = ::read(report_, buffer, sizeof buffer)) > 0;)
            opened.append(buffer, static_cast<std::size_t>(n));
        ::close(report_);
        ::waitpid(pid_, nullptr, 0);
        std::set<std::string> names;
        for (const std::string &name : linesOf(opened))
            names.insert(name);
        std::string once;
        for (const std::string &name : names)
            once += name + "\n";
        return once;
    }

  private:
    pid_t pid_ = -1;
    int report_ = -1;
    int stop_ = -1;
};

// The file beside a replaced output is made for its user alone, and no one whom the old
// file kept out can open it at any moment of a slowed run; a new name gets what the umask
// gives.
TEST_F(Replacing, TheFileBesideAReplacedOutputIsPrivateUntilWhole) {
    if (!haveProgram("strace")) GTEST_SKIP() << "strace is not installed";
    writeFile(directory / "loop.voc", "a private older loop");
    fs::permissions(directory / "loop.voc", fs::perms::owner_read | fs::perms::owner_write);
    const fs::path trace = directory / "trace.txt";
    ASSERT_EQ(runProgram(traced(trace, "trace=openat", tarnwickWith({"in.voc", "loop.voc"})),
                         directory.path())
                  .status,
              0);
    std::string creation;
    for (const std::string &line : linesOf(readFile(trace))) {
        if (line.find(".tarnwick-") != std::string::npos) creation = line;
    }
    EXPECT_NE(creation.find("O_CREAT|O_EXCL"), std::string::npos) << creation;
    EXPECT_NE(creation.find(", 0600)"), std::string::npos) << creation;
    EXPECT_EQ(fs::status(directory / "loop.voc").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);

    if (!canSwitchToNobody()) GTEST_SKIP() << "needs root and setpriv (a second user)";
    writeFile(directory / "loop.voc", "a private older loop");
    fs::remove(trace);
    Prober prober(directory.path(), 65534);
    const RunResult run =
        runProgram(slowedCommand(trace, tarnwickWith({"in.voc", "loop.voc"})), directory.path());
    const std::string opened = prober.stop();
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(readFile(directory / "loop.voc") == converted);
    EXPECT_EQ(opened, "") << "another user opened the file beside the output";
}

std::string attributeOf(const fs::path &file, const char *name) {
    std::string value(4096, '\0');
    const ssize_t size = ::getxattr(file.c_str(), name, value.data(), value.size());
    if (size < 0) return "(none)";
    value.resize(static_cast<std::size_t>(size));
    return value;
}

// A run held by stall_writes before one of `calls` (a comma-separated list): the program's
// process, standard output to `log`, with the environment's STALL_FAIL as `fail` (a call
// made to fail as a file system that lacks it fails it; empty for none).
struct HeldRun {
    HeldRun(const fs::path &directory, const std::string &calls,
            const std::vector<std::string> &arguments, const std::string &fail = "")
        : release(directory / ".release"),
          process(
              [&] {
                  std::vector<std::string> command = {"env"};
                  if (!fail.empty()) command.push_back("STALL_FAIL=" + fail);
                  command.insert(command.end(),
                                 {STALL_WRITES_BINARY, "call", calls, release.string()});
                  const std::vector<std::string> program = tarnwickWith(arguments);
                  command.insert(command.end(), program.begin(), program.end());
                  return command;
              }(),
              directory, directory / ".log") {}
    ::testing::AssertionResult held() {
        return process.waitFor([&] { return fs::exists(release.string() + ".held"); },
                               "the held call");
    }
    int go() {
        writeFile(release, "");
        return process.waitForExit(Patience).value_or(-1);
    }
    fs::path release;
    BackgroundProcess process;
};

// A new name is never put over a file made under it meanwhile, also where the file system
// lacks renameat2's RENAME_NOREPLACE (FUSE answers EINVAL): the run fails and the other
// file stays. The file is made while the program is held at the call that gives the name.
TEST_F(Replacing, ANewNameIsNeverPutOverAFileMadeMeanwhile) {
#ifndef __x86_64__
    GTEST_SKIP() << "stall_writes fails a call on x86-64 only";
#endif
    for (const char *fail : {"", "renameat2:22"}) {
        SCOPED_TRACE(*fail ? "without RENAME_NOREPLACE" : "with RENAME_NOREPLACE");
        // A portable build never asks for it, and always takes the way without.
        if (PortablePosixBuild && !*fail) continue;
        fs::remove(directory / "out.voc");
        fs::remove(directory / ".release");
        fs::remove(directory / ".release.held");
        HeldRun run(directory.path(), *fail ? "renameat,linkat" : "renameat,renameat2",
                    {"in.voc", "out.voc"}, fail);
        ASSERT_TRUE(run.held());
        writeFile(directory / "out.voc", "someone else's sound");
        EXPECT_EQ(run.go(), 1) << readFile(directory / ".log");
        EXPECT_EQ(readFile(directory / "out.voc"), "someone else's sound");
        for (const std::string &name : entries(directory.path()))
            EXPECT_EQ(name.find(".tarnwick-"), std::string::npos) << name;
    }
}

// In a folder others may write (a group's), another user swaps the file beside for one of
// their own while it is being stored: nothing of theirs is reported as the conversion, and
// the output stays as it was.
TEST_F(Replacing, AFileBesideSwappedForAnotherIsNeverPutInPlace) {
    for (bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "replacing a file" : "a new name");
        // Their file of the case before, left under the name it took, goes.
        for (const std::string &name : entries(directory.path())) {
            if (name.starts_with("out.voc") || name.starts_with(".release"))
                fs::remove(directory / name);
        }
        if (existing) writeFile(directory / "out.voc", "our older loop");
        HeldRun run(directory.path(), "fdatasync", {"in.voc", "out.voc"});
        ASSERT_TRUE(run.held());
        std::string beside;
        for (const std::string &name : entries(directory.path())) {
            if (name.starts_with("out.voc.tarnwick-")) beside = name;
        }
        ASSERT_FALSE(beside.empty()) << "no file beside while the sound is stored";
        writeFile(directory / "theirs", "mine");
        fs::rename(directory / "theirs", directory / beside);
        // The portable build copies the new sound into a file it replaces, from the file it
        // wrote, which it holds open: what took that file's name is never read.
        const bool copiedIn = existing && PortablePosixBuild;
        EXPECT_EQ(run.go(), copiedIn ? 0 : 1) << readFile(directory / ".log");
        if (copiedIn) {
            EXPECT_TRUE(readFile(directory / "out.voc") == converted);
        } else if (existing) {
            EXPECT_EQ(readFile(directory / "out.voc"), "our older loop");
        } else {
            EXPECT_FALSE(fs::exists(directory / "out.voc"));
        }
        // Their file stays theirs, where they put it.
        EXPECT_EQ(readFile(directory / beside), "mine");
    }
}

// A way of putting the sound in place, as the system calls it makes: where the file
// system lacks something, strace makes its call fail as such a file system does.
struct PlacingWay {
    const char *name;
    bool existing;                 // an older loop is replaced
    std::vector<std::string> lack; // strace inject= rules that shape the way
};

class EveryStep : public ::testing::TestWithParam<PlacingWay> {
  protected:
    TemporaryDirectory directory;
    std::string input = vocWithBody(20000);
    std::string converted = referenceConversion(input).output;
    const std::string older = "our older loop";

    void SetUp() override {
        if (!haveProgram("strace")) GTEST_SKIP() << "strace is not installed";
        writeFile(directory / "in.voc", input);
    }
    // strace running tarnwick on the way, with `more` (-e ...) besides, its trace to `trace`.
    RunResult run(const std::vector<std::string> &more, const std::string &trace = "/dev/null") {
        const PlacingWay &way = GetParam();
        fs::remove(directory / "out.voc");
        if (way.existing) writeFile(directory / "out.voc", older);
        // No core dumps: the faults' signals make one by default. A run that never ends
        // (a call retried for ever) is ended, and fails the case.
        std::vector<std::string> command = {
            "timeout", "-s",     "KILL", "120", "sh", "-c",       "ulimit -c 0; exec \"$@\"",
            "sh",      "strace", "-o",   trace, "-E", NoLeakCheck};
        for (const std::string &rule : way.lack)
            command.insert(command.end(), {"-e", "inject=" + rule});
        command.insert(command.end(), more.begin(), more.end());
        const std::vector<std::string> program = tarnwickWith({"in.voc", "out.voc"});
        command.insert(command.end(), program.begin(), program.end());
        return runProgram(command, directory.path());
    }
    // The system calls of the way, from the file beside's creation on, each as strace's
    // "name:when=N" (the Nth call of that name in the run): the file work only, not the
    // text or the handlers.
    std::vector<std::string> steps() {
        const fs::path trace = directory / "steps.txt";
        EXPECT_EQ(run({}, trace.string()).status, 0);
        std::map<std::string, int> seen;
        std::set<std::string> runtimePipes;
        std::vector<std::string> steps;
        bool started = false;
        for (const std::string &line : linesOf(readFile(trace))) {
            const std::size_t open = line.find('(');
            if (open == std::string::npos || line.starts_with("+++") || line.starts_with("---"))
                continue;
            const std::string call = line.substr(0, open);
            const int when = ++seen[call];
            started = started || (line.find(".tarnwick-") != std::string::npos &&
                                  line.find("O_CREAT") != std::string::npos);
            // The program's own file work; not its text, its handlers, nor what a sanitizer's
            // runtime does for itself.
            static const std::set<std::string> FileCalls = {
                "openat",    "read",       "write",        "close",     "fstat",     "newfstatat",
                "statx",     "lseek",      "ftruncate",    "fdatasync", "fsync",     "renameat",
                "renameat2", "linkat",     "unlinkat",     "fchown",    "fchmod",    "fgetxattr",
                "fsetxattr", "flistxattr", "fremovexattr", "ioctl",     "getrandom", "fstatfs"};
            // A sanitizer's runtime writes to pipes of its own to probe memory: not the
            // program's.
            if (call == "pipe2" || call == "pipe") {
                const std::size_t open = line.find('['), comma = line.find(',', open);
                if (open != std::string::npos && comma != std::string::npos) {
                    runtimePipes.insert(line.substr(open + 1, comma - open - 1));
                    runtimePipes.insert(line.substr(comma + 2, line.find(']') - comma - 2));
                }
            }
            const std::string descriptor =
                line.substr(open + 1, line.find_first_of(",)", open) - open - 1);
            const bool theRuntimes = runtimePipes.contains(descriptor);
            // A descriptor closed, or given again by an open, is no pipe's any more.
            if (call == "close") runtimePipes.erase(descriptor);
            if (call == "openat") runtimePipes.erase(line.substr(line.rfind(' ') + 1));
            if (!started || line.starts_with("write(1,") || !FileCalls.contains(call) ||
                theRuntimes) {
                continue;
            }
            // A call the way shapes keeps its rule.
            bool shaped = false;
            for (const std::string &rule : GetParam().lack)
                shaped = shaped || rule.starts_with(call + ":");
            if (!shaped) steps.push_back(call + ":when=" + std::to_string(when));
        }
        fs::remove(trace);
        return steps;
    }
    // The output is the old sound (or absent, for a new name) or the new one, whole, and no
    // file is left beside it.
    void expectOldOrNew(int status, int signal = 0) {
        const bool there = fs::exists(directory / "out.voc");
        const std::string now = there ? readFile(directory / "out.voc") : "";
        const bool isNew = there && now == converted;
        const bool isOld = GetParam().existing ? there && now == older : !there;
        EXPECT_TRUE(isNew || isOld) << (there ? std::to_string(now.size()) + " bytes" : "absent");
        if (status == 0) {
            EXPECT_TRUE(isNew) << "success reported for other bytes";
        }
        if (signal == 0) {
            EXPECT_TRUE(status == 0 || status == 1) << status;
            // A failure is reported only with the output as it was.
            if (status == 1) {
                EXPECT_TRUE(isOld) << "a failure reported for the new sound";
            }
        } else {
            EXPECT_EQ(status, 128 + signal);
        }
        for (const std::string &name : entries(directory.path())) {
            EXPECT_EQ(name.find(".tarnwick-"), std::string::npos) << name << " left beside";
            // Gone before the next case, which would find it too.
            if (name.find(".tarnwick-") != std::string::npos) fs::remove(directory / name);
        }
    }
};

// Each call of the way failing with each error a disk or a file system gives: the old
// sound or the new one, and nothing beside.
TEST_P(EveryStep, FailingEndsWithTheOldSoundOrTheNewAndNothingBeside) {
    const std::vector<std::string> calls = steps();
    ASSERT_GT(calls.size(), 3u);
    for (const std::string &step : calls) {
        const std::string name = step.substr(0, step.find(':'));
        const std::string when = step.substr(step.find(':'));
        for (const char *error : {"EIO", "ENOSPC", "EPERM", "EINTR", "EDQUOT"}) {
            SCOPED_TRACE(step + " failing with " + error);
            expectOldOrNew(run({"-e", "inject=" + name + ":error=" + error + when}).status);
        }
    }
}

// Each call of the way failing from then on, every time (a disk gone bad, a file system
// full): the old sound or the new one, and nothing beside; or, where the old file was
// being written and the old sound could not go back into it, the old sound in the one
// file beside that is named for it, which the cause line names, and which the next run
// tells of and leaves alone. A file beside may stay only where the failing call is one its
// removal takes.
TEST_P(EveryStep, AFailureThatPersistsLeavesTheOldSoundWhereTheCauseSays) {
    const std::vector<std::string> calls = steps();
    ASSERT_GT(calls.size(), 3u);
    for (const std::string &step : calls) {
        const std::string name = step.substr(0, step.find(':'));
        const std::string when = step.substr(step.find(':'));
        for (const std::string error : {"EIO", "ENOSPC", "EINTR"}) {
            SCOPED_TRACE(step + "+ failing with " + error);
            // The C library's getentropy, which the portable build takes, retries an
            // interrupted getrandom itself, for as long as it is interrupted.
            if (PortablePosixBuild && name == "getrandom" && error == "EINTR") continue;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
            // A sanitizer's runtime probes memory by writing to a pipe of its own: it retries
            // an interrupted write for as long as it is interrupted, and a write that keeps
            // failing otherwise ends the program, its status 0, from inside the runtime.
            if (name == "write") continue;
#endif
            const RunResult failed = run({"-e", "inject=" + name + ":error=" + error + when + "+"});
            ASSERT_TRUE(failed.status == 0 || failed.status == 1) << failed.status;
            const bool there = fs::exists(directory / "out.voc");
            const std::string now = there ? readFile(directory / "out.voc") : "";
            const bool isOld = GetParam().existing ? there && now == older : !there;
            if (failed.status == 0) {
                EXPECT_TRUE(now == converted) << "success for other bytes";
            }
            if (failed.status == 1 && !isOld) {
                EXPECT_TRUE(GetParam().existing) << "a new name left after a failure";
            }
            const bool removalFails = name == "unlinkat" || name == "newfstatat" ||
                                      name == "fstatat64" || name == "statx";
            std::vector<std::string> kept, leftBeside;
            for (const std::string &entry : entries(directory.path())) {
                if (entry.starts_with("out.voc.tarnwick-old-sound-")) {
                    kept.push_back(entry);
                } else if (entry.find(".tarnwick-") != std::string::npos) {
                    leftBeside.push_back(entry);
                }
            }
            if (!removalFails) {
                EXPECT_EQ(leftBeside, std::vector<std::string>{});
            }
            if (failed.status == 1 && !isOld && GetParam().existing) {
                EXPECT_EQ(kept.size(), 1u) << "the old sound is nowhere";
            }
            EXPECT_LE(kept.size(), 1u);
            if (!kept.empty()) {
                EXPECT_EQ(readFile(directory / kept[0]), older);
                // Unless the removal itself failed (the file stays for a reason of the
                // disk's), or no line can be written at all.
                if (failed.status == 1 && !removalFails && name != "write") {
                    EXPECT_NE(failed.errors.find("\ntarnwick: the old sound is kept in '" +
                                                 kept[0] + "'\n"),
                              std::string::npos)
                        << failed.errors;
                }
                // The next run tells of it, and leaves it as it is.
                const RunResult next =
                    runProgram(tarnwickWith({"in.voc", "out.voc"}), directory.path());
                EXPECT_EQ(next.status, 0);
                EXPECT_NE(next.errors.find("tarnwick: '" + kept[0] +
                                           "' holds the old sound of 'out.voc'\n"),
                          std::string::npos)
                    << next.errors;
                EXPECT_EQ(readFile(directory / kept[0]), older);
            }
            for (const std::string &entry : entries(directory.path())) {
                if (entry.find(".tarnwick-") != std::string::npos) fs::remove(directory / entry);
            }
        }
    }
}

// Each signal that ends the program arriving at each call of the way (core dumps off): the
// old sound or the new one, and nothing beside.
TEST_P(EveryStep, ASignalEndsWithTheOldSoundOrTheNewAndNothingBeside) {
    const std::vector<std::string> calls = steps();
    ASSERT_GT(calls.size(), 3u);
    for (const std::string &step : calls) {
        const std::string name = step.substr(0, step.find(':'));
        const std::string when = step.substr(step.find(':'));
        for (int signal :
             {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGALRM,  SIGUSR1,      SIGUSR2, SIGVTALRM,
              SIGPROF, SIGXCPU, SIGABRT, SIGSEGV,   SIGBUS,   SIGILL,       SIGFPE,  SIGTRAP,
              SIGSYS,  SIGIO,   SIGPWR,  SIGSTKFLT, SIGRTMIN, SIGRTMIN + 5, SIGRTMAX}) {
            SCOPED_TRACE(step + " meeting signal " + std::to_string(signal));
            const std::vector<std::string> rule = {
                "-e", "inject=" + name + ":signal=" + std::to_string(signal) + when};
            const fs::path trace = directory / "signalled.txt";
            int status = run(rule, trace.string()).status;
            // Where the call counted in the steps' trace does not come in this run (a
            // sanitizer's runtime need not make the same calls each run), strace sends no
            // signal; each it sends shows in the trace as the kernel's (SI_KERNEL). Such a
            // run tests nothing, and runs once more.
            if (status != 128 + signal &&
                readFile(trace).find("si_code=SI_KERNEL") == std::string::npos) {
                status = run(rule, trace.string()).status;
            }
            fs::remove(trace);
            expectOldOrNew(status, signal);
        }
    }
}

// The way that copies the new sound into the old file.
class CopyIntoTheOldFile : public EveryStep {};

// Killed at any call once the old sound's copy is being made, the output is the old sound
// or the new one, whole, or the old sound is in the one file beside named for it; the
// next run tells of that file, and leaves it alone.
TEST_P(CopyIntoTheOldFile, AKillAtAnyCallLeavesTheOldSoundInTheOutputOrNamedBeside) {
    // The calls from the old sound copy's creation on: their trace shows its name.
    const fs::path trace = directory / "steps.txt";
    const std::vector<std::string> calls = steps();
    std::vector<std::string> copyBack;
    {
        ASSERT_EQ(run({}, trace.string()).status, 0);
        std::map<std::string, int> seen;
        bool started = false;
        for (const std::string &line : linesOf(readFile(trace))) {
            const std::size_t open = line.find('(');
            if (open == std::string::npos) continue;
            const std::string call = line.substr(0, open);
            const std::string step = call + ":when=" + std::to_string(++seen[call]);
            started = started || line.find(".tarnwick-old-sound-") != std::string::npos;
            if (started && std::find(calls.begin(), calls.end(), step) != calls.end())
                copyBack.push_back(step);
        }
        fs::remove(trace);
    }
    ASSERT_GT(copyBack.size(), 5u);
    for (const std::string &step : copyBack) {
        SCOPED_TRACE(step);
        const std::string name = step.substr(0, step.find(':'));
        const std::string when = step.substr(step.find(':'));
        EXPECT_EQ(run({"-e", "inject=" + name + ":signal=SIGKILL" + when}).status, 128 + SIGKILL);
        std::vector<std::string> kept;
        for (const std::string &entry : entries(directory.path())) {
            if (entry.starts_with("out.voc.tarnwick-old-sound-") &&
                readFile(directory / entry) == older)
                kept.push_back(entry);
        }
        // Once the new sound is whole in the output, the old one may be gone.
        const std::string output = readFile(directory / "out.voc");
        EXPECT_TRUE(output == older || output == converted || kept.size() == 1u)
            << "the old sound is lost";
        if (!kept.empty()) {
            const RunResult next =
                runProgram(tarnwickWith({"in.voc", "out.voc"}), directory.path());
            EXPECT_EQ(next.status, 0);
            EXPECT_NE(
                next.errors.find("tarnwick: '" + kept[0] + "' holds the old sound of 'out.voc'\n"),
                std::string::npos)
                << next.errors;
            EXPECT_EQ(readFile(directory / kept[0]), older);
        }
        for (const std::string &entry : entries(directory.path())) {
            if (entry.starts_with("out.voc.tarnwick-")) fs::remove(directory / entry);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, EveryStep,
    ::testing::Values(
        PlacingWay{"RenamedOverTheOldFile", true, {}},
        PlacingWay{"RenamedWithoutAnExchange", true, {"renameat2:error=EINVAL"}},
        PlacingWay{"CopiedIntoTheOldFile", true, {"fchmod:error=EPERM"}},
        PlacingWay{"ANewName", false, {}},
        PlacingWay{"ANewNameByALink", false, {"renameat2:error=EINVAL"}},
        PlacingWay{"ANewNameByACopy", false, {"renameat2:error=EINVAL", "linkat:error=EPERM"}}),
    [](const auto &info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Way, CopyIntoTheOldFile,
                         ::testing::Values(PlacingWay{
                             "ARefusedCall", true, {"fchmod:error=EPERM"}}),
                         [](const auto &info) { return info.param.name; });

// The old sound's copy that a failed copy into another user's file leaves beside it is
// readable by whoever could read the old file: its owner (through an ACL entry), its group
// (where the user who ran it is in that group), and no one else. The run's cause line
// names it.
TEST_F(Replacing, TheOldSoundLeftBesideIsReadableByWhoeverCouldReadTheOldFile) {
    if (!canSwitchToNobody()) GTEST_SKIP() << "needs root and setpriv (users of its own)";
    for (const char *tool : {"strace", "getfacl"}) {
        if (!haveProgram(tool)) GTEST_SKIP() << "no " << tool;
    }
    if (PortablePosixBuild) GTEST_SKIP() << "the portable build sets no ACL";
    const std::vector<unsigned> ids = unusedIds(4);
    ASSERT_EQ(ids.size(), 4u);
    const unsigned alice = ids[0], bob = ids[1], carol = ids[2], team = ids[3];
    const fs::path folder = directory / "shared";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::all);
    const std::string older = "alice's older loop";
    writeFile(folder / "loop.voc", older);
    ASSERT_EQ(::chown((folder / "loop.voc").c_str(), alice, team), 0);
    ASSERT_EQ(::chmod((folder / "loop.voc").c_str(), 0660), 0);
    // The third flush is the old file's, the fourth its old sound's, put back: both fail.
    std::vector<std::string> command = {
        "strace", "-f",        "-o", "/dev/null",
        "-E",     NoLeakCheck, "-e", "inject=fdatasync:error=EIO:when=3+"};
    for (const std::string &word :
         asUser(bob, bob, std::to_string(team), tarnwickWith({"../in.voc", "loop.voc"})))
        command.push_back(word);
    const RunResult failed = runProgram(command, folder);
    EXPECT_EQ(failed.status, 1) << failed.output;
    std::vector<std::string> kept;
    for (const std::string &entry : entries(folder)) {
        if (entry.starts_with("loop.voc.tarnwick-old-sound-")) kept.push_back(entry);
    }
    ASSERT_FALSE(kept.empty()) << failed.errors;
    const std::string keptPath = (folder / kept.back()).string();
    EXPECT_NE(failed.errors.find("\ntarnwick: the old sound is kept in '" + kept.back() + "'\n"),
              std::string::npos)
        << failed.errors;
    auto reads = [&](unsigned user, const std::string &groups) {
        return runProgram(asUser(user, user, groups, {"cat", keptPath}), directory.path());
    };
    const RunResult byAlice = reads(alice, "");
    EXPECT_EQ(byAlice.status, 0) << byAlice.errors;
    EXPECT_EQ(byAlice.output, older);
    EXPECT_EQ(reads(carol, std::to_string(team)).output, older) << "the old file's group";
    EXPECT_NE(reads(carol, "").status, 0) << "someone the old file kept out";
    EXPECT_NE(runProgram({"getfacl", "-cn", keptPath}, directory.path())
                  .output.find("user:" + std::to_string(alice) + ":r--"),
              std::string::npos);
}

// Where the old sound's copy cannot be written (the disk full), the run says so, before
// the old file is touched: the output as it was, nothing beside it.
TEST_F(Replacing, TheOldSoundsCopyFailingIsTheCauseSaid) {
#ifndef __x86_64__
    GTEST_SKIP() << "stall_writes fails a call on x86-64 only";
#endif
    writeFile(directory / "out.voc", "an older loop");
    // A second name: the new sound is copied into the file itself.
    fs::create_hard_link(directory / "out.voc", directory / "other-name.voc");
    const RunResult run =
        runProgram({"env", "STALL_FAIL=write,copy_file_range:28:.tarnwick-old-sound-",
                    STALL_WRITES_BINARY, "0", "/no such file/", (directory / ".release").string(),
                    tarnwickBinary().string(), "in.voc", "out.voc"},
                   directory.path());
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(
        run.errors,
        "tarnwick: cannot keep the old sound of 'out.voc' beside it: No space left on device\n");
    EXPECT_EQ(readFile(directory / "out.voc"), "an older loop");
    EXPECT_EQ(entries(directory.path()),
              (std::vector<std::string>{"in.voc", "other-name.voc", "out.voc"}));
}

// What a replaced file keeps, whoever replaces it and wherever: its owner, group,
// permissions, ACL and user attributes, as cp leaves them when it writes over the file.
// Where a rename could not keep them all (another user's file, a sticky folder, a group the
// user is not in), or the system refuses to give them to the new file, the old file takes
// the new sound. Each case is made twice, for tarnwick and for cp.
TEST_F(Replacing, AReplacedFileKeepsWhatCpKeeps) {
    if (!canSwitchToNobody()) GTEST_SKIP() << "needs root and setpriv (users of its own)";
    for (const char *tool : {"setfacl", "getfacl", "setfattr", "strace"}) {
        if (!haveProgram(tool)) GTEST_SKIP() << "no " << tool << " (acl, attr, strace)";
    }
    const std::vector<unsigned> ids = unusedIds(6);
    ASSERT_EQ(ids.size(), 6u);
    const unsigned alice = ids[0], bob = ids[1], carol = ids[2], member = ids[3], team = ids[4],
                   audio = ids[5];
    const std::string bobReads = "u:" + std::to_string(bob) + ":r--";
    const std::string throughTheAcl =
        "u:" + std::to_string(bob) + ":rw-,u:" + std::to_string(carol) + ":r--";
    struct Case {
        const char *name;
        unsigned folderOwner, folderGroup;
        mode_t folderMode;
        unsigned owner, group;
        mode_t mode;
        std::string acl; // setfacl -m entries; empty for none
        unsigned user;   // who replaces it: 0 for root
        std::string groups;
        std::string injected = {}; // strace's inject= for the run, where a call is refused
    };
    const std::string inAudio = std::to_string(audio), inTeam = std::to_string(team);
    const std::vector<Case> cases = {
        {"TheOwnersOwnFile", alice, alice, 0755, alice, audio, 0640, bobReads, alice, inAudio},
        {"AMemberInATeamFolder", alice, team, 02775, alice, team, 0664, "", member, inTeam},
        {"SomeoneOutsideTheGroupInAnOpenFolder", alice, alice, 0777, alice, audio, 0666, "", bob,
         ""},
        {"RootsFileReplacedByAUser", 0, 0, 0777, 0, 0, 0666, "", alice, ""},
        {"RootReplacesAUsersFile", alice, alice, 0755, alice, audio, 0640, bobReads, 0, ""},
        {"RootsChangeOfOwnerRefused", alice, alice, 0755, alice, audio, 0640, bobReads, 0, "",
         "fchown:error=EDQUOT"},
        {"ThroughANamedAclEntry", alice, alice, 0777, alice, audio, 0660, throughTheAcl, bob, ""},
        {"AStickyFolder", 0, 0, 01777, alice, audio, 0666, "", bob, ""},
        {"ItsPermissionsRefused", alice, alice, 0755, alice, audio, 0640, bobReads, alice, inAudio,
         "fchmod:error=EPERM"},
        {"ItsAttributesRefused", alice, alice, 0755, alice, audio, 0640, bobReads, alice, inAudio,
         "fsetxattr:error=EPERM"},
    };
    writeFile(directory / "converted.voc", converted);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path place = directory / c.name;
        std::map<std::string, fs::path> loops;
        for (const char *who : {"tarnwick", "cp"}) {
            const fs::path folder = place / who;
            fs::create_directories(folder);
            const fs::path loop = folder / "loop.voc";
            writeFile(loop, "an older loop");
            ASSERT_EQ(::chown(loop.c_str(), c.owner, c.group), 0);
            ASSERT_EQ(::chmod(loop.c_str(), c.mode), 0);
            if (!c.acl.empty()) {
                ASSERT_EQ(
                    runProgram({"setfacl", "-m", c.acl, loop.string()}, directory.path()).status,
                    0);
            }
            ASSERT_EQ(runProgram({"setfattr", "-n", "user.level", "-v", "secbase", loop.string()},
                                 directory.path())
                          .status,
                      0);
            ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, c.folderGroup), 0);
            ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
            loops[who] = loop;
        }
        fs::permissions(place, fs::perms::all);
        auto as = [&](std::vector<std::string> command) {
            return c.user == 0 ? command : asUser(c.user, c.user, c.groups, command);
        };
        std::vector<std::string> tarnwick = as(tarnwickWith({"../../in.voc", "loop.voc"}));
        if (!c.injected.empty()) {
            tarnwick.insert(tarnwick.begin(), {"strace", "-f", "-o", "/dev/null", "-E", NoLeakCheck,
                                               "-e", "inject=" + c.injected});
        }
        const RunResult run = runProgram(tarnwick, loops["tarnwick"].parent_path());
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(runProgram(as({"cp", (directory / "converted.voc").string(), "loop.voc"}),
                             loops["cp"].parent_path())
                      .status,
                  0);
        EXPECT_TRUE(readFile(loops["tarnwick"]) == converted);
        EXPECT_TRUE(readFile(loops["cp"]) == converted);
        // A portable build, which cannot read an ACL or an attribute, keeps them all the
        // same: it copies the new sound into every file it replaces.
        auto shown = [&](const fs::path &loop) {
            return runProgram({"stat", "-c", "%U %G %a", loop.string()}, directory.path()).output +
                   runProgram({"getfacl", "-cn", loop.string()}, directory.path()).output +
                   attributeOf(loop, "user.level");
        };
        EXPECT_EQ(shown(loops["tarnwick"]), shown(loops["cp"]));
        EXPECT_EQ(entries(loops["tarnwick"].parent_path()), std::vector<std::string>{"loop.voc"});
    }
}

} // namespace
} // namespace tarnwick
