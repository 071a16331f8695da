// The real binary in a real terminal emulator (tmux, 80x25): what the screen shows.
#include "support/process.h"
#include "support/terminal_model.h"
#include "support/tmux.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tarnwick {
namespace {

using namespace testing;
using namespace std::chrono_literals;

class Terminal : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!haveProgram("tmux")) GTEST_SKIP() << "tmux is not installed";
    }
    TemporaryDirectory directory;

    std::string tarnwick(const std::string &arguments) const {
        std::string command = tarnwickBinary().string();
        command.insert(0, 1, '\'');
        return command.append("' ").append(arguments);
    }
};

std::vector<std::string> rows(const std::string &screen) {
    std::vector<std::string> result;
    std::istringstream lines(screen);
    for (std::string line; std::getline(lines, line);)
        result.push_back(line);
    return result;
}

// Plays tmux's capture with escapes into the model, to read each cell's colours.
TerminalModel colouredScreen(const TmuxPane &pane) {
    std::string captured = pane.capture(true);
    std::string bytes;
    for (char c : captured) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    TerminalModel model(80, 26);
    model.play(bytes);
    return model;
}

TEST_F(Terminal, UsageScreenIsLightGreyOnBlackAndTheCursorComesBack) {
    TmuxPane pane(tarnwick(""), directory.path());
    ASSERT_EQ(pane.waitForExit(10s), 0);
    std::vector<std::string> screen = rows(pane.capture());
    const std::vector<std::string> expected = {
        "",
        "TARNWICK converts regular VOC files to repeating VOCs for Dark Forces(TM)",
        "Written by the TARNWICK developers (tarnwick@example.org). Freeware.",
        "",
        "Usage:",
        "",
        "TARNWICK inputfile outputfile",
        "",
        "Extensions (.VOC) may be omitted.",
        "If the output file already exists, it will be overwritten.",
        "",
    };
    ASSERT_GE(screen.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(screen.begin(), screen.begin() + 11), expected);
    EXPECT_TRUE(pane.cursorVisible());
    EXPECT_EQ(pane.cursorRow(), 12);
    EXPECT_EQ(pane.cursorColumn(), 1);

    TerminalModel model = colouredScreen(pane);
    for (int row : {1, 2, 4, 9}) {
        for (int column = 1;
             column <= static_cast<int>(expected[static_cast<std::size_t>(row)].size()); ++column) {
            ASSERT_EQ(model.colours(row, column), "37;40") << "row " << row << " column " << column;
        }
    }
}

TEST_F(Terminal, ComplaintEndsWithoutAnEmptyLine) {
    TmuxPane pane(tarnwick("-h"), directory.path());
    ASSERT_EQ(pane.waitForExit(10s), 2);
    std::vector<std::string> screen = rows(pane.capture());
    EXPECT_EQ(screen[4], "You have to specify two filenames!");
    EXPECT_EQ(screen[5], "For example: TARNWICK regular.voc repeat.voc");
    EXPECT_EQ(pane.cursorRow(), 7);
    EXPECT_TRUE(pane.cursorVisible());
}

TEST_F(Terminal, FinishedConversionShowsDoneOnTheProgressRow) {
    ASSERT_EQ(runProgram({MAKE_VOC_BINARY, "tone.voc", "5000"}, directory.path()).status, 0);
    writeFile(directory / "loop.voc", "old content");
    TmuxPane pane(tarnwick("tone.voc loop.voc"), directory.path());
    ASSERT_EQ(pane.waitForExit(10s), 0);
    std::vector<std::string> screen = rows(pane.capture());
    ASSERT_GE(screen.size(), 12u);
    EXPECT_EQ(screen[4], "Input file:  TONE.VOC");
    EXPECT_EQ(screen[5], "Output file: LOOP.VOC");
    EXPECT_EQ(screen[7], "The output file already exists; it will be overwritten");
    EXPECT_EQ(screen[9], "Progress, please wait... Done");
    EXPECT_EQ(screen[10], "Conversion successful");
    EXPECT_EQ(pane.cursorRow(), 13);
    EXPECT_TRUE(pane.cursorVisible());
}

TEST_F(Terminal, FailedConversionReportsOnTheProgressRow) {
    writeFile(directory / "bad.voc", std::string(300, 'x'));
    TmuxPane pane(tarnwick("bad.voc out.voc"), directory.path());
    ASSERT_EQ(pane.waitForExit(10s), 1);
    std::vector<std::string> screen = rows(pane.capture());
    EXPECT_EQ(screen[7], "Progress, please wait...Invalid file or file does not exist");
    EXPECT_EQ(pane.cursorRow(), 10);
    EXPECT_TRUE(pane.cursorVisible());
}

} // namespace
} // namespace tarnwick
