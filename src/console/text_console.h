// The text console: every message of the program, on a terminal screen or a plain stream.
#pragma once

#include "console/output_buffer.h"
#include "console/output_sink.h"
#include "console/text_area.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// Stream mode lays text out for this many columns, whatever the window.
inline constexpr int StreamWidth = 80;
// Screen mode: at most one redraw of cells the terminal already shows per interval.
inline constexpr std::chrono::milliseconds RefreshInterval{33};

// Writes items (texts and numbers) at a cursor it tracks, laid out the way a
// character-cell text screen lays them out; an item that does not fit on the rest of the
// row starts a new one (the fit rule).
//
// Stream mode (standard output redirected): plain bytes, CR LF line ends, a column counter
// of its own; colours and column moves send nothing.
//
// Screen mode (a terminal): a TextArea keeps the rows and sends the terminal only the
// cells that changed, with the cursor hidden while the program runs. Rewrites of cells the
// terminal already shows are coalesced to at most one redraw per refresh interval; new
// text is drawn at once, except within writeCounts, which is drawn when it ends. The
// screen a terminal ends up with is the same as if every write had been drawn.
class TextConsole {
  public:
    enum class Mode { Screen, Stream };

    struct Settings {
        Mode mode = Mode::Stream;
        int width = StreamWidth;
        // Screen mode: the shortest time between two redraws of cells the terminal
        // already shows. Stream mode: the longest time text waits in the buffer before it
        // is handed on. Zero draws and hands on every write at once.
        std::chrono::nanoseconds refreshInterval{0};
        // Screen mode: the screen's rows, R. The text is kept to rows 1 to R - 1 and the
        // last row left free. 0 (unknown) or 1 keeps nothing free.
        int rows = 0;
        // Standard output is a terminal, in either mode: no control character of a text
        // reaches it. In stream mode each one is written as "?".
        bool terminal = false;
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
    // handler: a CAN that ends any control sequence cut off midway, the scrolling region
    // set to the whole screen with the cursor left where it is, attributes reset, cursor
    // visible.
    static constexpr std::string_view TerminalRestore = "\x18\0337\x1b[r\0338\x1b[0m\x1b[?25h";

    // The cursor's column in screen mode, the stream column in stream mode.
    int column() const { return column_; }

  private:
    void startOutput();
    // Screen mode: hides the cursor and keeps the text to rows 1 to R - 1, moving the
    // cursor off row R if it is there. At the start, and again after the terminal was the
    // shell's.
    void takeTheScreen();
    void writeItem(std::string_view item);
    void writeItem(std::string_view item, bool plainAscii);
    // writeItem for printable ASCII.
    void writeAscii(std::string_view item);
    bool startsNewRow(int column, long long length) const;
    void fit(long long length);
    void writeCountsToStream(std::uint32_t first, std::uint32_t step, std::uint32_t last,
                             std::string_view suffix);
    void writeCountsOnScreen(std::uint32_t first, std::uint32_t step, std::uint32_t last,
                             int column, std::string_view suffix);
    // Where an item of `length` cells goes from `column`, as writeAscii would put it: the
    // line ends before and within it, and the column after it.
    struct Placement {
        long long lineEnds;
        int column;
    };
    Placement place(int column, long long length) const;
    void lineEnd();
    void afterOperation(bool lineEnded);
    // Screen mode: draws the text area, the current row first anew on the row where the
    // terminal's cursor is now when the terminal was the shell's since the last draw
    // (Ctrl-Z and fg).
    void draw();
    void streamCharacter(std::string_view character, std::string &bytes);
    // Puts a glyph into the cell at the cursor, wrapping first from a full row.
    void screenCharacter(std::string_view glyph);

    Settings settings_;
    OutputSink &sink_;
    OutputBuffer output_;
    std::optional<TextArea> area_; // screen mode
    Attribute attribute_ = 0x07;
    int column_ = 1;
    bool started_ = false;
    bool finished_ = false;
    std::chrono::steady_clock::time_point lastHandOn_{};
    int operationsSinceClock_ = 0;
    // writeCountsOnScreen: the latest updates that ended rows.
    struct RowEnding {
        std::uint32_t value;
        long long index;      // of the update in its run
        long long endsBefore; // rows the run ended before this update
    };
    std::vector<RowEnding> rowEndings_;
};

} // namespace tarnwick
