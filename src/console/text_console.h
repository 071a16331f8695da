// The text console: every message of the program, on a terminal screen or a plain stream.
#pragma once

#include "console/output_sink.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// Writes items (texts and numbers) at a cursor it tracks, laid out the way a
// character-cell text screen lays them out.
//
// Stream mode (standard output redirected): plain bytes, CR LF line ends, a column counter
// of its own; colours and column moves send nothing.
//
// Screen mode (a terminal): the console keeps a model of the row under the cursor and
// sends the terminal only the cells that changed (VT sequences: SGR colours, CHA column
// moves, the cursor hidden while the program runs). Rewrites of cells the terminal already
// shows are coalesced to at most one redraw per refresh interval; new text is drawn at
// once. The screen a terminal ends up with is the same as if every write had been drawn.
class TextConsole {
public:
    enum class Mode { Screen, Stream };

    struct Settings {
        Mode mode = Mode::Stream;
        int width = 80;
        // Screen mode: the shortest time between two redraws of cells the terminal
        // already shows. Stream mode: the longest time text waits in the buffer before it
        // is handed on. Zero draws and hands on every write at once.
        std::chrono::nanoseconds refreshInterval{0};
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

    // Draws what is pending and, in screen mode, shows the cursor again and resets the
    // colours. Called once at the end of the run; the destructor calls it too.
    void finish();

    // The bytes that put a terminal back the way the program found it: cursor visible,
    // attributes reset. A CAN first ends any control sequence cut off midway.
    static constexpr std::string_view TerminalRestore = "\x18\x1b[0m\x1b[?25h";

    // The cursor's column in screen mode, the stream column in stream mode.
    int column() const { return column_; }

private:
    // A screen cell packed into one value: the glyph's UTF-8 bytes in the low four bytes
    // (a glyph never holds a 00 byte) and the colours above them. 0 is a cell that nothing
    // was put into, in this row.
    using Cell = std::uint64_t;
    static Cell packCell(std::string_view glyph, std::uint8_t attribute);
    static std::string_view glyphOf(const Cell &cell);

    void writeItem(std::string_view item);
    void writeItem(std::string_view item, bool plainAscii);
    void startOutput();
    void lineEnd();
    void afterOperation(bool handOnNow);

    void streamCharacter(std::string_view character, std::string &bytes);
    // Puts a glyph (one cell's worth of bytes) into the cell at the cursor.
    void screenCharacter(std::string_view glyph);
    void drawRow();
    void sendColumnMove(int column);
    void sendAttribute(std::uint8_t attribute);
    // Collects bytes for the sink, which gets them in large pieces.
    void emit(std::string_view bytes);
    void handOn();

    OutputSink &sink_;
    Settings settings_;
    int column_ = 1;
    bool started_ = false;
    bool finished_ = false;
    std::chrono::steady_clock::time_point lastHandOn_{};
    int operationsSinceClock_ = 0;
    std::string pending_; // a fixed buffer; the first pendingSize_ bytes are waiting
    std::size_t pendingSize_ = 0;

    // Screen mode.
    std::uint8_t attribute_ = 0x07; // background in the high nibble, foreground in the low
    // The current row, index 0 being column 1: what the program put into each cell, and
    // what the terminal has been sent for it.
    std::vector<Cell> wanted_;
    std::vector<Cell> shown_;
    bool rowHasNewCells_ = false;
    int terminalColumn_ = 1;        // where the terminal's cursor is; width + 1: wrap pending
    int terminalAttribute_ = -1;    // -1: not yet sent
};

} // namespace tarnwick
