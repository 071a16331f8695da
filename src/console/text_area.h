// The rows of the screen's text area as the terminal should show them, and as it does:
// cells, drawing the difference, colour and column moves.
#pragma once

#include "console/output_buffer.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace tarnwick {

// Colours of a cell: background in the high nibble, foreground in the low, palette order.
using Attribute = std::uint8_t;

// Keeps the row under the cursor in two pictures, what the program put into each cell and
// what the terminal has been sent for it, and sends the terminal the difference in VT
// sequences (SGR colours, CHA column moves). Rows that the program ends wait to be drawn
// with the next draw; of many rows ended since the last draw only those that stay on the
// screen are sent, so a terminal that scrolls thousands of rows between two draws gets a
// screenful. Drawing leaves the terminal showing what drawing every row would have left.
class TextArea {
  public:
    // `rows` is the height of the text area (the screen's rows but the last); 0 when it is
    // unknown, and then every ended row is drawn at once.
    TextArea(int width, int rows, OutputBuffer &output);

    // The text area's height; 0 when unknown.
    int rows() const { return rows_; }
    // Rows ended since the last draw.
    long long endedRows() const { return ended_; }

    // Puts a glyph (one cell's worth of UTF-8) into a cell, 1 <= column <= width.
    void put(int column, std::string_view glyph, Attribute attribute) {
        set(column, pack(glyph, attribute));
    }
    void putAscii(int column, char c, Attribute attribute) {
        set(column, static_cast<unsigned char>(c) | Cell{attribute} << 32);
    }
    // Puts printable ASCII into cells from `column` on; it must fit on the row.
    void putAsciiRun(int column, std::string_view text, Attribute attribute);
    // Whether a cell that the terminal shows blank has been filled since the last draw, or
    // a row has been ended.
    bool hasNewCells() const { return hasNewCells_ || ended_ > 0; }

    // Ends the current row, with the cursor in cursorColumn: the next row begins blank, and
    // scrolls in blank in `attribute` at the bottom of the text area.
    void lineEnd(int cursorColumn, Attribute attribute);
    // Ends `count` rows (count >= 1) whose cells do not matter: so many rows are ended after
    // them before the next draw that they will have scrolled off the screen by then.
    void endRowsUnseen(long long count, Attribute attribute);
    // Sends the terminal what it does not show yet, then puts the terminal's cursor at
    // cursorColumn of the current row; width + 1 is the pending wrap after a full row.
    void draw(int cursorColumn);
    // The terminal shows nothing of the area any more, its cursor is in column 1 and its
    // colours are unknown: rows ended but not drawn are dropped, and the next draw sends
    // every cell of the current row.
    void forgetWhatIsShown();

  private:
    // A cell packed into one value: the glyph's UTF-8 bytes in the low four bytes (a glyph
    // never holds a 00 byte) and the attribute above them. 0: nothing put into it.
    using Cell = std::uint64_t;
    static Cell pack(std::string_view glyph, Attribute attribute);
    static std::string_view glyphOf(const Cell &cell);

    // A row ended and not yet drawn: where the cursor was, and the colours of the row that
    // its line end scrolls in.
    struct Ending {
        int cursorColumn;
        Attribute attribute;
    };

    Cell *slot(int index) {
        return cells_.data() + static_cast<std::size_t>(index) * static_cast<std::size_t>(width_);
    }
    void set(int column, Cell cell) {
        const auto at = static_cast<std::size_t>(column - 1);
        current_[at] = cell;
        hasNewCells_ = hasNewCells_ || shown_[at] == 0;
    }
    // Draws one row: the cells that differ from `shown` (all of a fresh row), then the
    // cursor's column.
    void drawRow(const Cell *wanted, int cursorColumn);
    void sendLineEnd(const Ending &ending);
    void sendColumnMove(int column);
    void sendAttribute(Attribute attribute);
    void sendCell(int column, const Cell &cell);

    int width_;
    int rows_;
    OutputBuffer &output_;
    // The current row and the rows ended before it, in a ring of slots_ rows of cells.
    int slots_;
    std::vector<Cell> cells_;
    std::vector<Ending> endings_; // for each slot, how its row was ended
    int currentSlot_ = 0;
    Cell *current_;
    long long ended_ = 0;     // rows ended since the last draw
    std::vector<Cell> shown_; // what the terminal shows of the row its cursor is on
    bool hasNewCells_ = false;
    int terminalColumn_ = 1;     // where the terminal's cursor is; width + 1: wrap pending
    int terminalAttribute_ = -1; // -1: none sent yet
};

} // namespace tarnwick
