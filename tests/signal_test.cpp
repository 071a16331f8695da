// The real binary in tmux under signals and job control: the terminal is given back on
// every way out, and a stopped run goes on as one complete progress row.
#include "support/messages.h"
#include "support/process.h"
#include "support/tmux.h"
#include "support/voc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <thread>

namespace tarnwick {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Whether a word on the screen was written in the terminal's default colours: tmux writes
// the colours in force before each run of cells, so the word must follow a reset, not the
// program's light grey on black.
bool inDefaultColours(const TmuxPane &pane, const std::string &word) {
    const std::string screen = pane.capture(true);
    const std::size_t at = screen.rfind(word);
    if (at == std::string::npos) return false;
    const std::size_t lastGrey = screen.rfind("\x1b[37m", at);
    const std::size_t lastReset = screen.rfind("\x1b[39m", at);
    return lastGrey == std::string::npos ||
           (lastReset != std::string::npos && lastReset > lastGrey);
}

// The row of a screen that shows the finished progress row; the screen's size if none does.
std::size_t doneRow(const std::vector<std::string> &screen) {
    return static_cast<std::size_t>(std::find(screen.begin(), screen.end(), ProgressDone) -
                                    screen.begin());
}

class Signals : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!haveProgram("tmux")) GTEST_SKIP() << "tmux is not installed";
    }
    TemporaryDirectory directory;

    // A conversion that runs for seconds and costs no disk space: a sparse input, the null
    // device out. Its absolute name tells the process apart from other tests' runs.
    std::string longConversion(std::uint64_t length) {
        writeSparseVoc(directory / "long.voc", length);
        return "'" + tarnwickBinary().string() + "' '" + (directory / "long.voc").string() +
               "' /dev/./null";
    }
    int pid() {
        std::optional<int> found =
            waitForProcess(tarnwickBinary().string(), (directory / "long.voc").string(), Patience);
        if (!found) throw std::runtime_error("the conversion is not running");
        return *found;
    }
};

TEST_F(Signals, CtrlCRestoresTheCursorAndColours) {
    // The pane's shell survives the Ctrl-C (a trap, which its children do not inherit) to
    // record the status and write a word in whatever colours are left.
    // seq then shows whether the whole pane scrolls again.
    TmuxPane pane("trap : INT; " + longConversion(std::uint64_t{1} << 40) +
                      "; s=$?; seq 1 40; printf AFTER; (exit $s)",
                  directory.path());
    ASSERT_TRUE(pane.waitForText(BytesWritten, Patience));
    pane.sendKeys("C-c");
    ASSERT_EQ(pane.waitForExit(Patience), 130);
    EXPECT_TRUE(pane.cursorVisible());
    EXPECT_TRUE(inDefaultColours(pane, "AFTER")) << pane.capture(true);
    const std::vector<std::string> screen = screenRows(pane.capture());
    ASSERT_EQ(screen.size(), 25u);
    EXPECT_EQ(screen[23], "40") << pane.capture();
    EXPECT_EQ(screen[24], "AFTER") << pane.capture();
}

TEST_F(Signals, EveryEndingSignalRestoresTheTerminalFirstThenEndsAsItWould) {
    for (int signal : {SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU}) {
        SCOPED_TRACE(strsignal(signal));
        TmuxPane pane(longConversion(std::uint64_t{1} << 40) + "; s=$?; printf AFTER; (exit $s)",
                      directory.path());
        ASSERT_TRUE(pane.waitForText(BytesWritten, Patience));
        ::kill(pid(), signal);
        ASSERT_EQ(pane.waitForExit(Patience), 128 + signal);
        EXPECT_TRUE(pane.cursorVisible());
        EXPECT_TRUE(inDefaultColours(pane, "AFTER")) << pane.capture(true);
    }
}

TEST_F(Signals, APausedTerminalDoesNotHoldUpTheEnd) {
    // The pane's shell reports the signal on its standard error, which would wait on the
    // paused terminal too.
    TmuxPane pane("exec 2>/dev/null; " + longConversion(std::uint64_t{1} << 40), directory.path());
    ASSERT_TRUE(pane.waitForText(BytesWritten, Patience));
    const int conversion = pid();
    pane.sendKeys("C-s"); // XOFF: the terminal takes no more output
    ASSERT_TRUE(waitUntil([&] { return pane.outputPaused(); }, Patience));
    ::kill(conversion, SIGTERM);
    // It ends while the terminal is still paused (the pane's shell can report the status
    // only once it is not).
    const bool ended = waitUntil(
        [&] { return processState(conversion) == 0 || processState(conversion) == 'Z'; }, Patience);
    pane.sendKeys("C-q");
    EXPECT_TRUE(ended) << "still running after SIGTERM";
    EXPECT_EQ(pane.waitForExit(Patience), 128 + SIGTERM);
}

// A job stopped and brought back with fg: the terminal is the shell's while the job is
// stopped, and the progress row goes on as one whole row on a fresh row after fg.
class JobControl : public Signals {
  protected:
    void expectStoppedWithTheTerminalGivenBack(TmuxPane &pane) {
        ASSERT_TRUE(pane.waitForText("Stopped", Patience)) << pane.capture();
        EXPECT_TRUE(pane.cursorVisible()) << "the cursor is hidden at the shell's prompt";
        pane.typeLine("echo AT-THE-PROMPT");
        ASSERT_TRUE(pane.waitForText("AT-THE-PROMPT\n", Patience));
        EXPECT_TRUE(inDefaultColours(pane, "AT-THE-PROMPT")) << pane.capture(true);
        // The whole pane scrolls, the last row included.
        pane.typeLine("seq 1 40");
        ASSERT_TRUE(pane.waitForText("40\n$", Patience)) << pane.capture();
        EXPECT_EQ(screenRows(pane.capture())[23], "40") << pane.capture();
        EXPECT_EQ(pane.cursorRow(), 25);
    }
    void expectTheRowToGoOnAfterFg(TmuxPane &pane) {
        pane.typeLine("fg");
        ASSERT_TRUE(pane.waitForText(Success, Patience)) << pane.capture();
        pane.typeLine("echo status=$?");
        ASSERT_TRUE(pane.waitForText("status=0", Patience)) << pane.capture();
        EXPECT_TRUE(pane.cursorVisible());
        const std::vector<std::string> screen = screenRows(pane.capture());
        const std::size_t done = doneRow(screen);
        ASSERT_LT(done + 1, screen.size()) << pane.capture();
        EXPECT_EQ(screen[done + 1], Success);
        // Right below the job's command line that fg echoed, and nothing of the shell's
        // text written over.
        EXPECT_TRUE(screen[done - 1].ends_with("null")) << pane.capture();
        EXPECT_NE(pane.capture().find("$ fg\n"), std::string::npos) << pane.capture();
    }
};

TEST_F(JobControl, CtrlZGivesTheTerminalBackAndFgRedrawsTheWholeRow) {
    TmuxPane pane(TmuxPane::InteractiveShell{}, directory.path());
    pane.typeLine(longConversion(std::uint64_t{4} << 30));
    ASSERT_TRUE(pane.waitForText(BytesWritten, Patience));
    pane.sendKeys("C-z");
    expectStoppedWithTheTerminalGivenBack(pane);
    expectTheRowToGoOnAfterFg(pane);
}

TEST_F(JobControl, SigstopThenFgGoesOnOnAFreshRow) {
    TmuxPane pane(TmuxPane::InteractiveShell{}, directory.path());
    pane.typeLine(longConversion(std::uint64_t{4} << 30));
    ASSERT_TRUE(pane.waitForText(BytesWritten, Patience));
    ::kill(pid(), SIGSTOP);
    ASSERT_TRUE(pane.waitForText("Stopped", Patience)) << pane.capture();
    expectTheRowToGoOnAfterFg(pane);
}

// A conversion whose copy stall_writes holds before its last write (the repeat end and the
// terminator), after the last count is shown: what the program writes after it is released
// is its last rows.
class HeldAtTheEnd : public Signals {
  protected:
    void SetUp() override {
        Signals::SetUp();
        if (IsSkipped()) return;
        writeFile(directory / "in.voc", vocWithBody(4 << 20));
    }
    std::string command() {
        const std::uint64_t beforeTheEnd = fs::file_size(directory / "in.voc") + 5;
        return "'" + std::string(STALL_WRITES_BINARY) + "' " + std::to_string(beforeTheEnd) +
               " out.voc '" + (directory / ".release").string() + "' '" +
               tarnwickBinary().string() + "' '" + (directory / "in.voc").string() + "' out.voc";
    }
    void waitUntilHeld(const TmuxPane &pane) {
        if (!waitUntil([&] { return fs::exists(directory / ".release.held"); }, Patience))
            throw std::runtime_error("the copy was never held");
        if (!pane.waitForText(BytesWritten, Patience))
            throw std::runtime_error("no count on the screen");
    }
    int conversion() {
        const std::optional<int> found =
            waitForProcess(tarnwickBinary().string(), (directory / "in.voc").string(), Patience);
        if (!found) throw std::runtime_error("the conversion is not running");
        return *found;
    }
    void release() { writeFile(directory / ".release", ""); }
    void expectTheLastRows(TmuxPane &pane) {
        ASSERT_EQ(pane.waitForExit(Patience), 0) << pane.capture();
        const std::vector<std::string> screen = screenRows(pane.capture());
        const std::size_t done = doneRow(screen);
        ASSERT_LT(done + 1, screen.size()) << pane.capture();
        EXPECT_EQ(screen[done + 1], Success) << pane.capture();
        EXPECT_TRUE(pane.cursorVisible());
    }
};

// A paused terminal (Ctrl-S) pauses the program's text, as any program's; after Ctrl-Q it
// all arrives.
TEST_F(HeldAtTheEnd, APausedTerminalPausesTheTextAndLosesNothing) {
    TmuxPane pane(command(), directory.path());
    waitUntilHeld(pane);
    const int held = conversion();
    // The key reaches the terminal's line discipline a moment after tmux has it: the copy
    // is released only once the terminal takes no more.
    pane.sendKeys("C-s");
    ASSERT_TRUE(waitUntil([&] { return pane.outputPaused(); }, Patience));
    release();
    // The rest of the text waits for the terminal.
    ASSERT_TRUE(waitUntil([&] { return writingStandardOutput(held); }, Patience));
    pane.sendKeys("C-q");
    expectTheLastRows(pane);
}

} // namespace
} // namespace tarnwick
