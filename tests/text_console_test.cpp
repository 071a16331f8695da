// The text console: the fit rule, stream bytes, and what a terminal shows in screen mode.
#include "console/text_console.h"

#include "console/number_format.h"
#include "support/messages.h"
#include "support/string_sink.h"
#include "support/terminal_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <variant>

namespace tarnwick {
namespace {

using testing::BytesWritten;
using testing::ProgressColumn;
using testing::ProgressLabel;
using testing::ProgressStep;
using testing::StringSink;
using testing::Success;
using testing::TerminalModel;
using namespace std::chrono_literals;

// Settings for output to a file or pipe: 80 columns for the fit rule, and `terminal` left at its
// default. Tests that need another width or a terminal change the copy they get back.
TextConsole::Settings stream() {
    return {TextConsole::Mode::Stream, 80, 0ns};
}
// An interval of 0ns has updates drawn as they come; an hour, which some tests pass, holds redraws
// back for as long as a test runs. The number of rows stays at its default, so a test about the
// last row has to set it itself.
TextConsole::Settings screen(int width = 80, std::chrono::nanoseconds interval = 0ns) {
    return {TextConsole::Mode::Screen, width, interval};
}

// --- Stream mode --------------------------------------------------------------------

struct FitCase {
    const char *name;
    std::size_t before; // characters already on the line
    std::size_t item;   // length of the next item
    bool newLine;       // whether the fit rule ends the line first
};

class StreamFitRule : public ::testing::TestWithParam<FitCase> {};

TEST_P(StreamFitRule, EndsTheLineOnlyWhenTheItemDoesNotFit) {
    const FitCase &c = GetParam();
    StringSink sink;
    TextConsole console(sink, stream());
    std::string before(c.before, 'a');
    std::string item(c.item, 'b');
    // With nothing before it, the item has to be the console's first write, at column 1.
    if (!before.empty()) console.writeText(before);
    console.writeText(item);
    EXPECT_EQ(sink.bytes(), before + (c.newLine ? "\r\n" : "") + item);
    // The column is where the next character would go, and a stream does not wrap it at the width:
    // 24 + 56 characters give 81, and a 100-character item at the start of a line gives 101.
    EXPECT_EQ(console.column(), static_cast<int>((c.newLine ? 0 : c.before) + c.item + 1));
}

// The cases sit on both sides of the two limits: 80 columns, and 256 characters, from which an
// item breaks after even one character. "PastTheWidth" starts from a line already 100 characters
// long, where not even a single character fits.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamFitRule,
    ::testing::Values(FitCase{"FitsAfterLabel", 24, 35, false},
                      FitCase{"TooLongAfterLabel", 24, 60, true},
                      FitCase{"FillsTheRestExactly", 24, 56, false},
                      FitCase{"OneTooMany", 24, 57, true},
                      FitCase{"LongItemAtLineStartIsWrittenWhole", 0, 100, false},
                      FitCase{"VeryLongItemAtLineStart", 0, 300, false},
                      FitCase{"VeryLongItemBreaks", 1, 256, true},
                      FitCase{"EmptyItem", 79, 0, false}, FitCase{"PastTheWidth", 100, 1, true}),
    [](const auto &info) { return info.param.name; });

// To a file, line ends become CR LF and the columns are counted; to a terminal in stream
// mode (TERM=dumb), no control character gets through.
TEST(StreamMode, WritesLineEndsAsCrLfAndCountsColumnsAndToATerminalNoControlCharacter) {
    // `column` is the 1-based column after the text. Tab stops are 8 columns apart: "ab" ends at
    // column 3, the tab goes on to 9, and "c" makes it 10. Vertical tab and form feed pass
    // unchanged but start the count again at 1. To a terminal each control character becomes one
    // "?", and so does the two-byte C2 9B; its literal is split because the "2" after it would
    // otherwise be read as part of the hex escape.
    struct Case {
        bool toATerminal;
        const char *text;
        const char *bytes;
        int column;
    } cases[] = {
        {false, "ab\tc", "ab\tc", 10},
        {false, "\t", "\t", 9},
        {false, "1234567\tx", "1234567\tx", 10},
        {false, "12345678\t", "12345678\t", 17},
        {false, "abc\rde", "abc\r\nde", 3},
        {false, "abc\nde", "abc\r\nde", 3},
        {false, "ab\vc", "ab\vc", 2},
        {false, "ab\fcd", "ab\fcd", 3},
        {false, "\xc3\xa4x", "\xc3\xa4x", 3},
        {true, "a\x1b]2;T\ab", "a?]2;T?b", 9},
        {true, "ab\tc", "ab?c", 5},
        {true, "x\r\ny", "x??y", 5},
        {true,
         "\xc2\x9b"
         "2J",
         "?2J", 4},
        {true, "\xff\x7f", "??", 3},
        {true, "\xc3\xa4x", "\xc3\xa4x", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.toATerminal ? "to a terminal" : "to a file");
        StringSink sink;
        TextConsole::Settings settings = stream();
        // This flag alone separates the two groups of cases; the mode is Stream in both.
        settings.terminal = c.toATerminal;
        TextConsole console(sink, settings);
        console.writeText(c.text);
        EXPECT_EQ(sink.bytes(), c.bytes) << c.text;
        EXPECT_EQ(console.column(), c.column) << c.text;
    }
}

// A tab must count as the columns it spans, not as one character. Counted as one, "ab\t" would
// leave 77 columns, and the 73 characters in the second half would wrongly stay on the line.
TEST(StreamMode, ColumnCountAfterTabDecidesTheFitRule) {
    StringSink sink;
    TextConsole console(sink, stream());
    console.writeText("ab\t");               // column 9: 72 cells left
    console.writeText(std::string(72, 'x')); // fits
    console.writeLine("");
    console.writeText("ab\t");
    console.writeText(std::string(73, 'y')); // does not
    EXPECT_EQ(sink.bytes(), "ab\t" + std::string(72, 'x') + "\r\nab\t\r\n" + std::string(73, 'y'));
}

// The label is followed directly by the number, whose own text is " 27 " with a blank on each
// side. The move to column 26 leaves no trace: on a screen it would skip one more cell.
TEST(StreamMode, ColoursAndColumnMovesSendNothing) {
    StringSink sink;
    TextConsole console(sink, stream());
    console.setColors(7, 0);
    console.writeText(ProgressLabel);
    console.moveToColumn(ProgressColumn);
    console.writeNumber(27);
    console.finish();
    EXPECT_EQ(sink.bytes(), "Progress, please wait... 27 ");
}

// The label takes 24 columns and each of the first three updates 4 + 13, which makes 75. " 108 "
// then fills the line to exactly 80, so the number stays and "bytes written" is the item that
// breaks. Number and text are separate items, so a break can fall between them.
TEST(StreamMode, ProgressUpdatesFollowEachOtherWithFitRuleBreaks) {
    StringSink sink;
    TextConsole console(sink, stream());
    console.writeText(ProgressLabel);
    for (float count : {27.0f, 54.0f, 81.0f, 108.0f}) {
        console.moveToColumn(ProgressColumn);
        console.writeNumber(count);
        console.writeText(BytesWritten);
    }
    EXPECT_EQ(sink.bytes(), "Progress, please wait... 27 bytes written 54 bytes written 81 bytes "
                            "written 108 \r\nbytes written");
}

// 13 + 67 characters fill the 80 columns exactly. The line end that follows must be the only one:
// a break made as soon as the line is full would add an empty line.
TEST(StreamMode, LongItemAfterLabelFillingTheRowLeavesNoEmptyLine) {
    StringSink sink;
    TextConsole console(sink, stream());
    console.writeText("Input file:  ");
    console.writeLine(std::string(67, 'N'));
    console.writeLine("next");
    EXPECT_EQ(sink.bytes(), "Input file:  " + std::string(67, 'N') + "\r\nnext\r\n");
}

// --- A run of counts ---------------------------------------------------------------------

// writeCounts is defined as the calls one by one: the same bytes in stream mode, the same
// screen in screen mode, for runs that start anywhere, cross into exponent form, come in
// blocks, and are cut off by a failure message. A test for each width, so that they run
// side by side.
class WriteCounts : public ::testing::TestWithParam<int> {};

TEST_P(WriteCounts, IsTheSameAsTheCallsOneByOne) {
    const int width = GetParam();
    // A fixed seed makes a failure repeatable, and adding the width gives each width its own runs.
    std::mt19937 random(20261224 + static_cast<unsigned>(width));
    // Multiples of 27, as the counts of a conversion are. 9,999,990 is the last one written with
    // plain digits and 10,000,017 the first in exponent form, so runs from the lower starts can
    // cross the change of form, where the text grows from 7 to 12 characters.
    const std::uint32_t starts[] = {27, 27 * 300, 9'999'990, 10'000'017, 16'700'000 / 27 * 27};
    for (int rows : {0, 5, 25}) {
        for (TextConsole::Mode mode : {TextConsole::Mode::Stream, TextConsole::Mode::Screen}) {
            // Stream mode is compared once, in the width 80 instance with rows 0; the other
            // combinations are for the screen.
            if (mode == TextConsole::Mode::Stream && (width != 80 || rows != 0)) continue;
            for (int round = 0; round < 40; ++round) {
                const std::uint32_t first =
                    starts[std::uniform_int_distribution<std::size_t>(0, 4)(random)] +
                    27 * std::uniform_int_distribution<std::uint32_t>(0, 50)(random);
                const int blocks = std::uniform_int_distribution(1, 4)(random);
                std::vector<std::uint32_t> ends;
                // One step before `first`, so that a block of zero steps ends before it begins, as
                // an empty block does. With `first` = 27 this is 0, which an unsigned count still
                // holds.
                std::uint32_t end = first - 27;
                for (int b = 0; b < blocks; ++b) {
                    end += 27 * std::uniform_int_distribution<std::uint32_t>(0, 700)(random);
                    // 16,777,206 is 27 x 621,378, the last multiple of 27 below 2^24. Up to 2^24 a
                    // float holds every whole number exactly, which the conversion to float in the
                    // one-by-one calls relies on.
                    ends.push_back(std::min<std::uint32_t>(end, 16'777'206));
                }
                const bool fails = std::uniform_int_distribution(0, 1)(random) == 1;
                // The screen after each flush, and at the end.
                const int height = rows == 0 ? 25 : rows;
                // Plays all the bytes so far into a fresh terminal. The cursor's place is added to
                // the text because two screens can look alike and still differ in where the next
                // write would land.
                auto screenOf = [&](const std::string &bytes) {
                    TerminalModel terminal(width, height);
                    terminal.play(bytes);
                    EXPECT_TRUE(terminal.errors().empty());
                    return terminal.screen() + "cursor " + std::to_string(terminal.cursorRow()) +
                           "," + std::to_string(terminal.cursorColumn());
                };
                // Makes the same conversation with either console; `run` only chooses between
                // writeCounts and the three calls for each count. Both paths flush at the same
                // points, so the screens collected after each block can be compared pair by pair.
                auto script = [&](TextConsole &console, const StringSink &sink, bool run,
                                  std::vector<std::string> &screens) {
                    console.setColors(7, 0);
                    console.writeText(ProgressLabel);
                    std::uint32_t from = first;
                    for (std::uint32_t to : ends) {
                        if (run) {
                            // A block of zero steps is skipped here, where the loop of the other
                            // path simply does not run, so writeCounts is not asked for an empty
                            // run.
                            if (from <= to)
                                console.writeCounts(from, ProgressStep, to, ProgressColumn,
                                                    BytesWritten);
                        } else {
                            for (std::uint32_t n = from; n <= to; n += ProgressStep) {
                                console.moveToColumn(ProgressColumn);
                                console.writeNumber(static_cast<float>(n));
                                console.writeText(BytesWritten);
                            }
                        }
                        // The next block starts one step after this one's end. After an empty
                        // block `to` + 27 is `from` again, so nothing is skipped or repeated.
                        from = std::max(from, to + ProgressStep);
                        console.flush();
                        if (mode == TextConsole::Mode::Screen)
                            screens.push_back(screenOf(sink.bytes()));
                    }
                    // The failure message follows the last count without a column move, so the
                    // place where the run left the cursor matters. "Done" goes back to the
                    // progress column, and its trailing blanks cover the count where the row has
                    // room for it.
                    if (fails) {
                        console.writeLine("Invalid file or file does not exist");
                    } else {
                        console.moveToColumn(ProgressColumn);
                        console.writeLine("Done                                        ");
                    }
                    console.writeLine("");
                };
                TextConsole::Settings settings{mode, width, 0ns, rows};
                StringSink oneByOne, asRun;
                int columns[2];
                std::vector<std::string> screens[2];
                {
                    // The console lives in its own scope because its destructor still writes, for
                    // example to show the cursor again. The comparisons below then see the
                    // complete bytes, while the column has to be read before the console is gone.
                    TextConsole console(oneByOne, settings);
                    script(console, oneByOne, false, screens[0]);
                    columns[0] = console.column();
                }
                {
                    TextConsole console(asRun, settings);
                    script(console, asRun, true, screens[1]);
                    columns[1] = console.column();
                }
                SCOPED_TRACE("width " + std::to_string(width) + ", rows " + std::to_string(rows) +
                             ", round " + std::to_string(round));
                EXPECT_EQ(columns[1], columns[0]);
                // A stream must match byte for byte. On a screen a run may reach the same picture
                // with other bytes, so there only the pictures and cursor positions are compared,
                // after each flush and at the end.
                if (mode == TextConsole::Mode::Stream) {
                    ASSERT_EQ(asRun.bytes(), oneByOne.bytes());
                } else {
                    ASSERT_EQ(screens[1], screens[0]);
                    ASSERT_EQ(screenOf(asRun.bytes()), screenOf(oneByOne.bytes()));
                }
            }
        }
    }
}

// An update in exponent form ends at column 25 + 14 + 13 = 52, so width 52 is filled exactly and
// at 50 "bytes written" breaks to the next row. At 40 it breaks even after " 27 ". At 13 the label
// itself wraps, and the progress column lies beyond the right edge.
INSTANTIATE_TEST_SUITE_P(Widths, WriteCounts, ::testing::Values(80, 52, 50, 40, 13),
                         [](const auto &info) { return "Width" + std::to_string(info.param); });

// --- Screen mode: the bytes -----------------------------------------------------------

TEST(ScreenMode, HidesCursorSetsColoursMovesAndRestores) {
    StringSink sink;
    {
        // The inner scope ends the console without a call to finish(), so the closing colour reset
        // and cursor show in the expected bytes come from its destructor.
        TextConsole console(sink, screen());
        console.setColors(7, 0);
        console.writeText("ab");
        // After "ab" the cursor is in column 3, so the move to 5 becomes two steps forward.
        console.moveToColumn(5);
        console.writeText("c");
        console.writeLine("");
        // Colours are numbered in the PC text mode order, where 1 is blue; SGR counts blue as 4,
        // hence 44. Bright white, 15, becomes 97.
        console.setColors(15, 1);
        console.writeText("d");
    }
    // Within a row the cursor moves only forward (CUF) or back to the start (CR).
    EXPECT_EQ(sink.bytes(), "\x1b[?25l\x1b[37;40mab\x1b[2Cc\r\n\x1b[97;44md\x1b[0m\x1b[?25h");
}

// The cursor is hidden with the first output and not on construction, so the destructor of an
// unused console has nothing to restore.
TEST(ScreenMode, WritesNothingForARunThatWritesNothing) {
    StringSink sink;
    { TextConsole console(sink, screen()); }
    EXPECT_EQ(sink.bytes(), "");
}

// Controls and bytes that are no UTF-8 show as "?", one cell each; a wide character takes
// two cells, as itself.
TEST(ScreenMode, ShowsControlCharactersAsOneCellEach) {
    StringSink sink;
    TextConsole console(sink, screen());
    console.writeText("a\tb\x1b[2Jc\xff\xe4\xb8\xad\xc3\xa4");
    console.finish();
    TerminalModel terminal(80, 5);
    terminal.play(sink.bytes());
    EXPECT_EQ(terminal.row(0), "a?b?[2Jc?\xe4\xb8\xad\xc3\xa4");
    // Twelve cells are used: "a?b?[2Jc?" takes nine, the wide character two and the last letter
    // one. The escape byte turns into "?" and the rest of its sequence stays as plain text, so
    // nothing is erased.
    EXPECT_EQ(console.column(), 13);
    EXPECT_EQ(terminal.cursorColumn(), 13);
}

// Only well-formed UTF-8 is a character: every byte of an ill-formed sequence is one
// character of its own, "?" on the screen, its byte unchanged in a redirected stream.
TEST(BothModes, IllFormedUtf8IsOneCharacterPerByte) {
    // `characters` counts each byte of an ill-formed sequence: "a", the three bytes ED A0 80 and
    // "z" make 5, which leaves the column at 6. The last two well-formed cases are the neighbours
    // of the forbidden ranges, and there the whole sequence counts as one.
    struct Case {
        const char *name;
        std::string text;
        const char *shown;
        int characters;
    } cases[] = {
        {"Surrogate", "a\xed\xa0\x80z", "a???z", 5},
        {"AboveU10FFFF", "a\xf4\xb4\xb4\xb4z", "a????z", 6},
        {"OverlongThreeBytes", "a\xe0\x80\x80z", "a???z", 5},
        {"OverlongTwoBytes", "a\xc1\xbfz", "a??z", 4},
        {"OverlongFourBytes", "a\xf0\x8f\xbf\xbfz", "a????z", 6},
        {"CutShort", "a\xe4\xb8z", "a??z", 4},
        {"HighestCodePoint", "a\xf4\x8f\xbf\xbfz", "a\xf4\x8f\xbf\xbfz", 3},
        {"LastBeforeSurrogates", "a\xed\x9f\xbfz", "a\xed\x9f\xbfz", 3},
    };
    for (const Case &c : cases) {
        StringSink screenBytes;
        TextConsole onScreen(screenBytes, screen());
        onScreen.writeText(c.text);
        onScreen.finish();
        TerminalModel terminal(80, 5);
        terminal.play(screenBytes.bytes());
        EXPECT_EQ(terminal.row(0), c.shown) << c.name;
        EXPECT_EQ(onScreen.column(), c.characters + 1) << c.name;

        StringSink streamBytes;
        TextConsole inStream(streamBytes, stream());
        inStream.writeText(c.text);
        // The stream passes the bytes through and applies the rule only to its count, so the
        // column agrees with the screen's although the bytes differ.
        EXPECT_EQ(streamBytes.bytes(), c.text) << c.name;
        EXPECT_EQ(inStream.column(), c.characters + 1) << c.name;
    }
}

// On the screen a wide character takes two cells and a combining mark none, for the cursor,
// wrapping and the fit rule; a wide character that would start in the last column goes to
// the next row. A stream counts one column a character.
TEST(BothModes, WideAndCombiningCharactersTakeTheCellsATerminalGivesThem) {
    const std::string wide = "\xe9\x9f\xb3"; // 音
    const std::string accent = "\xcc\x81";   // a combining acute accent
    // In "FitRuleCountsCells" three wide characters need 6 cells and only 5 of 10 are left, so the
    // screen starts a new row and ends at column 7. The stream counts them as 3 characters, keeps
    // them on the line and ends at 5 + 3 + 1 = 9. A column of 11 means that the row is full and
    // the wrap still pending.
    struct Case {
        const char *name;
        std::vector<std::string> texts; // written one after the other in a 10-column window
        std::string screen;
        int screenColumn;
        int streamColumn;
    } cases[] = {
        {"WideInTheLastColumnGoesToTheNextRow",
         {"abcdefghi" + wide},
         "abcdefghi\n" + wide + "\n",
         3,
         11},
        {"WideFillsTheRow", {"abcdefgh" + wide}, "abcdefgh" + wide + "\n", 11, 10},
        {"FitRuleCountsCells",
         {"abcde", wide + wide + wide},
         "abcde\n" + wide + wide + wide + "\n",
         7,
         9},
        {"CombiningMarkJoinsTheCellBefore", {"cafe" + accent + "!"}, "cafe" + accent + "!\n", 6, 7},
        {"CombiningMarkAfterAWideCharacter", {wide + accent + "x"}, wide + accent + "x\n", 4, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StringSink screenBytes;
        TextConsole onScreen(screenBytes, screen(10));
        StringSink streamBytes;
        TextConsole::Settings settings = stream();
        settings.width = 10;
        TextConsole inStream(streamBytes, settings);
        for (const std::string &text : c.texts) {
            onScreen.writeText(text);
            inStream.writeText(text);
        }
        EXPECT_EQ(onScreen.column(), c.screenColumn);
        onScreen.finish();
        TerminalModel terminal(10, 5);
        terminal.play(screenBytes.bytes());
        EXPECT_TRUE(terminal.errors().empty());
        EXPECT_EQ(terminal.screen(), c.screen);
        EXPECT_EQ(terminal.cursorColumn(), c.screenColumn);
        EXPECT_EQ(inStream.column(), c.streamColumn);
    }
}

// --- Screen mode: what the terminal shows ------------------------------------------------

// One console operation, for scripted and random sequences.
struct Text {
    std::string text;
};
struct Line {
    std::string text;
};
struct Number {
    float value;
};
// The column is 1-based and may lie beyond the width; it then counts as the last column.
struct Move {
    int column;
};
using Operation = std::variant<Text, Line, Number, Move>;

// The last branch takes whatever is not one of the three types before it, which today is Move. A
// new operation needs a branch of its own, or it ends there and fails to compile unless it has a
// `column`.
void apply(TextConsole &console, const Operation &op) {
    std::visit(
        [&](const auto &o) {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, Text>)
                console.writeText(o.text);
            else if constexpr (std::is_same_v<T, Line>)
                console.writeLine(o.text);
            else if constexpr (std::is_same_v<T, Number>)
                console.writeNumber(o.value);
            else
                console.moveToColumn(o.column);
        },
        op);
}

// `bytes` is the length of the output, for comparing how much two ways of drawing cost.
// `consoleColumn` is the console's own idea of the cursor, to be held against the model's.
struct Played {
    TerminalModel terminal;
    std::size_t bytes;
    int consoleColumn;
};

// Runs the operations on a screen-mode console and plays the result into a model of the same
// width. `rows` sizes the model only: the console is not told it, so these tests see the
// terminal's ordinary scrolling and not the free last row.
Played play(const std::vector<Operation> &ops, int width, std::chrono::nanoseconds interval,
            int rows = 25) {
    StringSink sink;
    TextConsole console(sink, screen(width, interval));
    console.setColors(7, 0);
    for (const Operation &op : ops)
        apply(console, op);
    int column = console.column();
    // The terminal model needs all the output, and with a long interval some of it may still be
    // held back until here.
    console.finish();
    TerminalModel terminal(width, rows);
    terminal.play(sink.bytes());
    return {terminal, sink.bytes().size(), column};
}

// The label ends in column 24 and the move goes to 26, so column 25 is passed over. Writing a
// blank there would look the same in the row's text, and only the colours tell the two apart. The
// model counts rows from 0 and columns from 1.
TEST(ScreenMode, ColumnMoveLeavesThePassedCellUntouched) {
    Played p = play({Text{ProgressLabel}, Move{ProgressColumn}, Text{"X"}}, 80, 0ns);
    EXPECT_EQ(p.terminal.row(0), "Progress, please wait... X");
    EXPECT_EQ(p.terminal.colours(0, 25), "");      // never written
    EXPECT_EQ(p.terminal.colours(0, 26), "37;40"); // light grey on black
    EXPECT_TRUE(p.terminal.cursorVisible());
    EXPECT_TRUE(p.terminal.errors().empty());
}

TEST(ScreenMode, WritingLeftOfTextOverwritesOnlyTheNewCells) {
    Played p = play({Text{"abcdefgh"}, Move{3}, Text{"XY"}}, 80, 0ns);
    EXPECT_EQ(p.terminal.row(0), "abXYefgh");
    EXPECT_EQ(p.consoleColumn, 5);
    EXPECT_EQ(p.terminal.cursorColumn(), 5);
}

// After the 80th character the cursor stays on the full row, and the wrap comes only with the next
// character. So a line end there goes down one row and not two, and a move to column 3 still
// changes the full row.
TEST(ScreenMode, FitRuleAndDeferredWrap) {
    struct Case {
        const char *name;
        std::vector<Operation> ops;
        std::string screen;
    } cases[] = {
        {"ShortItemFits",
         {Text{std::string(24, 'a')}, Text{std::string(35, 'b')}},
         std::string(24, 'a') + std::string(35, 'b') + "\n"},
        {"LongItemStartsNewRow",
         {Text{std::string(24, 'a')}, Text{std::string(60, 'b')}},
         std::string(24, 'a') + "\n" + std::string(60, 'b') + "\n"},
        {"LongItemContinuesOnNextRow",
         {Text{std::string(100, 'c')}},
         std::string(80, 'c') + "\n" + std::string(20, 'c') + "\n"},
        {"ExactFillThenLineEndLeavesNoEmptyRow",
         {Text{"Input file:  "}, Line{std::string(67, 'N')}, Line{"next"}},
         "Input file:  " + std::string(67, 'N') + "\nnext\n"},
        {"ExactFillThenTextWraps",
         {Text{std::string(80, 'd')}, Text{"e"}},
         std::string(80, 'd') + "\ne\n"},
        {"ColumnMoveFromPendingWrap",
         {Text{std::string(80, 'f')}, Move{3}, Text{"G"}},
         "ffGfffff" + std::string(72, 'f') + "\n"},
    };
    for (const Case &c : cases) {
        Played p = play(c.ops, 80, 0ns);
        EXPECT_EQ(p.terminal.screen(), c.screen) << c.name;
        EXPECT_EQ(p.terminal.cursorColumn(), p.consoleColumn) << c.name;
        EXPECT_TRUE(p.terminal.errors().empty()) << c.name;
    }
}

// After twelve line ends the cursor stands on an empty row, which is the fifth, so only the last
// four lines are still visible.
TEST(ScreenMode, ScrollsAtTheBottom) {
    std::vector<Operation> ops;
    for (int i = 1; i <= 12; ++i)
        ops.push_back(Line{"line " + std::to_string(i)});
    Played p = play(ops, 80, 0ns, 5);
    EXPECT_EQ(p.terminal.screen(), "line 9\nline 10\nline 11\nline 12\n");
}

// The screen has R rows; line ends scroll rows 1 to R - 1 only. Output begins where the
// cursor was, or, from row R, on row R - 1 after the rows above scroll up one.
TEST(ScreenMode, KeepsTheLastRowFreeWhereverItStarts) {
    for (int rows : {25, 10}) {
        for (int start : {rows - 1, rows / 2, 1, 0}) {
            for (int lines : {3, 30}) {
                SCOPED_TRACE(std::to_string(rows) + " rows, from row " + std::to_string(start) +
                             ", " + std::to_string(lines) + " lines");
                TerminalModel terminal(40, rows);
                // Each old line ends with a line end, so the cursor stands on row `start`, below
                // the line "old " with number `start` - 1.
                for (int k = 0; k < start; ++k)
                    terminal.play("old " + std::to_string(k) + "\r\n");
                StringSink sink;
                TextConsole::Settings settings = screen(40);
                settings.rows = rows;
                {
                    TextConsole console(sink, settings);
                    console.setColors(7, 0);
                    for (int k = 1; k <= lines; ++k)
                        console.writeLine("line " + std::to_string(k));
                }
                terminal.play(sink.bytes());
                EXPECT_TRUE(terminal.errors().empty());
                EXPECT_EQ(terminal.row(rows - 1), "");
                // A scrolling region left in force would keep the shell's later output off the
                // last row, so it has to be gone along with the console.
                EXPECT_TRUE(terminal.fullScrollingRegion());
                EXPECT_TRUE(terminal.cursorVisible());
                // From row R the output begins on row R - 1; three lines from there scroll
                // the rows above up with them.
                const int first = std::min({start, rows - 2, rows - 2 - 3});
                if (lines == 3) {
                    EXPECT_EQ(terminal.row(first), "line 1");
                    if (first > 0) {
                        // The newest old line must still stand directly above the output:
                        // scrolling may push old rows up but must neither overwrite one nor leave
                        // a gap.
                        EXPECT_EQ(terminal.row(first - 1), "old " + std::to_string(start - 1));
                    }
                    EXPECT_EQ(terminal.cursorRow(), first + 3);
                } else {
                    EXPECT_EQ(terminal.row(rows - 3), "line 30");
                    EXPECT_EQ(terminal.cursorRow(), rows - 2);
                }
            }
        }
    }
}

// Ctrl-Z and fg between the last count and "Done": the shell wrote its own rows meanwhile,
// so the console sets the terminal up again and draws the rows it ended since, none lost.
TEST(ScreenMode, NothingWrittenWhileTheShellHadTheTerminalIsLost) {
    StringSink sink;
    bool resumed = false;
    // With an hour between redraws the count reaches the screen through the flush below and not
    // because time has passed.
    TextConsole::Settings settings = screen(80, std::chrono::hours(1));
    settings.rows = 25;
    // Reports the resumption once and clears the flag, as one return from the background is one
    // piece of news. Were it reported again, the console would have reason to set up the terminal
    // a second time.
    settings.news = [&] {
        const bool now = resumed;
        resumed = false;
        return TerminalNews{.resumed = now, .size = std::nullopt};
    };
    std::string shell;
    {
        TextConsole console(sink, settings);
        console.setColors(7, 0);
        console.writeText(ProgressLabel);
        console.writeCounts(27, ProgressStep, 2700, ProgressColumn, BytesWritten);
        console.flush();
        // Stopped here; the shell writes "[1]+ Stopped" and, after fg, the job's command.
        shell = sink.bytes();
        // Set only after the bytes so far were copied to `shell`, so that everything the console
        // sends in answer to the news falls into `program`.
        resumed = true;
        console.moveToColumn(ProgressColumn);
        console.writeLine("Done                                        ");
        console.writeLine(Success);
        console.writeLine("");
    }
    // The sink holds one unbroken stream. Cutting it where the program was stopped lets the
    // shell's rows be played in between, as the terminal would have received them.
    const std::string program = sink.bytes().substr(shell.size());
    TerminalModel terminal(80, 25);
    terminal.play(shell + "\r\n[1]+  Stopped\r\n$ fg\r\ntarnwick in.voc out.voc\r\n" + program);
    EXPECT_TRUE(terminal.errors().empty());
    // The label appears twice: the old row stays above the shell's text, and the row still in
    // progress is drawn again as a whole, although its label was written before the stop.
    EXPECT_EQ(terminal.screen(), "Progress, please wait...  2700 bytes written\n"
                                 "[1]+  Stopped\n"
                                 "$ fg\n"
                                 "tarnwick in.voc out.voc\n"
                                 "Progress, please wait... Done\n"
                                 "Conversion successful\n");
    EXPECT_TRUE(terminal.cursorVisible());
}

// The screen as the layout rules give it, built straight from the operations: every
// character lands in the cell at the cursor, with the fit rule and the deferred wrap.
TerminalModel expectedScreen(const std::vector<Operation> &ops, int width, int rows) {
    std::string bytes;
    int column = 1;
    auto lineEnd = [&] {
        bytes += "\r\n";
        column = 1;
    };
    auto item = [&](const std::string &text) {
        // `width` - (`column` - 1) is the number of cells left: 56 at column 25 of 80. On a full
        // row it is 0, so an empty item does not break and a longer one does.
        if ((text.size() >= 256 || static_cast<int>(text.size()) > width - (column - 1)) &&
            column != 1)
            lineEnd();
        for (char c : text) {
            // The check comes before the character and not after it, so a row that was just filled
            // gets its line end only once more text follows.
            if (column > width) lineEnd();
            bytes += c;
            ++column;
        }
    };
    for (const Operation &op : ops) {
        if (auto *t = std::get_if<Text>(&op)) item(t->text);
        if (auto *l = std::get_if<Line>(&op)) {
            item(l->text);
            lineEnd();
        }
        if (auto *n = std::get_if<Number>(&op)) item(formatNumber(n->value));
        if (auto *m = std::get_if<Move>(&op)) {
            // The carriage return works from a full row too and stays on it. Column 1 needs no
            // step forward, and must not send one: a count of 0 would still move the cursor by
            // one.
            column = std::clamp(m->column, 1, width);
            bytes += "\r";
            if (column > 1) bytes += "\x1b[" + std::to_string(column - 1) + "C";
        }
    }
    TerminalModel terminal(width, rows);
    terminal.play(bytes);
    return terminal;
}

TEST(ScreenMode, CoalescedRedrawsLeaveTheSameScreenAsDrawingEveryUpdate) {
    std::vector<Operation> ops = {Text{ProgressLabel}};
    // The last two counts differ in length: 10,000,071 shows as 1.000007E+07 and 10,000,098 as
    // 1.00001E+07, with its last zero dropped. The first ends in column 52 and the second in 51,
    // so a redraw that kept only the latest text would lose the letter that stays in column 52.
    for (float count : {27.0f, 54.0f, 9'999'990.0f, 10'000'017.0f, 10'000'071.0f, 10'000'098.0f}) {
        ops.push_back(Move{ProgressColumn});
        ops.push_back(Number{count});
        ops.push_back(Text{BytesWritten});
    }
    Played every = play(ops, 80, 0ns);
    Played coalesced = play(ops, 80, std::chrono::hours(1));
    // The shorter exponent-form update leaves the last letter of the longer one standing.
    EXPECT_EQ(every.terminal.row(0), "Progress, please wait...  1.00001E+07 bytes writtenn");
    EXPECT_EQ(coalesced.terminal.screen(), every.terminal.screen());
    // Guards against an interval that has no effect: the screens would then agree without any
    // redraw having been saved.
    EXPECT_LT(coalesced.bytes, every.bytes);
}

TEST(ScreenMode, RandomSequencesShowWhatTheLayoutRulesGive) {
    std::mt19937 random(20261223);
    for (int width : {80, 40, 13}) {
        for (int round = 0; round < 200; ++round) {
            std::vector<Operation> ops;
            int count = std::uniform_int_distribution(1, 30)(random);
            for (int i = 0; i < count; ++i) {
                int kind = std::uniform_int_distribution(0, 9)(random);
                // Kind 0 goes up to 300 characters, to pass the 256 limit and fill several rows;
                // the others stay short so that many items share a row. Zero is included for empty
                // items.
                int length = std::uniform_int_distribution(0, kind == 0 ? 300 : 30)(random);
                std::string text;
                for (int j = 0; j < length; ++j)
                    text += static_cast<char>('a' + (i + j) % 26);
                if (kind <= 4)
                    ops.push_back(Text{text});
                else if (kind <= 6)
                    ops.push_back(Line{text});
                else if (kind == 7)
                    ops.push_back(Number{
                        static_cast<float>(std::uniform_int_distribution(0, 20'000'000)(random))});
                else
                    ops.push_back(Move{std::uniform_int_distribution(1, width + 5)(random)});
            }
            // The height must be the 25 that play() takes by default, or the two models would
            // scroll at different points.
            TerminalModel expected = expectedScreen(ops, width, 25);
            for (auto interval :
                 {std::chrono::nanoseconds(0), std::chrono::nanoseconds(std::chrono::hours(1))}) {
                // The same operations run with and without held-back redraws and must both match
                // the one reference. The console's own column is checked too, since a wrong count
                // there would misplace later output even if this screen looks right.
                Played p = play(ops, width, interval);
                ASSERT_EQ(p.terminal.screen(), expected.screen())
                    << "width " << width << " round " << round;
                ASSERT_EQ(p.terminal.cursorColumn(), expected.cursorColumn());
                ASSERT_EQ(p.consoleColumn, expected.cursorColumn());
                ASSERT_TRUE(p.terminal.errors().empty());
            }
        }
    }
}

} // namespace
} // namespace tarnwick
