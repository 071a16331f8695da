// The row under the cursor as the terminal should show it, and as it does: cells, drawing
// the difference, colour and column moves.
#include "console/screen_row.h"

#include <algorithm>
#include <bit>
#include <string>

namespace tarnwick {

ScreenRow::ScreenRow(int width, OutputBuffer &output)
    : width_(width), output_(output), wanted_(static_cast<std::size_t>(width)),
      shown_(static_cast<std::size_t>(width)) {}

void ScreenRow::draw(int cursorColumn) {
    for (int column = 1; column <= width_; ++column) {
        const Cell &cell = wanted_[static_cast<std::size_t>(column - 1)];
        if (cell != 0 && cell != shown_[static_cast<std::size_t>(column - 1)])
            sendCell(column, cell);
    }
    hasNewCells_ = false;
    if (cursorColumn <= width_) {
        if (terminalColumn_ != cursorColumn) sendColumnMove(cursorColumn);
    } else if (terminalColumn_ <= width_) {
        // The cursor waits beyond the last cell: rewrite that cell so that the terminal's
        // cursor waits there too.
        sendCell(width_, shown_.back());
    }
}

void ScreenRow::lineEnd(int cursorColumn, Attribute attribute) {
    draw(cursorColumn);
    // A row that scrolls in is blank in the current colours.
    sendAttribute(attribute);
    // From a pending wrap, CR returns to the start of the same row: one row down in all.
    output_.append("\r\n");
    std::fill(wanted_.begin(), wanted_.end(), Cell{0});
    std::fill(shown_.begin(), shown_.end(), Cell{0});
    hasNewCells_ = false;
    terminalColumn_ = 1;
}

void ScreenRow::forgetWhatIsShown() {
    std::fill(shown_.begin(), shown_.end(), Cell{0});
    terminalColumn_ = 1;
    terminalAttribute_ = -1;
}

ScreenRow::Cell ScreenRow::pack(std::string_view glyph, Attribute attribute) {
    Cell cell = Cell{attribute} << 32;
    for (std::size_t i = 0; i < glyph.size() && i < 4; ++i) {
        cell |= Cell{static_cast<unsigned char>(glyph[i])} << (8 * i);
    }
    return cell;
}

std::string_view ScreenRow::glyphOf(const Cell &cell) {
    static_assert(std::endian::native == std::endian::little,
                  "cells keep their glyph in the low bytes");
    std::size_t size = 0;
    while (size < 4 && ((cell >> (8 * size)) & 0xFF) != 0)
        ++size;
    return {reinterpret_cast<const char *>(&cell), size};
}

void ScreenRow::sendCell(int column, const Cell &cell) {
    if (terminalColumn_ != column) sendColumnMove(column);
    sendAttribute(static_cast<Attribute>(cell >> 32));
    output_.append(glyphOf(cell));
    shown_[static_cast<std::size_t>(column - 1)] = cell;
    terminalColumn_ = column + 1;
}

void ScreenRow::sendColumnMove(int column) {
    output_.append("\x1b[" + std::to_string(column) + "G");
    terminalColumn_ = column;
}

void ScreenRow::sendAttribute(Attribute attribute) {
    if (terminalAttribute_ == attribute) return;
    const int foreground = attribute & 0x0F;
    const int background = attribute >> 4;
    const int fg = (foreground < 8 ? 30 : 90) + swapRedAndBlue(foreground & 7);
    const int bg = (background < 8 ? 40 : 100) + swapRedAndBlue(background & 7);
    output_.append("\x1b[" + std::to_string(fg) + ";" + std::to_string(bg) + "m");
    terminalAttribute_ = attribute;
}

} // namespace tarnwick
