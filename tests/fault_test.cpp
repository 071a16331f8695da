// Faults and bad input: the one failure message and status 1, nothing damaged, no hang.
// Tests that need root (mounts, another user) skip with the reason where it is missing.
#include "app/command_line.h"
#include "support/messages.h"
#include "support/process.h"
#include "support/pseudo_terminal.h"
#include "support/system.h"
#include "support/tmux.h"
#include "support/voc.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

namespace tarnwick {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class Faults : public ::testing::Test {
  protected:
    TemporaryDirectory directory;
    const std::string input = vocWithBody(1 << 20);
    void SetUp() override {
        writeFile(directory / "in.voc", input);
        fs::permissions(directory.path(), fs::perms::all); // for the unprivileged runs
        fs::permissions(directory / "in.voc", fs::perms::owner_read | fs::perms::owner_write |
                                                  fs::perms::group_read | fs::perms::others_read);
    }
    void expectInputUnchanged() {
        EXPECT_TRUE(readFile(directory / "in.voc") == input) << "the input changed";
    }
};

// --- Output faults -------------------------------------------------------------------------

TEST_F(Faults, FileSystemThatFillsUpDuringTheCopy) {
    if (!canMountInANamespace()) GTEST_SKIP() << "no mount namespace here (unshare)";
    fs::create_directories(directory / "small");
    RunResult run = runWithMountsOfItsOwn(
        "mount -t tmpfs -o size=64k tmpfs small && '" + tarnwickBinary().string() +
            "' in.voc small/out.voc; s=$?; ls -A small > left.txt; exit $s",
        directory.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.output.starts_with(banner() + echo("IN.VOC", "SMALL/OUT.VOC") + ProgressLabel +
                                       " 27 " + BytesWritten));
    EXPECT_TRUE(run.output.ends_with(BytesWritten + Failure) ||
                run.output.ends_with(BytesWritten + "\r\n" + Failure));
    // What was written so far is given up: the file system holds nothing of the run.
    EXPECT_TRUE(fs::exists(directory / "left.txt"));
    EXPECT_EQ(readFile(directory / "left.txt"), "");
    expectInputUnchanged();
}

TEST_F(Faults, ReadOnlyFileSystem) {
    if (!canMountInANamespace()) GTEST_SKIP() << "no mount namespace here (unshare)";
    fs::create_directories(directory / "ro");
    writeFile(directory / "ro" / "old.voc", "old");
    for (const char *output : {"ro/new.voc", "ro/old.voc"}) {
        RunResult run =
            runWithMountsOfItsOwn("mount --bind ro ro && mount -o remount,bind,ro ro && exec '" +
                                      tarnwickBinary().string() + "' in.voc " + output,
                                  directory.path());
        EXPECT_EQ(run.status, 1) << output;
        EXPECT_TRUE(run.output.ends_with(echo("IN.VOC", upperCased(output)) + Failure)) << output;
    }
    EXPECT_EQ(entries(directory / "ro"), std::vector<std::string>{"old.voc"});
    EXPECT_EQ(readFile(directory / "ro" / "old.voc"), "old");
    expectInputUnchanged();
}

TEST_F(Faults, DirectoryTheUserMayNotWriteTo) {
    if (!canRunWithoutPrivileges()) GTEST_SKIP() << "cannot run as the user nobody (needs setpriv)";
    fs::create_directories(directory / "locked");
    writeFile(directory / "locked" / "old.voc", "old content");
    fs::permissions(directory / "locked" / "old.voc", fs::perms::all);
    writeFile(directory / "locked" / "empty.voc", "");
    fs::permissions(directory / "locked" / "empty.voc", fs::perms::all);
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::owner_exec |
                               fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(directory / "locked", readOnly);
    // Its files are removed with it at the end.
    struct Unlocked {
        fs::path path;
        ~Unlocked() { fs::permissions(path, fs::perms::owner_all); }
    } unlocked{directory / "locked"};

    RunResult create = runWithoutPrivileges({"in.voc", "locked/new.voc"}, directory.path());
    EXPECT_EQ(create.status, 1);
    EXPECT_EQ(create.output, banner() + echo("IN.VOC", "LOCKED/NEW.VOC") + Failure);

    // The existing output can be written but nothing can be made beside it: the notice,
    // then the failure, and the old file stays as it was.
    RunResult replace = runWithoutPrivileges({"in.voc", "locked/old.voc"}, directory.path());
    EXPECT_EQ(replace.status, 1);
    EXPECT_EQ(replace.output, banner() + echo("IN.VOC", "LOCKED/OLD.VOC") + Notice + Failure);
    EXPECT_EQ(readFile(directory / "locked" / "old.voc"), "old content");

    // An empty one is converted into where it is; a failed run leaves it empty again.
    writeFile(directory / "bad.voc", std::string(300, 'x'));
    RunResult failed = runWithoutPrivileges({"bad.voc", "locked/empty.voc"}, directory.path());
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(readFile(directory / "locked" / "empty.voc"), "");
    RunResult inPlace = runWithoutPrivileges({"in.voc", "locked/empty.voc"}, directory.path());
    EXPECT_EQ(inPlace.status, 0);
    EXPECT_EQ(inPlace.output,
              banner() + echo("IN.VOC", "LOCKED/EMPTY.VOC") + referenceConversion(input).messages);
    EXPECT_TRUE(readFile(directory / "locked" / "empty.voc") == referenceConversion(input).output);
    EXPECT_EQ(entries(directory / "locked"), (std::vector<std::string>{"empty.voc", "old.voc"}));
    expectInputUnchanged();

    // Written in place only where it can be emptied again: with too few descriptors for the
    // second handle that would, the run fails before it writes, and the output stays empty.
    std::set<int> statuses;
    for (int descriptors = 4; descriptors <= 16; ++descriptors) {
        SCOPED_TRACE("ulimit -n " + std::to_string(descriptors));
        fs::permissions(directory / "locked", fs::perms::owner_all);
        writeFile(directory / "locked" / "empty.voc", "");
        fs::permissions(directory / "locked" / "empty.voc", fs::perms::all);
        fs::permissions(directory / "locked", readOnly);
        std::vector<std::string> limited = {"bash", "-c",
                                            "ulimit -n " + std::to_string(descriptors) +
                                                "; exec '" + tarnwickBinary().string() +
                                                "' in.voc locked/empty.voc"};
        if (::geteuid() == 0) limited = asNobody(limited);
        const RunResult run = runProgram(limited, directory.path());
        EXPECT_EQ(fs::file_size(directory / "locked" / "empty.voc"),
                  run.status == 0 ? referenceConversion(input).output.size() : 0u);
        // With too few descriptors the system may not even start it (a sanitizer build
        // loads libraries of its own).
        if (run.output.empty()) continue;
        statuses.insert(run.status);
        if (run.status == 0) {
            EXPECT_TRUE(readFile(directory / "locked" / "empty.voc") ==
                        referenceConversion(input).output);
        } else {
            EXPECT_EQ(run.status, 1);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
            // (A sanitizer's runtime needs descriptors of its own, and where it gets none it
            // ends the program with status 1 itself, before the message.)
            EXPECT_EQ(run.output, banner() + echo("IN.VOC", "LOCKED/EMPTY.VOC") + Failure);
#endif
        }
    }
    EXPECT_TRUE(statuses.contains(0) && statuses.contains(1))
        << "the limits no longer reach both outcomes";
}

TEST_F(Faults, OutputThatIsADirectoryIsLeftIntact) {
    fs::create_directories(directory / "out.voc");
    writeFile(directory / "out.voc" / "inside", "kept");
    RunResult run = runTarnwick({"in.voc", "out.voc"}, directory.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, banner() + echo("IN.VOC", "OUT.VOC") + Failure);
    EXPECT_EQ(readFile(directory / "out.voc" / "inside"), "kept");
    expectInputUnchanged();
}

TEST_F(Faults, OutputThatIsAFifoFailsAtOnce) {
    ASSERT_EQ(::mkfifo((directory / "pipe.voc").c_str(), 0666), 0);
    RunResult run = runProgram({"timeout", "20", tarnwickBinary().string(), "in.voc", "pipe.voc"},
                               directory.path());
    EXPECT_EQ(run.status, 1) << "124 means it waited for a reader";
    EXPECT_EQ(run.output, banner() + echo("IN.VOC", "PIPE.VOC") + Failure);
    EXPECT_TRUE(fs::is_fifo(directory / "pipe.voc"));
}

// --- Input faults --------------------------------------------------------------------------

TEST_F(Faults, InputsThatAreNoFilesFailAtOnceAndCreateNothing) {
    fs::create_directories(directory / "folder.voc");
    ASSERT_EQ(::mkfifo((directory / "fifo.voc").c_str(), 0666), 0);
    for (const char *name : {"folder.voc", "fifo.voc", "/dev/./null", "/dev/./zero"}) {
        RunResult run = runProgram({"timeout", "20", tarnwickBinary().string(), name, "out.voc"},
                                   directory.path());
        EXPECT_EQ(run.status, 1) << name << " (124 means it waited)";
        EXPECT_EQ(run.output, banner() + echo(upperCased(name), "OUT.VOC") + Failure) << name;
        EXPECT_FALSE(fs::exists(directory / "out.voc")) << name;
    }
}

TEST_F(Faults, InputThatCannotBeRead) {
    if (!canRunWithoutPrivileges()) GTEST_SKIP() << "cannot run as the user nobody (needs setpriv)";
    fs::permissions(directory / "in.voc", fs::perms::none);
    RunResult run = runWithoutPrivileges({"in.voc", "out.voc"}, directory.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, banner() + echo("IN.VOC", "OUT.VOC") + Failure);
    EXPECT_EQ(entries(directory.path()), std::vector<std::string>{"in.voc"});
    fs::permissions(directory / "in.voc", fs::perms::owner_read);
    expectInputUnchanged();
}

// --- Large files ---------------------------------------------------------------------------

TEST(LargeFiles, SparseInputOver4GiBConvertsWhole) {
    // On tmpfs where it has room, so that the 4 GiB output costs memory bandwidth only.
    fs::path place = fs::temp_directory_path();
    std::error_code error;
    if (fs::exists("/dev/shm") &&
        fs::space("/dev/shm", error).available > (std::uintmax_t{6} << 30))
        place = "/dev/shm";
    if (fs::space(place, error).available < (std::uintmax_t{5} << 30))
        GTEST_SKIP() << "less than 5 GiB free in " << place;
    // Gone with the test, whichever way it ends.
    const TemporaryDirectory folder(place);
    const fs::path input = folder / "sparse.voc";
    const fs::path output = folder / "loop.voc";
    const std::uint64_t length = (std::uint64_t{4} << 30) + 1000;
    {
        std::ofstream file(input, std::ios::binary);
        file << vocHeader();
    }
    fs::resize_file(input, length - 1);
    {
        std::ofstream file(input, std::ios::binary | std::ios::app);
        file << '\0'; // the terminator, held back
    }
    RunResult run = runTarnwick({input.string(), output.string()}, folder.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.output.ends_with("Done                                        \r\n" + Success +
                                     "\r\n\r\n"));
    EXPECT_EQ(fs::file_size(output), length + 10);
    std::ifstream result(output, std::ios::binary);
    std::string head(32, '\0');
    result.read(head.data(), 32);
    EXPECT_EQ(head, vocHeader() + std::string("\x06\x02\x00\x00\xFF\xFF", 6));
    result.seekg(static_cast<std::streamoff>(length + 10 - 6));
    std::string tail(6, '\x55');
    result.read(tail.data(), 6);
    EXPECT_EQ(tail, std::string("\x00\x07\x00\x00\x00\x00", 6));
}

// --- Standard output -----------------------------------------------------------------------

TEST_F(Faults, ClosedOrFullStandardOutputDoesNotDisturbTheConversion) {
    const std::string expected = referenceConversion(input).output;
    const std::string binary = tarnwickBinary().string();
    struct Case {
        const char *name;
        std::string command;
    } cases[] = {
        {"ClosedPipe",
         "'" + binary + "' in.voc out.voc | head -c 1 >/dev/null; exit ${PIPESTATUS[0]}"},
        {"PipeClosedAtOnce", "'" + binary + "' in.voc out.voc | true; exit ${PIPESTATUS[0]}"},
        {"FullDevice", "'" + binary + "' in.voc out.voc > /dev/full"},
        {"ClosedDescriptor", "'" + binary + "' in.voc out.voc >&-"},
    };
    for (const Case &c : cases) {
        fs::remove(directory / "out.voc");
        RunResult run = runProgram({"bash", "-c", c.command}, directory.path());
        EXPECT_EQ(run.status, 0) << c.name;
        EXPECT_TRUE(readFile(directory / "out.voc") == expected) << c.name;
    }
}

// --- Limits and odd standard outputs ------------------------------------------------------

TEST_F(Faults, OutputOverTheFileSizeLimitFailsLikeAFullDisk) {
    for (int kib : {0, 1, 64, 700}) {
        SCOPED_TRACE("ulimit -f " + std::to_string(kib));
        fs::remove(directory / "out.voc");
        // Standard output goes to a pipe, which the limit does not apply to.
        RunResult run = runProgram({"bash", "-c",
                                    "(ulimit -f " + std::to_string(kib) + "; exec '" +
                                        tarnwickBinary().string() +
                                        "' in.voc out.voc) | cat; exit ${PIPESTATUS[0]}"},
                                   directory.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.output.starts_with(banner() + echo("IN.VOC", "OUT.VOC") + ProgressLabel));
        EXPECT_TRUE(run.output.ends_with(Failure)) << run.output.substr(run.output.size() - 100);
        EXPECT_EQ(entries(directory.path()), std::vector<std::string>{"in.voc"});
    }
}

TEST_F(Faults, StandardOutputOverTheFileSizeLimitOnlyStopsTheMessages) {
    const std::string messages =
        banner() + echo("IN.VOC", "/DEV/./NULL") + referenceConversion(input).messages;
    ASSERT_GT(messages.size(), 64u * 1024);
    RunResult run = runProgram(
        {"bash", "-c",
         "ulimit -f 64; exec '" + tarnwickBinary().string() + "' in.voc /dev/./null > log.txt"},
        directory.path());
    EXPECT_EQ(run.status, 0);
    const std::string log = readFile(directory / "log.txt");
    EXPECT_GT(log.size(), 0u);
    EXPECT_LE(log.size(), 64u * 1024);
    EXPECT_TRUE(messages.starts_with(log));
}

// Runs tarnwick with standard output a pipe whose writing end is non-blocking, as an event
// loop hands it over, and reads that pipe slowly; returns what came through.
std::string readSlowlyThroughANonBlockingPipe(const std::vector<std::string> &arguments,
                                              const fs::path &directory,
                                              rlim_t fileSizeLimit = RLIM_INFINITY) {
    std::vector<std::string> command = {tarnwickBinary().string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    BackgroundProcess run(
        command, directory,
        StandardOutputTo{.pipe = true, .nonBlocking = true, .inChild = [fileSizeLimit] {
                             const rlimit limit{fileSizeLimit, fileSizeLimit};
                             ::setrlimit(RLIMIT_FSIZE, &limit);
                         }});
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = ::read(run.output(), buffer, sizeof buffer)) != 0;) {
        if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
        std::this_thread::sleep_for(100us); // a slow reader
    }
    EXPECT_TRUE(run.waitForExit(Patience));
    return output;
}

TEST_F(Faults, NonBlockingStandardOutputLosesNothing) {
    writeFile(directory / "big.voc", vocWithBody(3'000'000));
    // A conversion that succeeds, and one that fails after 2 MB of progress text.
    for (rlim_t limit : {rlim_t{RLIM_INFINITY}, rlim_t{2441 * 1024}}) {
        SCOPED_TRACE(limit == RLIM_INFINITY ? "succeeds" : "fails at the file-size limit");
        fs::remove(directory / "out.voc");
        const std::string blocking =
            readSlowlyThroughANonBlockingPipe({"big.voc", "out.voc"}, directory.path(), limit);
        fs::remove(directory / "out.voc");
        RunResult reference =
            runProgram({"bash", "-c",
                        "ulimit -f " +
                            (limit == RLIM_INFINITY ? std::string("unlimited")
                                                    : std::to_string(limit / 1024)) +
                            "; '" + tarnwickBinary().string() + "' big.voc out.voc | cat"},
                       directory.path());
        EXPECT_TRUE(blocking == reference.output)
            << blocking.size() << " " << reference.output.size();
        EXPECT_TRUE(blocking.ends_with(limit == RLIM_INFINITY ? Success + "\r\n\r\n" : Failure));
    }
}

// Another process holds a lease on a file, as a Samba server or an NFS client does, and
// gives it up a moment after the kernel asks for it back.
// A process that holds a lease on a file (as Samba does) and gives it up when the kernel
// asks for it back: at once, or once the test says so (holdUntilTold), so that a program
// opening the file waits in its open meanwhile.
class LeaseHolder {
  public:
    LeaseHolder(const fs::path &file, int lease, bool holdUntilTold = false) {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) throw std::runtime_error("pipe failed");
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            sigset_t breakSignal;
            sigemptyset(&breakSignal);
            sigaddset(&breakSignal, SIGIO);
            sigprocmask(SIG_BLOCK, &breakSignal, nullptr);
            int descriptor = ::open(file.c_str(), O_RDONLY);
            const char held = descriptor >= 0 && ::fcntl(descriptor, F_SETLEASE, lease) == 0;
            (void)!::write(ready[1], &held, 1);
            if (!held) ::_exit(1);
            // Within the kernel's own time for a lease to be given back (lease-break-time).
            const timespec limit{20, 0};
            if (sigtimedwait(&breakSignal, nullptr, &limit) != SIGIO) ::_exit(2);
            const char asked = 1;
            (void)!::write(ready[1], &asked, 1);
            char go = 0;
            if (holdUntilTold) (void)!::read(release[0], &go, 1);
            ::fcntl(descriptor, F_SETLEASE, F_UNLCK);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        ready_ = ready[0];
        release_ = release[1];
        char answer = 0;
        held_ = ::read(ready_, &answer, 1) == 1 && answer == 1;
    }
    ~LeaseHolder() {
        if (!waited_) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        ::close(ready_);
        ::close(release_);
    }
    bool held() const { return held_; }
    // Waits until the kernel has asked for the lease back: a program waits in its open.
    bool asked() {
        pollfd readable{ready_, POLLIN, 0};
        char answer = 0;
        return ::poll(&readable, 1, static_cast<int>(Patience.count())) == 1 &&
               ::read(ready_, &answer, 1) == 1;
    }
    void giveUp() { (void)!::write(release_, "g", 1); }
    // Whether the holder was asked for the lease and gave it up.
    bool gaveItUp() {
        int status = 0;
        waited_ = ::waitpid(child_, &status, 0) == child_;
        return waited_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

  private:
    pid_t child_ = -1;
    int ready_ = -1, release_ = -1;
    bool held_ = false;
    bool waited_ = false;
};

TEST_F(Faults, LeasedFilesAreWaitedForLikeCpDoes) {
    const std::string converted = referenceConversion(input).output;
    struct Case {
        const char *name;
        const char *leased;
        int lease;
    } cases[] = {
        {"InputUnderAWriteLease", "in.voc", F_WRLCK},
        {"ExistingOutputUnderAReadLease", "out.voc", F_RDLCK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(directory / "out.voc", "old content");
        LeaseHolder holder(directory / c.leased, c.lease);
        if (!holder.held()) GTEST_SKIP() << "this file system gives no leases";
        RunResult run = runTarnwick({"in.voc", "out.voc"}, directory.path());
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(holder.gaveItUp());
        EXPECT_TRUE(readFile(directory / "out.voc") == converted);
    }
    expectInputUnchanged();
}

// A resize, or Ctrl-Z and fg, while the program waits in the open of a leased input (on a
// terminal, where it handles them): the wait goes on, and the conversion succeeds.
TEST_F(Faults, AResizeOrAStopDuringTheWaitForALeaseDoesNotFailTheRun) {
    const std::string converted = referenceConversion(input).output;
    for (const char *interruption : {"SIGWINCH", "SIGTSTP and SIGCONT"}) {
        SCOPED_TRACE(interruption);
        fs::remove(directory / "out.voc");
        LeaseHolder holder(directory / "in.voc", F_WRLCK, true);
        if (!holder.held()) GTEST_SKIP() << "this file system gives no leases";
        PseudoTerminal terminal({tarnwickBinary().string(), "in.voc", "out.voc"}, directory.path(),
                                80, 25);
        ASSERT_TRUE(holder.asked()) << "the program never opened the input";
        if (std::string_view(interruption) == "SIGWINCH") {
            terminal.resize(100, 30);
        } else {
            // The program leads a session of its own here, whose stop the kernel drops:
            // its handler runs, as after Ctrl-Z, and the continue follows.
            terminal.signal(SIGTSTP);
            terminal.signal(SIGCONT);
        }
        // The lease goes only once the program has taken the signals, inside its open.
        ASSERT_TRUE(waitUntil([&] { return !signalsPending(terminal.pid()); }, Patience));
        holder.giveUp();
        EXPECT_EQ(terminal.wait(Patience), 0) << terminal.output();
        EXPECT_TRUE(holder.gaveItUp());
        EXPECT_TRUE(readFile(directory / "out.voc") == converted);
    }
}

// A storm of resizes for the whole run, on a terminal, while a large sound is copied into
// an old file: every call they interrupt goes on, and the conversion succeeds.
TEST_F(Faults, AStormOfResizesDuringTheCopyDoesNotFailTheRun) {
    const std::string big = vocWithBody(32 << 20);
    writeFile(directory / "big.voc", big);
    writeFile(directory / "out.voc", "an older loop");
    // A second name: the new sound is copied into the old file too.
    fs::create_hard_link(directory / "out.voc", directory / "other-name.voc");
    PseudoTerminal terminal({tarnwickBinary().string(), "big.voc", "out.voc"}, directory.path(), 80,
                            25);
    std::atomic<bool> over = false;
    long sent = 0;
    std::thread storm([&] {
        while (!over && ::kill(terminal.pid(), SIGWINCH) == 0)
            ++sent;
    });
    const bool finished = terminal.readUntil("Conversion successful", Patience);
    over = true;
    storm.join();
    EXPECT_TRUE(finished) << terminal.output();
    EXPECT_EQ(terminal.wait(Patience), 0);
    EXPECT_GT(sent, 100) << "hardly a storm";
    EXPECT_TRUE(readFile(directory / "out.voc") == referenceConversion(big).output);
    EXPECT_TRUE(readFile(directory / "other-name.voc") == readFile(directory / "out.voc"));
}

TEST_F(Faults, ControlCharactersOfANameNeverReachATerminal) {
    if (!haveProgram("tmux")) GTEST_SKIP() << "tmux is not installed";
    // An OSC sequence that would set the terminal's title, inside the input's name.
    const std::string name = "in\x1b]2;HACKED\a.voc";
    TmuxPane pane("TERM=dumb '" + tarnwickBinary().string() +
                      "' \"$(printf 'in\\033]2;HACKED\\a.voc')\" out.voc",
                  directory.path());
    ASSERT_EQ(pane.waitForExit(Patience), 1);
    EXPECT_NE(pane.title(), "HACKED");
    EXPECT_NE(pane.capture().find("Input file:  IN?]2;HACKED?.VOC\n"), std::string::npos)
        << pane.capture();
    // Redirected, the name's bytes are written as they are.
    RunResult redirected = runTarnwick({name, "out.voc"}, directory.path());
    EXPECT_NE(redirected.output.find("Input file:  IN\x1b]2;HACKED\a.VOC\r\n"), std::string::npos);
}

} // namespace
} // namespace tarnwick
