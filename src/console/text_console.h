// The text console: every message of the program, on a terminal screen or a plain stream.
#pragma once

#include "console/output_buffer.h"
#include "console/output_sink.h"
#include "console/text_area.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// Stream mode lays text out for this many columns, whatever the window.
inline constexpr int StreamWidth = 80;
// The longest time written text waits in the console before it goes out: what a reader
// would call immediate, and long enough that a screen's rewrites of the same cells go out
// as one.
inline constexpr std::chrono::milliseconds HandOnInterval{33};

// The control sequences the console sends a screen that it names more than once.
namespace screen_sequence {

// A CAN: ends any control sequence cut off midway.
inline constexpr std::string_view Cancel = "\x18";
inline constexpr std::string_view HideCursor = "\x1b[?25l";
inline constexpr std::string_view ResetAndShowCursor = "\x1b[0m\x1b[?25h";
// The scrolling region back to the whole screen; setting it moves the cursor, so it is
// saved (ESC 7) and restored (ESC 8) around that.
inline constexpr std::string_view WholeScreenScrolls = "\0337\x1b[r\0338";

// Sequences joined into one, when the program is compiled.
template <const std::string_view &...Parts> struct Joined {
    static constexpr std::array<char, (Parts.size() + ...)> bytes = [] {
        std::array<char, (Parts.size() + ...)> joined{};
        auto next = joined.begin();
        ((next = std::copy(Parts.begin(), Parts.end(), next)), ...);
        return joined;
    }();
    static constexpr std::string_view text{bytes.data(), bytes.size()};
};

} // namespace screen_sequence

// A screen's size in cells.
struct ScreenSize {
    int width = 80;
    int rows = 0; // 0 when unknown
};

// What may have changed in the terminal since the console last asked.
struct TerminalNews {
    // The program was stopped and continued (Ctrl-Z and fg): the terminal was the shell's
    // meanwhile, and shows the shell's text where the console's cursor was.
    bool resumed = false;
    // The window's size, when it may have changed.
    std::optional<ScreenSize> size;
};

// Writes items (texts and numbers) at a cursor it tracks, laid out the way a
// character-cell text screen lays them out; an item that does not fit on the rest of the
// row starts a new one (the fit rule).
//
// Stream mode (standard output redirected): plain bytes, CR LF line ends, a column counter
// of its own; colours and column moves send nothing.
//
// Screen mode (a terminal): a TextArea keeps the rows and sends the terminal only the
// cells that changed, with the cursor hidden while the program runs.
//
// Both collect what is written and hand it on in one piece when the program waits
// (flush()), at the end, and otherwise when HandOnInterval has passed: rewrites of the
// same cells in between reach a terminal as one. The screen a terminal ends up with is the
// same as if every write had been drawn at once.
class TextConsole {
  public:
    enum class Mode { Screen, Stream };

    struct Settings {
        Mode mode = Mode::Stream;
        int width = StreamWidth;
        // The longest time written text waits before it is handed on; flush() hands it on
        // at once. Zero hands on at every operation.
        std::chrono::nanoseconds handOnInterval{0};
        // Screen mode: the screen's rows, R. The text is kept to rows 1 to R - 1 and the
        // last row left free. 0 (unknown) or 1 keeps nothing free.
        int rows = 0;
        // Standard output is a terminal, in either mode: no control character of a text
        // reaches it. In stream mode each one is written as "?".
        bool terminal = false;
        // Screen mode: asked before each operation what changed in the terminal. Empty:
        // nothing ever does.
        std::function<TerminalNews()> news{};
    };

    TextConsole(OutputSink &sink, Settings settings);
    ~TextConsole();
    TextConsole(const TextConsole &) = delete;
    TextConsole &operator=(const TextConsole &) = delete;

    void setColors(int foreground, int background);
    void writeText(std::string_view text);
    void writeLine(std::string_view text);
    void writeNumber(float value);
    void moveToColumn(int column);

    // A run of counts: for count = first, first + step, ... while count <= last, the same
    // as moveToColumn(column), writeNumber(count) and writeText(suffix), at a small part of
    // the cost. The counts are below 2^24, which a float holds exactly; the suffix is
    // printable ASCII.
    void writeCounts(std::uint32_t first, std::uint32_t step, std::uint32_t last, int column,
                     std::string_view suffix);

    // Shows everything written so far: draws the screen and hands the bytes on. The
    // program calls it before it waits on something, so that nothing shown is stale.
    void flush();

    // Draws what is pending and, in screen mode, gives the terminal back: the whole screen
    // scrolls again, the cursor is shown and the colours reset. Called once at the end of
    // the run; the destructor calls it too.
    void finish();

    // The bytes that give a terminal back the way the program found it, for a signal
    // handler: a CAN, the scrolling region set to the whole screen with the cursor left
    // where it is, attributes reset, cursor visible.
    static constexpr std::string_view TerminalRestore =
        screen_sequence::Joined<screen_sequence::Cancel, screen_sequence::WholeScreenScrolls,
                                screen_sequence::ResetAndShowCursor>::text;

    // The cursor's column in screen mode, the stream column in stream mode.
    int column() const { return column_; }

  private:
    // Starts the screen at the first operation; at every later one, follows the terminal.
    void startOutput();
    void follow(const TerminalNews &news);
    // The rows of text that stay on a screen of `screenRows` as it scrolls: all but the
    // last, which is kept free, from three rows on; all of a smaller one; 0 when unknown.
    static int textAreaRows(int screenRows);
    // Screen mode: hides the cursor, sets the colours and keeps the text to rows 1 to
    // R - 1, moving the cursor off row R if it is there. At the start, and `again` after the
    // terminal was the shell's or has a new size, with the cursor at the start of its row.
    void takeTheScreen(bool again);
    void writeItem(std::string_view item);
    void writeItem(std::string_view item, bool plainAscii);
    // writeItem for printable ASCII.
    void writeAscii(std::string_view item);
    // writeAscii for an item of at most 16 bytes kept in storage of at least 16 bytes: on a
    // stream it is copied in one piece of a fixed size.
    void writeShortAscii(const char *padded, std::size_t length);
    bool startsNewRow(int column, long long length) const;
    void fit(long long length);
    // Where an item of `length` cells goes from `column`, as writeAscii would put it: the
    // line ends before and within it, and the column after it.
    struct Placement {
        long long lineEnds;
        int column;
    };
    Placement place(int column, long long length) const;
    // Screen mode: the first update of a run of counts whose cells can still show when the
    // run is over, and the rows the updates before it end.
    struct ShownPart {
        std::uint32_t from;
        long long rowsBefore;
    };
    ShownPart shownPartOfRun(std::uint32_t first, std::uint32_t step, std::uint32_t last,
                             int column, std::size_t suffixLength);
    void lineEnd();
    void afterOperation();
    // Screen mode: draws the text area, the current row anew on the row where the
    // terminal's cursor is now when the terminal was the shell's since the last draw
    // (Ctrl-Z and fg).
    void draw();
    // Hands on what waits, the text area drawn first.
    void handOn();
    void streamCharacter(std::string_view character, std::string &bytes);
    // Puts a glyph into the cell at the cursor, wrapping first from a full row.
    void screenCharacter(std::string_view glyph);

    Settings settings_;
    OutputBuffer output_;
    std::optional<TextArea> area_; // screen mode
    Attribute attribute_ = 0x07;
    int column_ = 1;
    bool started_ = false;
    bool finished_ = false;
    bool regionSet_ = false; // the screen's scrolling region is the console's
    bool retake_ = false;    // the next draw sets the terminal up again first
    std::chrono::steady_clock::time_point lastHandOn_{};
    int operationsSinceClock_ = 0;
    // shownPartOfRun: the rows each update of a run ends.
    std::vector<std::uint32_t> rowsOfUpdates_;
};

} // namespace tarnwick
