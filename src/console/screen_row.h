// The row under the cursor as the terminal should show it, and as it does: cells, drawing
// the difference, colour and column moves.
#pragma once

#include "console/output_buffer.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace tarnwick {

// Colours of a cell: background in the high nibble, foreground in the low, palette order.
using Attribute = std::uint8_t;

// Keeps two pictures of the current row: what the program put into each cell, and what the
// terminal has been sent for it, and sends the terminal the difference in VT sequences
// (SGR colours, CHA column moves).
class ScreenRow {
  public:
    ScreenRow(int width, OutputBuffer &output);

    int width() const { return width_; }

    // Puts a glyph (one cell's worth of UTF-8) into a cell, 1 <= column <= width.
    void put(int column, std::string_view glyph, Attribute attribute) {
        set(column, pack(glyph, attribute));
    }
    void putAscii(int column, char c, Attribute attribute) {
        set(column, static_cast<unsigned char>(c) | Cell{attribute} << 32);
    }
    // Whether a cell that the terminal shows blank has been filled since the last draw.
    bool hasNewCells() const { return hasNewCells_; }

    // Sends the cells the terminal does not show yet, then puts the terminal's cursor at
    // cursorColumn; width + 1 is the pending wrap after a full row.
    void draw(int cursorColumn);
    // Draws the row and ends it: the terminal's cursor goes to column 1 of the next row,
    // which scrolls in blank in `attribute` at the bottom of the screen.
    void lineEnd(int cursorColumn, Attribute attribute);
    // The terminal shows nothing of this row any more, its cursor is in column 1 and its
    // colours are unknown: the next draw sends every cell.
    void forgetWhatIsShown();

  private:
    // A cell packed into one value: the glyph's UTF-8 bytes in the low four bytes (a glyph
    // never holds a 00 byte) and the attribute above them. 0: nothing put into it.
    using Cell = std::uint64_t;
    static Cell pack(std::string_view glyph, Attribute attribute);
    static std::string_view glyphOf(const Cell &cell);

    void set(int column, Cell cell) {
        const auto at = static_cast<std::size_t>(column - 1);
        wanted_[at] = cell;
        hasNewCells_ = hasNewCells_ || shown_[at] == 0;
    }
    void sendColumnMove(int column);
    void sendAttribute(Attribute attribute);
    void sendCell(int column, const Cell &cell);

    int width_;
    OutputBuffer &output_;
    std::vector<Cell> wanted_; // index 0 is column 1
    std::vector<Cell> shown_;
    bool hasNewCells_ = false;
    int terminalColumn_ = 1;     // where the terminal's cursor is; width + 1: wrap pending
    int terminalAttribute_ = -1; // -1: none sent yet
};

} // namespace tarnwick
