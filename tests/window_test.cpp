// The screen follows the window and the terminal it runs in: resizes during a run and while
// stopped, small and huge windows, VT100-level sequences, wide and combining characters.
// The screen cases run in two independent terminal emulators, tmux and xterm.js.
#include "support/messages.h"
#include "support/process.h"
#include "support/pseudo_terminal.h"
#include "support/tmux.h"
#include "support/voc.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <regex>
#include <thread>

namespace tarnwick {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A screen as an emulator shows it at the end.
struct Screen {
    std::vector<std::string> rows;
    std::string text; // the rows, one a line, for messages
    // The first row that starts with `start`, from 0; -1 if none does.
    int find(const std::string &start) const {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].starts_with(start)) return static_cast<int>(i);
        }
        return -1;
    }
    std::string at(int row) const {
        return row >= 0 && row < static_cast<int>(rows.size())
                   ? rows[static_cast<std::size_t>(row)]
                   : "(no row " + std::to_string(row) + ")";
    }
};

// What a case does to the window while the conversion is held halfway.
enum class Change { None, ResizeDuringTheRun, ResizeWhileStopped };

struct WindowCase {
    const char *name;
    int width, rows;
    int linesBefore = 0; // rows written on the screen before the program starts
    std::string input = "in.voc";
    std::string output = "out.voc";
    Change change = Change::None;
    int newWidth = 0, newRows = 0;
    std::function<void(const Screen &)> check;
};

// A run that holds the copy halfway while the case changes the window: the input is 4 MiB,
// the hold at 2 MiB of output.
class Window : public ::testing::Test {
  protected:
    TemporaryDirectory directory;
    void SetUp() override {
        writeFile(directory / "in.voc", vocWithBody(4 << 20));
        // A conversion whose rows all stay on the screen.
        writeFile(directory / "short.voc", vocWithBody(100));
    }

    std::vector<std::string> command(const WindowCase &c) const {
        std::vector<std::string> words = {tarnwickBinary().string(), c.input, c.output};
        if (c.change == Change::None) return words;
        words.insert(words.begin(), {STALL_WRITES_BINARY, std::to_string(2 << 20), c.output,
                                     (directory / ".release").string()});
        return words;
    }
    // Waits until the copy is held and the count it reports is on the screen.
    template <class Shows> void waitUntilHeld(Shows shows) const {
        if (!waitUntil([&] { return fs::exists(directory / ".release.held"); }, Patience))
            throw std::runtime_error("the copy was never held");
        if (!shows(BytesWritten)) throw std::runtime_error("no count on the screen");
    }
    int conversion(const WindowCase &c) const {
        const std::optional<int> pid =
            waitForProcess(tarnwickBinary().string(), c.input, Patience, directory.path());
        if (!pid) throw std::runtime_error("the conversion is not running");
        return *pid;
    }
    // Changes the window with `resize` (which returns once the program has been told)
    // while the copy is held, then lets it go on; `shows` waits for a text on the screen.
    // The program takes note of the new size when its handlers run, and draws for it at the
    // next count: stall_writes lets the copy go on only once every signal sent before has
    // reached the program.
    template <class Resize, class Shows>
    void change(const WindowCase &c, Resize resize, Shows shows) {
        if (c.change == Change::None) return;
        waitUntilHeld(shows);
        const int pid = conversion(c);
        if (c.change == Change::ResizeWhileStopped) {
            ::kill(pid, SIGSTOP);
            if (!waitUntil([&] { return processState(pid) == 'T' || processState(pid) == 't'; },
                           Patience))
                throw std::runtime_error("the conversion did not stop");
        }
        resize(c.newWidth, c.newRows);
        if (c.change == Change::ResizeWhileStopped) ::kill(pid, SIGCONT);
        writeFile(directory / ".release", "");
    }
    void reset(const WindowCase &c) {
        fs::remove(directory / ".release");
        fs::remove(directory / ".release.held");
        fs::remove(directory / c.output);
    }

    Screen inTmux(const WindowCase &c) {
        reset(c);
        std::string line = c.linesBefore > 0 ? "seq 1 " + std::to_string(c.linesBefore) + "; " : "";
        for (const std::string &word : command(c))
            line += "'" + word + "' ";
        TmuxPane pane(line, directory.path(), c.width, c.rows);
        change(
            c, [&](int width, int rows) { pane.resize(width, rows); },
            [&](const std::string &text) { return bool(pane.waitForText(text, Patience)); });
        if (pane.waitForExit(Patience) != 0) ADD_FAILURE() << "in tmux:\n" << pane.capture();
        const std::string text = pane.capture();
        return {screenRows(text), text};
    }

    std::optional<Screen> inXterm(const WindowCase &c) {
        reset(c);
        PseudoTerminal terminal(command(c), directory.path(), c.width, c.rows);
        change(
            c, [&](int width, int rows) { terminal.resize(width, rows); },
            [&](const std::string &text) { return terminal.readUntil(text, Patience); });
        if (terminal.wait(Patience) != 0) ADD_FAILURE() << "on a pseudo-terminal";
        std::string before;
        for (int i = 1; i <= c.linesBefore; ++i)
            before += std::to_string(i) + "\r\n";
        const std::optional<std::string> shown =
            xtermScreen("B " + std::to_string(before.size()) + "\n" + before + terminal.replay(),
                        c.width, c.rows);
        if (!shown) return std::nullopt;
        std::vector<std::string> rows = screenRows(*shown);
        rows.pop_back(); // the cursor's line
        // As tmux gives them: without blanks at the end.
        for (std::string &row : rows)
            row.erase(row.find_last_not_of(' ') + 1);
        return Screen{rows, *shown};
    }
};

// The rows a finished conversion ends with, from the progress row on.
void expectTheEnd(const Screen &screen, const std::string &progress,
                  const std::vector<std::string> &after) {
    const int row = screen.find(progress);
    ASSERT_GE(row, 0) << screen.text;
    for (std::size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(screen.at(row + 1 + static_cast<int>(i)), after[i]) << screen.text;
}

TEST_F(Window, ScreensAsTwoTerminalEmulatorsShowThem) {
    if (!haveProgram("tmux")) GTEST_SKIP() << "tmux is not installed";
    fs::copy_file(directory / "short.voc", directory / "\xe9\x9f\xb3\xe6\xa5\xbd.voc"); // 音楽
    fs::copy_file(directory / "short.voc", directory / "cafe\xcc\x81.voc");             // café
    std::string wideName;
    for (int i = 0; i < 34; ++i)
        wideName += "\xe9\x9f\xb3";
    fs::copy_file(directory / "short.voc", directory / (wideName + ".voc"));
    const std::string lastRowBlank = "";
    const WindowCase cases[] = {
        {.name = "ShrunkDuringTheRun",
         .width = 100,
         .rows = 30,
         .change = Change::ResizeDuringTheRun,
         .newWidth = 60,
         .newRows = 20,
         .check =
             [](const Screen &s) {
                 // "Done" no longer fits after the count: it takes the next row.
                 expectTheEnd(s, ProgressLabel + "  ", {"Done", Success});
                 EXPECT_NE(s.at(s.find(ProgressLabel + "  ")).find(" " + BytesWritten),
                           std::string::npos);
                 ASSERT_EQ(s.rows.size(), 20u) << s.text;
                 EXPECT_EQ(s.rows.back(), "") << s.text;
             }},
        {.name = "GrownWhileStopped",
         .width = 60,
         .rows = 20,
         .change = Change::ResizeWhileStopped,
         .newWidth = 100,
         .newRows = 30,
         .check =
             [](const Screen &s) {
                 expectTheEnd(s, ProgressDone, {Success});
                 ASSERT_EQ(s.rows.size(), 30u) << s.text;
                 EXPECT_EQ(s.rows.back(), "") << s.text;
             }},
        {.name = "LongNameWraps",
         .width = 40,
         .rows = 25,
         .input = "short.voc",
         .output = std::string(50, 'w') + ".voc",
         .check =
             [](const Screen &s) {
                 // The name does not fit after the label: a row of its own, and wrapped.
                 const int label = s.find("Output file:");
                 ASSERT_GE(label, 0) << s.text;
                 EXPECT_EQ(s.at(label), "Output file:") << s.text;
                 EXPECT_EQ(s.at(label + 1), std::string(40, 'W')) << s.text;
                 EXPECT_EQ(s.at(label + 2), std::string(10, 'W') + ".VOC") << s.text;
                 EXPECT_GE(s.find(Success), 0) << s.text;
             }},
        {.name = "StartedOnTheLastRow",
         .width = 80,
         .rows = 25,
         .linesBefore = 60,
         .input = "short.voc",
         .check =
             [](const Screen &s) {
                 // The rows above scrolled up; the output ends above the last row, blank.
                 ASSERT_EQ(s.rows.size(), 25u) << s.text;
                 EXPECT_EQ(s.rows.back(), "") << s.text;
                 EXPECT_EQ(s.at(s.find("TARNWICK converts") - 1), "") << s.text;
                 EXPECT_EQ(s.at(s.find("TARNWICK converts") - 2), "60") << s.text;
             }},
        {.name = "WideCharacters",
         .width = 80,
         .rows = 25,
         .input = "\xe9\x9f\xb3\xe6\xa5\xbd.voc",
         .check =
             [](const Screen &s) {
                 EXPECT_GE(s.find("Input file:  \xe9\x9f\xb3\xe6\xa5\xbd.VOC"), 0) << s.text;
             }},
        {.name = "CombiningAccent",
         .width = 80,
         .rows = 25,
         .input = "cafe\xcc\x81.voc",
         .check =
             [](const Screen &s) {
                 EXPECT_GE(s.find("Input file:  CAFE\xcc\x81.VOC"), 0) << s.text;
             }},
        {.name = "WideNameOnItsOwnRow",
         .width = 80,
         .rows = 25,
         .input = wideName + ".voc",
         .check =
             [&](const Screen &s) {
                 // 72 cells do not fit after the 13 of the label.
                 const int label = s.find("Input file:");
                 ASSERT_GE(label, 0) << s.text;
                 EXPECT_EQ(s.at(label), "Input file:") << s.text;
                 EXPECT_EQ(s.at(label + 1), wideName + ".VOC") << s.text;
             }},
    };
    bool xterm = true;
    for (const WindowCase &c : cases) {
        {
            SCOPED_TRACE(std::string(c.name) + " in tmux");
            c.check(inTmux(c));
        }
        SCOPED_TRACE(std::string(c.name) + " in xterm.js");
        const std::optional<Screen> shown = inXterm(c);
        if (!shown) {
            xterm = false;
            continue;
        }
        c.check(*shown);
    }
    if (!xterm) GTEST_SKIP() << "xterm.js is not installed (npm ci in tests/xterm)";
}

// A stream counts one column a character, whatever cells a terminal would give it: the
// name of 34 wide characters that takes a row of its own on the screen stays on its
// label's row.
TEST_F(Window, AWideNameStaysOnItsLabelsRowOnAStream) {
    std::string wideName;
    for (int i = 0; i < 34; ++i)
        wideName += "\xe9\x9f\xb3";
    fs::copy_file(directory / "short.voc", directory / (wideName + ".voc"));
    const RunResult run = runTarnwick({wideName + ".voc", "out.voc"}, directory.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("\r\nInput file:  " + wideName + ".VOC\r\n"), std::string::npos)
        << run.output;
}

// A conversion on a pseudo-terminal of the given size and TERM; what it wrote to it.
struct TerminalRun {
    std::string output;
    int status = -1;
    long maxResidentKiB = 0;
};

TerminalRun onATerminal(const fs::path &directory, const std::vector<std::string> &arguments,
                        int width, int rows, const std::string &term = "xterm") {
    std::vector<std::string> command = {tarnwickBinary().string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    PseudoTerminal terminal(command, directory, width, rows, {"TERM=" + term});
    const std::optional<int> status = terminal.wait(Patience);
    return {terminal.output(), status.value_or(-1), terminal.maxResidentKiB()};
}

// Every terminal from the VT100 on moves the cursor forward (CUF); a VT52 has no ANSI
// sequences at all, and gets plain text, as a dumb terminal does. The program reads TERM
// for that alone: any other name gets what xterm gets.
TEST_F(Window, SequencesEveryAnsiTerminalHasAndPlainTextForTheOthers) {
    const std::vector<std::string> run = {"short.voc", "out.voc"};
    auto bytes = [&](const std::string &term) {
        fs::remove(directory / "out.voc");
        TerminalRun result = onATerminal(directory.path(), run, 80, 25, term);
        EXPECT_EQ(result.status, 0) << term;
        return result.output;
    };
    const std::string xterm = bytes("xterm");
    EXPECT_NE(xterm.find(Success), std::string::npos);
    for (const std::string term : {"vt100", "vt220", "xterm", "screen", "no-such-terminal"}) {
        const std::string shown = bytes(term);
        EXPECT_FALSE(std::regex_search(shown, std::regex("\x1b\\[[0-9;]*G"))) << term;
        EXPECT_EQ(shown, xterm) << term;
    }
    for (const std::string term : {"vt52", "dumb"}) {
        const std::string shown = bytes(term);
        EXPECT_EQ(shown.find("\x1b["), std::string::npos) << term;
        EXPECT_NE(shown.find(Success), std::string::npos) << term;
    }
    // The colours are set before the first line end, which scrolls a row in in them.
    const std::size_t colours = xterm.find("\x1b[37;40m");
    ASSERT_NE(colours, std::string::npos);
    EXPECT_LT(colours, xterm.find('\n'));
}

// A window of two rows or fewer has no text area to keep apart from its last row: no
// scrolling region, and the updates it cannot show in place are combined as in any other.
TEST_F(Window, SmallWindowsGetLittleTextAndNoEmptyScrollingRegion) {
    // The count reaches 2^24.
    writeSparseVoc(directory / "long.voc", std::uint64_t{64} << 20);
    const std::regex region("\x1b\\[([0-9]+);([0-9]+)r");
    for (const auto &[width, rows] : {std::pair{40, 1}, {40, 2}, {80, 2}, {1, 1}, {13, 25}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(rows));
        TerminalRun run = onATerminal(directory.path(), {"long.voc", "/dev/null"}, width, rows);
        EXPECT_EQ(run.status, 0);
        EXPECT_LE(run.output.size(), 64u << 10);
        for (std::sregex_iterator at(run.output.begin(), run.output.end(), region), end; at != end;
             ++at) {
            EXPECT_LT(std::stoi((*at)[1]), std::stoi((*at)[2])) << at->str(0).substr(1);
        }
    }
}

// What the program keeps of the screen does not grow with the window: a grid of a
// 3000 x 3000 window alone would take tens of MiB. At a size no terminal has, the program
// still runs.
TEST_F(Window, AHugeWindowCostsNoMoreMemoryThanASmallOne) {
    const std::vector<std::string> run = {"in.voc", "/dev/null"};
    const TerminalRun small = onATerminal(directory.path(), run, 80, 25);
    const TerminalRun huge = onATerminal(directory.path(), run, 3000, 3000);
    EXPECT_EQ(small.status, 0);
    EXPECT_EQ(huge.status, 0);
    EXPECT_LT(huge.maxResidentKiB, small.maxResidentKiB + 4096)
        << small.maxResidentKiB << " KiB in 80x25, " << huge.maxResidentKiB << " in 3000x3000";
    EXPECT_EQ(onATerminal(directory.path(), run, 46000, 46000).status, 0);
}

} // namespace
} // namespace tarnwick
