// The Windows program under Wine as a Windows user meets it: batch files in cmd with
// redirections, and the console in a real terminal (tmux), against the Linux program.
#include "support/messages.h"
#include "support/process.h"
#include "support/tmux.h"
#include "support/voc.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <thread>

namespace tarnwick {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string Wine = "WINEDEBUG=-all LANG=C.UTF-8 wine";

class UnderWine : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(TARNWICK_WINDOWS_EXE)) GTEST_SKIP() << "the Windows program is not built";
        if (!haveProgram("wine")) GTEST_SKIP() << "wine is not installed";
        if (!haveProgram("tmux")) GTEST_SKIP() << "tmux is not installed";
        preparePrefix();
        fs::copy_file(TARNWICK_WINDOWS_EXE, directory / "tarnwick.exe");
        ASSERT_EQ(runProgram({MAKE_VOC_BINARY, "in.voc", "100"}, directory.path()).status, 0);
    }
    // Wine sets up its prefix on its first run; tests that start at once wait for one of
    // them to do it.
    static void preparePrefix() {
        const int lock = ::open("/tmp/tarnwick-test-wine.lock", O_CREAT | O_RDWR, 0666);
        ::flock(lock, LOCK_EX);
        runShell(Wine + " cmd /c exit >/dev/null 2>&1");
        ::close(lock);
    }
    TemporaryDirectory directory;

    // Runs the Linux program in a fresh directory holding the same files, redirected.
    RunResult onLinux(const std::vector<std::string> &arguments) {
        TemporaryDirectory elsewhere;
        fs::copy_file(directory / "in.voc", elsewhere / "in.voc");
        return runTarnwick(arguments, elsewhere.path());
    }
};

// cmd leaves the blank before a redirection in the command line the program gets.
TEST_F(UnderWine, BatchFilesWithRedirectionsLogWhatLinuxWrites) {
    struct Case {
        const char *typed;
        std::vector<std::string> sameOnLinux;
        int status;
        const char *created;
    } cases[] = {
        {"tarnwick in.voc out > log.txt", {"in.voc", "out"}, 0, "out.voc"},
        {"tarnwick in.voc out.voc > log.txt", {"in.voc", "out.voc"}, 0, "out.voc"},
        {"tarnwick in.voc > log.txt", {"in.voc"}, 2, nullptr},
        {"tarnwick /? > log.txt", {"/?"}, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        writeFile(directory / "run.bat", std::string("@echo off\r\n") + c.typed +
                                             "\r\n> status.txt echo %ERRORLEVEL%\r\n");
        // cmd ends with the status of the last command, which the batch file records.
        runShell("cd '" + directory.path().string() + "' && " + Wine +
                 " cmd /c run.bat >/dev/null 2>&1");
        EXPECT_EQ(readFile(directory / "log.txt"), onLinux(c.sameOnLinux).output);
        EXPECT_EQ(std::stoi(readFile(directory / "status.txt")), c.status);
        std::vector<std::string> made;
        for (const auto &entry : fs::directory_iterator(directory.path())) {
            const std::string name = entry.path().filename().string();
            if (name != "in.voc" && name != "tarnwick.exe" && name != "run.bat" &&
                name != "log.txt" && name != "status.txt") {
                made.push_back(name);
            }
        }
        EXPECT_EQ(made,
                  c.created ? std::vector<std::string>{c.created} : std::vector<std::string>{});
        if (c.created) {
            EXPECT_EQ(fs::file_size(directory / c.created),
                      fs::file_size(directory / "in.voc") + 10);
            fs::remove(directory / c.created);
        }
    }
}

// Wine's console, drawn in a fresh tmux pane, shows the text the Linux program shows in a
// pane of the same size.
TEST_F(UnderWine, TheConsoleShowsWhatALinuxTerminalShows) {
    writeFile(directory / "bad.voc", std::string(300, 'x'));
    struct Case {
        const char *name;
        std::string arguments;
        bool existingOutput;
        int status;
    } cases[] = {
        {"Usage", "", false, 0},
        {"Conversion", "in.voc out.voc", false, 0},
        {"ExistingOutput", "in.voc out.voc", true, 0},
        {"FailureOnTheProgressRow", "bad.voc out.voc", false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string screens[2];
        for (int windows = 0; windows < 2; ++windows) {
            fs::remove(directory / "out.voc");
            if (c.existingOutput) writeFile(directory / "out.voc", "old content");
            TmuxPane pane(
                (windows ? Wine + " tarnwick.exe " : "'" + tarnwickBinary().string() + "' ") +
                    c.arguments,
                directory.path());
            ASSERT_EQ(pane.waitForExit(30s), c.status) << pane.capture();
            EXPECT_TRUE(pane.cursorVisible());
            screens[windows] = pane.capture();
        }
        EXPECT_EQ(screens[1], screens[0]);
    }
}

// The user's files are safe on Windows too: an invalid input leaves an existing output as
// it was, the console is never the output, and the null device still is one.
TEST_F(UnderWine, AFailedRunLeavesTheOutputAsItWasAndTheConsoleIsNoOutput) {
    writeFile(directory / "bad.wav", "RIFF\x24\x08\x00\x00WAVEfmt " + std::string(300, 'w'));
    writeFile(directory / "out.voc", "an earlier loop");
    const std::vector<std::string> before = entries(directory.path());
    const std::string in = "cd '" + directory.path().string() + "' && " + Wine + " tarnwick.exe ";
    EXPECT_EQ(runShell(in + "bad.wav out.voc > log.txt").status, 1);
    EXPECT_EQ(readFile(directory / "out.voc"), "an earlier loop");
    fs::remove(directory / "log.txt");
    EXPECT_EQ(entries(directory.path()), before);

    EXPECT_EQ(runShell(in + "in.voc NUL > log.txt").status, 0);
    EXPECT_NE(readFile(directory / "log.txt").find("Output file: NUL.VOC\r\n"), std::string::npos);
    EXPECT_NE(readFile(directory / "log.txt").find("Conversion successful"), std::string::npos);

    TmuxPane pane(Wine + " tarnwick.exe in.voc CON", directory.path());
    ASSERT_EQ(pane.waitForExit(30s), 1) << pane.capture();
    const std::vector<std::string> screen = screenRows(pane.capture());
    ASSERT_GE(screen.size(), 8u);
    EXPECT_EQ(screen[5], "Output file: CON.VOC");
    EXPECT_EQ(screen[7], "Invalid file or file does not exist") << pane.capture();
    EXPECT_EQ(pane.capture().find("Creative"), std::string::npos) << "sound bytes shown";
}

TEST_F(UnderWine, CtrlCEndsWithStatus130TheConsoleRestoredAndTheOutputAsItWas) {
    writeSparseVoc(directory / "long.voc", std::uint64_t{1} << 40);
    for (const char *redirect : {"", " > log.txt"}) {
        SCOPED_TRACE(*redirect ? "redirected" : "on the console");
        fs::remove(directory / "log.txt");
        writeFile(directory / "out.voc", "an earlier loop");
        const std::vector<std::string> before = entries(directory.path());
        TmuxPane pane("trap : INT; " + Wine + " tarnwick.exe long.voc out.voc" + redirect +
                          "; s=$?; printf AFTER; (exit $s)",
                      directory.path());
        for (auto deadline = std::chrono::steady_clock::now() + 30s;
             std::chrono::steady_clock::now() < deadline;) {
            if ((pane.capture() + readFile(directory / "log.txt")).find("bytes written") !=
                std::string::npos) {
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        pane.sendKeys("C-c");
        EXPECT_EQ(pane.waitForExit(30s), 130) << pane.capture();
        EXPECT_TRUE(pane.cursorVisible());
        EXPECT_NE(pane.capture().find("AFTER"), std::string::npos);
        // The output as it was, and nothing left beside it.
        EXPECT_EQ(readFile(directory / "out.voc"), "an earlier loop");
        std::vector<std::string> after = entries(directory.path());
        // The pane's own files, and the log.
        std::erase_if(after, [](const std::string &name) {
            return name.starts_with(".tmux-") || name.starts_with(".status-") || name == "log.txt";
        });
        EXPECT_EQ(after, before);
    }
}

} // namespace
} // namespace tarnwick
