// A user's files are safe whatever goes wrong: a failed or interrupted run leaves the output
// as it was, links are written through, devices are written as typed, and a terminal or
// standard output's own file is never the output.
#include "support/messages.h"
#include "support/process.h"
#include "support/system.h"
#include "support/tmux.h"
#include "support/voc.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>

namespace tarnwick {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Waits, while the run goes on, until its log shows the text.
::testing::AssertionResult logShows(BackgroundProcess &run, const fs::path &log,
                                    const std::string &text) {
    return run.waitFor([&] { return readFile(log).find(text) != std::string::npos; },
                       "\"" + text + "\" in its log");
}

// The signals that end the program, as the README lists them: every standard one whose
// default action ends a program, and real-time ones.
std::vector<int> endingSignals() {
    return {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGALRM,  SIGUSR1,      SIGUSR2, SIGVTALRM,
            SIGPROF, SIGXCPU, SIGABRT, SIGSEGV,   SIGBUS,   SIGILL,       SIGFPE,  SIGTRAP,
            SIGSYS,  SIGIO,   SIGPWR,  SIGSTKFLT, SIGRTMIN, SIGRTMIN + 5, SIGRTMAX};
}

std::string signalName(int signal) {
    if (signal >= SIGRTMIN && signal <= SIGRTMAX) {
        return signal == SIGRTMIN ? "RTMIN" : "RTMIN+" + std::to_string(signal - SIGRTMIN);
    }
    return sigabbrev_np(signal);
}

// A shell command that runs tarnwick with these arguments, without core dumps (the signals
// of faults make one by default), its copy held by stall_writes once 2 MiB are written into
// the file whose name holds `output`: a run that cannot end before the test has signalled
// it, however long the test takes to come (a loaded machine). `release`, never made, would
// let it go on.
std::string heldRun(const std::string &arguments, const std::string &output,
                    const fs::path &release) {
    return "ulimit -c 0; exec '" STALL_WRITES_BINARY "' " + std::to_string(2 << 20) + " '" +
           output + "' '" + release.string() + "' '" + tarnwickBinary().string() + "' " + arguments;
}

// The conversion of huge.voc that a test started in `directory`, once it runs.
int conversionOfHuge(const fs::path &directory) {
    const std::optional<int> pid =
        waitForProcess(tarnwickBinary().string(), "huge.voc", Patience, directory);
    if (!pid) throw std::runtime_error("the conversion is not running");
    return *pid;
}

class OutputSafety : public ::testing::Test {
  protected:
    TemporaryDirectory directory;
    TemporaryDirectory logs; // standard output goes here, out of the listings
    // The user's good loop, a conversion made before the run.
    std::string goodLoop;

    void SetUp() override {
        writeFile(directory / "small.voc", vocWithBody(5000));
        goodLoop = referenceConversion(readFile(directory / "small.voc")).output;
        writeFile(directory / "bad.wav", "RIFF\x24\x08\x00\x00WAVEfmt " + std::string(300, 'w'));
        writeFile(directory / "big.voc", vocWithBody(2 << 20));
        fs::permissions(directory.path(), fs::perms::all); // for the runs as nobody
    }
};

// How a run is made to fail.
enum class Way { InvalidInput, SignalRedirected, SignalOnATerminal, FileSizeLimit };

struct FailureCase {
    std::string name;
    Way way;
    int signal = 0;
};

// Runs tarnwick into `place`/out.voc so that it fails the case's way, once over the user's
// good loop and once for a new name, and checks that the run leaves the directory as it
// was.
void expectTheOutputLeftAsItWas(const FailureCase &c, const fs::path &directory,
                                const fs::path &place, const fs::path &logs,
                                const std::string &goodLoop) {
    for (bool existing : {true, false}) {
        SCOPED_TRACE(c.name + (existing ? ", an existing output" : ", a new name"));
        const std::string output = (place / "out.voc").string();
        fs::remove(output);
        if (existing) writeFile(output, goodLoop);
        const std::vector<std::string> before = entries(place);

        int status = -1;
        int expected = 1;
        switch (c.way) {
        case Way::InvalidInput:
            status = runTarnwick({"bad.wav", output}, directory).status;
            break;
        case Way::FileSizeLimit:
            // Standard output goes to a pipe, which the limit does not apply to.
            status = runProgram({"bash", "-c",
                                 "(ulimit -f 100; exec '" + tarnwickBinary().string() +
                                     "' big.voc '" + output + "') | cat; exit ${PIPESTATUS[0]}"},
                                directory)
                         .status;
            break;
        case Way::SignalRedirected: {
            BackgroundProcess run(
                {"bash", "-c", heldRun("huge.voc '" + output + "'", "out.voc", logs / "release")},
                directory, logs / "log.txt");
            ASSERT_TRUE(logShows(run, logs / "log.txt", BytesWritten));
            ::kill(conversionOfHuge(directory), c.signal);
            status = run.waitForExit(Patience).value_or(-1);
            expected = 128 + c.signal;
            break;
        }
        case Way::SignalOnATerminal: {
            // The lines after it show whether the whole pane scrolls again.
            TmuxPane pane("(" + heldRun("huge.voc '" + output + "'", "out.voc", logs / "release") +
                              "); s=$?; seq 1 40; (exit $s)",
                          directory);
            ASSERT_TRUE(pane.waitForText(BytesWritten, Patience));
            ::kill(conversionOfHuge(directory), c.signal);
            status = pane.waitForExit(Patience).value_or(-1);
            expected = 128 + c.signal;
            EXPECT_TRUE(pane.cursorVisible());
            EXPECT_EQ(screenRows(pane.capture()).at(23), "40") << pane.capture();
            break;
        }
        }
        EXPECT_EQ(status, expected);
        EXPECT_EQ(entries(place), before) << "the run left a file, or took one away";
        if (existing) {
            EXPECT_TRUE(readFile(output) == goodLoop) << "the existing output changed";
        }
    }
}

TEST_F(OutputSafety, AFailedOrInterruptedRunLeavesTheOutputAsItWas) {
    // A long conversion that costs no disk space for its input; its output is on disk, and
    // could take as much room as the input, where a signal came late: a disk without that
    // room would fail the run for a reason of its own.
    constexpr std::uintmax_t Huge = std::uintmax_t{8} << 30;
    std::error_code unknown;
    if (const std::uintmax_t room = fs::space(directory.path(), unknown).available;
        !unknown && room < Huge + (Huge >> 3)) {
        GTEST_SKIP() << "less than 9 GiB free in " << directory.path()
                     << ", where each run's output could take 8 GiB";
    }
    writeSparseVoc(directory / "huge.voc", Huge);
    std::vector<FailureCase> cases = {{"InvalidInput", Way::InvalidInput},
                                      {"FileSizeLimitOf100KiB", Way::FileSizeLimit}};
    for (int signal : endingSignals())
        cases.push_back({"Redirected" + signalName(signal), Way::SignalRedirected, signal});
    const bool terminal = haveProgram("tmux");
    if (terminal) {
        for (int signal :
             {SIGINT, SIGTERM, SIGABRT, SIGSEGV, SIGBUS, SIGSYS, SIGPWR, SIGRTMIN, SIGRTMIN + 5}) {
            cases.push_back({"OnATerminal" + signalName(signal), Way::SignalOnATerminal, signal});
        }
    }
    for (const FailureCase &c : cases)
        expectTheOutputLeftAsItWas(c, directory.path(), directory.path(), logs.path(), goodLoop);
    if (!terminal) GTEST_SKIP() << "tmux is not installed: the cases on a terminal are left out";
}

TEST_F(OutputSafety, AFullFileSystemLeavesTheOutputAsItWas) {
    if (!canMountInANamespace()) GTEST_SKIP() << "no mount namespace here (unshare)";
    fs::create_directories(directory / "small");
    writeFile(logs / "good.voc", goodLoop);
    const std::string in = "'" + logs.path().string() + "/";
    for (bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "an existing output" : "a new name");
        // The listings and the output as the run left them are kept outside the tmpfs, which
        // goes with the namespace.
        RunResult run = runWithMountsOfItsOwn(
            "mount -t tmpfs -o size=1536k tmpfs small && " +
                (existing ? "cp " + in + "good.voc' small/out.voc && " : std::string()) +
                "ls -A small > " + in + "before.txt' && '" + tarnwickBinary().string() +
                "' big.voc small/out.voc; s=$?; ls -A small > " + in + "after.txt'; cat " +
                "small/out.voc > " + in + "left.voc' 2>/dev/null; exit $s",
            directory.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.output.ends_with(Failure));
        EXPECT_EQ(readFile(logs / "after.txt"), readFile(logs / "before.txt"));
        EXPECT_EQ(readFile(logs / "after.txt"), existing ? "out.voc\n" : "");
        if (existing) {
            EXPECT_TRUE(readFile(logs / "left.voc") == goodLoop);
        }
    }
}

// Only a kill that cannot be caught leaves the file the conversion was written into, and
// its name says whose it is.
TEST_F(OutputSafety, AKilledRunLeavesAFileNamedAfterTheOutput) {
    writeSparseVoc(directory / "huge.voc", std::uint64_t{8} << 30);
    writeFile(directory / "loop.voc", goodLoop);
    fs::permissions(directory / "loop.voc", fs::perms::owner_read | fs::perms::owner_write);
    BackgroundProcess run(
        {"bash", "-c", heldRun("huge.voc loop.voc", "loop.voc", logs / "release")},
        directory.path(), logs / "log.txt");
    ASSERT_TRUE(logShows(run, logs / "log.txt", BytesWritten));
    ::kill(conversionOfHuge(directory.path()), SIGKILL);
    EXPECT_EQ(run.waitForExit(Patience), 128 + SIGKILL);
    EXPECT_TRUE(readFile(directory / "loop.voc") == goodLoop);
    std::vector<std::string> left;
    for (const std::string &name : entries(directory.path())) {
        if (name.starts_with("loop.voc.")) left.push_back(name);
    }
    ASSERT_EQ(left.size(), 1u) << "no file, or more than one, beside the output";
    EXPECT_TRUE(left[0].starts_with("loop.voc.tarnwick-")) << left[0];
    EXPECT_EQ(left[0].size(), std::string("loop.voc.tarnwick-").size() + 10) << left[0];
    // It had the output's permissions already.
    EXPECT_EQ(fs::status(directory / left[0]).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
}

bool threadBlocks(int program, int thread, int signal) {
    const std::string status = readFile("/proc/" + std::to_string(program) + "/task/" +
                                        std::to_string(thread) + "/status");
    const std::size_t at = status.find("\nSigBlk:");
    if (at == std::string::npos) throw std::runtime_error("no SigBlk in " + status);
    const std::uint64_t blocked = std::strtoull(status.c_str() + at + 9, nullptr, 16);
    return (blocked >> (signal - 1) & 1) != 0;
}

// A fault on the thread that copies the body (a bad page, a bug) runs the same undo as one
// on the main thread: the file beside goes, and the run ends by the signal.
TEST_F(OutputSafety, AFaultOnTheCopysThreadUndoesTheRunAsOnTheMainThread) {
    writeSparseVoc(directory / "huge.voc", std::uint64_t{8} << 30);
    writeFile(directory / "loop.voc", goodLoop);
    const std::vector<std::string> before = entries(directory.path());
    for (int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) {
        SCOPED_TRACE(signalName(fault));
        fs::remove(logs / "release.held");
        BackgroundProcess run(
            {"bash", "-c", heldRun("huge.voc loop.voc", "loop.voc", logs / "release")},
            directory.path(), logs / "log.txt");
        // The copy's thread is the one held in its write.
        ASSERT_TRUE(run.waitFor([&] { return fs::exists(logs / "release.held"); },
                                "the copy's write held"));
        const int program = conversionOfHuge(directory.path());
        const int copy = std::stoi(readFile(logs / "release.held"));
        ASSERT_NE(copy, program) << "the write was the main thread's";
        ASSERT_FALSE(threadBlocks(program, copy, fault))
            << "the copy's thread blocks it: a fault there ends the run without the undo";
        ASSERT_EQ(::syscall(SYS_tgkill, program, copy, fault), 0);
        EXPECT_EQ(run.waitForExit(Patience), 128 + fault);
        EXPECT_EQ(entries(directory.path()), before) << "the file beside stayed";
        EXPECT_TRUE(readFile(directory / "loop.voc") == goodLoop);
    }
}

TEST_F(OutputSafety, AReplacedOutputKeepsItsPermissionsAndOwner) {
    writeFile(directory / "loop.voc", "an older loop");
    fs::permissions(directory / "loop.voc",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((directory / "loop.voc").c_str(), 65534, 65534), 0);
    }
    RunResult run = runTarnwick({"small.voc", "loop.voc"}, directory.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.output.find(Notice) != std::string::npos);
    EXPECT_TRUE(readFile(directory / "loop.voc") == goodLoop);
    EXPECT_EQ(fs::status(directory / "loop.voc").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    struct stat info {};
    ASSERT_EQ(::stat((directory / "loop.voc").c_str(), &info), 0);
    if (root) {
        EXPECT_EQ(info.st_uid, 65534u);
        EXPECT_EQ(info.st_gid, 65534u);
    }
    // A new name gets what the user's umask gives.
    RunResult fresh = runProgram(
        {"bash", "-c", "umask 027; exec '" + tarnwickBinary().string() + "' small.voc new.voc"},
        directory.path());
    EXPECT_EQ(fresh.status, 0);
    EXPECT_EQ(fs::status(directory / "new.voc").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A character device named without a period is used as typed; the null device takes the
// conversion, the full one fails it, and neither gets a ".voc" file beside it.
TEST_F(OutputSafety, DevicesAreWrittenAsTyped) {
    struct Case {
        const char *typed;
        const char *shown;
        int status;
    } cases[] = {{"/dev/null", "/DEV/NULL", 0}, {"/dev/full", "/DEV/FULL", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        const std::string misnamed = std::string(c.typed) + ".voc";
        const bool existedBefore = fs::exists(misnamed);
        RunResult run = runTarnwick({"small.voc", c.typed}, directory.path());
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(run.output.starts_with(banner() + echo("SMALL.VOC", c.shown))) << run.output;
        EXPECT_EQ(fs::exists(misnamed), existedBefore) << "made " << misnamed;
        if (!existedBefore) fs::remove(misnamed);
    }
    // Through a link, which stays a link.
    fs::create_symlink("/dev/null", directory / "nowhere.voc");
    EXPECT_EQ(runTarnwick({"small.voc", "nowhere.voc"}, directory.path()).status, 0);
    EXPECT_TRUE(fs::is_symlink(directory / "nowhere.voc"));
    // A device shared with standard output is no problem.
    EXPECT_EQ(runShell("cd '" + directory.path().string() + "' && '" + tarnwickBinary().string() +
                       "' small.voc /dev/null > /dev/null")
                  .status,
              0);
}

TEST_F(OutputSafety, ATerminalIsNeverTheOutput) {
    if (!haveProgram("tmux")) GTEST_SKIP() << "tmux is not installed";
    fs::create_symlink("/dev/tty", directory / "screen.voc");
    const bool madeBefore = fs::exists("/dev/tty.voc");
    for (const char *name : {"/dev/tty", "/dev/./tty", "\"$(tty)\"", "screen.voc"}) {
        SCOPED_TRACE(name);
        TmuxPane pane("'" + tarnwickBinary().string() + "' small.voc " + name, directory.path());
        ASSERT_EQ(pane.waitForExit(Patience), 1);
        const std::vector<std::string> screen = screenRows(pane.capture());
        ASSERT_GE(screen.size(), 9u);
        EXPECT_TRUE(screen[5].starts_with("Output file: ")) << pane.capture();
        EXPECT_EQ(screen[7], "Invalid file or file does not exist") << pane.capture();
        EXPECT_EQ(pane.capture().find("Creative"), std::string::npos) << "sound bytes shown";
        EXPECT_TRUE(pane.cursorVisible());
    }
    EXPECT_TRUE(fs::is_symlink(directory / "screen.voc"));
    if (!madeBefore) {
        EXPECT_FALSE(fs::exists("/dev/tty.voc"));
        fs::remove("/dev/tty.voc");
    }
}

TEST_F(OutputSafety, StandardOutputsOwnFileIsNeverTheOutput) {
    const std::string refused =
        banner() + echo("SMALL.VOC", "OUT.VOC") + "Invalid file or file does not exist\r\n\r\n";
    fs::create_symlink("/proc/self/fd/1", directory / "self.voc");
    struct Case {
        const char *name;
        std::string command; // after "cd directory && tarnwick small.voc "
        const char *log;     // where standard output went
        std::string shown;   // the output's name as echoed
    } cases[] = {
        {"Truncated", "out.voc > out.voc", "out.voc", "OUT.VOC"},
        {"Appended", "out.voc >> out.voc", "out.voc", "OUT.VOC"},
        {"LinkToTheDescriptor", "self.voc > log.txt", "log.txt", "SELF.VOC"},
        // With a period, so that no extension is added: /dev/stdout names a device only
        // when standard output is one.
        {"DevStdout", "/dev/./stdout > log.txt", "log.txt", "/DEV/./STDOUT"},
    };
    ASSERT_TRUE(fs::is_symlink("/dev/stdout"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(directory / "out.voc");
        fs::remove(directory / "log.txt");
        RunResult run = runShell("cd '" + directory.path().string() + "' && '" +
                                 tarnwickBinary().string() + "' small.voc " + c.command);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(readFile(directory / c.log), banner() + echo("SMALL.VOC", c.shown) + Failure);
        EXPECT_TRUE(fs::is_symlink(directory / "self.voc"));
        if (!fs::is_symlink("/dev/stdout")) {
            // A program that replaces links would leave the system without its own.
            ADD_FAILURE() << "/dev/stdout was replaced";
            fs::remove("/dev/stdout");
            fs::create_symlink("/proc/self/fd/1", "/dev/stdout");
        }
    }
}

// Where the system gives no second thread (a limit on processes), the copy runs on the
// main thread and the conversion succeeds.
TEST_F(OutputSafety, WithoutASecondThreadTheConversionStillSucceeds) {
    if (!canSwitchToNobody())
        GTEST_SKIP() << "cannot run as the user nobody (needs root and setpriv)";
    std::string command;
    for (const std::string &word :
         asNobody({"bash", "-c",
                   "ulimit -u 1; exec '" + tarnwickBinary().string() + "' big.voc out.voc"}))
        command += "'" + word + "' ";
    RunResult run = runShell("cd '" + directory.path().string() + "' && " + command);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(fs::file_size(directory / "out.voc"), fs::file_size(directory / "big.voc") + 10);
}

// However little memory the system gives, once the program runs at all, it either converts
// or fails with the message, the output as it was and the terminal given back: it never
// aborts.
TEST_F(OutputSafety, NoCrashWhateverMemoryIsGiven) {
    auto limited = [&](int kib, const std::string &arguments) {
        return "ulimit -v " + std::to_string(kib) + "; exec '" + tarnwickBinary().string() + "' " +
               arguments;
    };
    // Below some limit the system cannot even load the program: its start crashes before
    // any of the program's own code runs. The sweep begins where it starts.
    int least = 1000;
    for (; least < 8000; least += 100) {
        const int status = runProgram({"bash", "-c", limited(least, "")}, directory.path()).status;
        if (status != 128 + SIGSEGV && status != 127) break;
    }
    std::set<int> statuses;
    std::set<std::string> causes;
    for (int kib = least; kib <= least + 10000; kib += kib < least + 1500 ? 100 : 1000) {
        SCOPED_TRACE("ulimit -v " + std::to_string(kib));
        writeFile(directory / "out.voc", goodLoop);
        RunResult run =
            runProgram({"bash", "-c", limited(kib, "big.voc out.voc")}, directory.path());
        statuses.insert(run.status);
        if (run.status == 0) {
            EXPECT_EQ(fs::file_size(directory / "out.voc"),
                      fs::file_size(directory / "big.voc") + 10);
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(readFile(directory / "out.voc") == goodLoop);
            causes.insert(run.errors);
        }
        EXPECT_EQ(entries(directory.path()),
                  (std::vector<std::string>{"bad.wav", "big.voc", "out.voc", "small.voc"}));
    }
    EXPECT_TRUE(statuses.contains(0) && statuses.contains(1))
        << "the limits no longer reach both outcomes";
    // Too little memory says so, whatever the program was doing.
    EXPECT_EQ(causes, std::set<std::string>{
                          "tarnwick: the system gave the program too little to run (memory)\n"});

    if (!haveProgram("tmux"))
        GTEST_SKIP() << "tmux is not installed: the runs on a terminal are left out";
    for (int kib : {least + 100, least + 700}) {
        SCOPED_TRACE("on a terminal, ulimit -v " + std::to_string(kib));
        TmuxPane pane("(" + limited(kib, "big.voc out.voc") + "); s=$?; seq 1 40; (exit $s)",
                      directory.path());
        const std::optional<int> status = pane.waitForExit(Patience);
        EXPECT_TRUE(status == 0 || status == 1);
        EXPECT_TRUE(pane.cursorVisible());
        // The whole pane scrolls again.
        EXPECT_EQ(screenRows(pane.capture()).at(23), "40") << pane.capture();
    }
}

} // namespace
} // namespace tarnwick
