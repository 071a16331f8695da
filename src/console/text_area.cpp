// The rows of the screen's text area as the terminal should show them, and as it does:
// cells, drawing the difference, colour and column moves.
#include "console/text_area.h"

#include <algorithm>
#include <bit>
#include <string>

namespace tarnwick {

TextArea::TextArea(int width, int rows, OutputBuffer &output)
    : width_(width), rows_(std::max(rows, 0)), output_(output), slots_(rows_ > 0 ? 2 * rows_ : 1),
      cells_(static_cast<std::size_t>(slots_) * static_cast<std::size_t>(width)),
      endings_(static_cast<std::size_t>(slots_)), current_(cells_.data()),
      shown_(static_cast<std::size_t>(width)) {}

void TextArea::putAsciiRun(int column, std::string_view text, Attribute attribute) {
    const auto at = static_cast<std::size_t>(column - 1);
    const Cell colours = Cell{attribute} << 32;
    Cell *cells = current_ + at;
    for (std::size_t i = 0; i < text.size(); ++i) {
        cells[i] = static_cast<unsigned char>(text[i]) | colours;
    }
    bool fresh = false;
    for (std::size_t i = 0; i < text.size(); ++i)
        fresh |= shown_[at + i] == 0;
    hasNewCells_ = hasNewCells_ || fresh;
}

void TextArea::lineEnd(int cursorColumn, Attribute attribute) {
    const Ending ending{cursorColumn, attribute};
    if (rows_ == 0) {
        // Without the area's height no row can be left out: draw this one now.
        drawRow(current_, cursorColumn);
        sendLineEnd(ending);
    } else {
        endings_[static_cast<std::size_t>(currentSlot_)] = ending;
        currentSlot_ = currentSlot_ + 1 == slots_ ? 0 : currentSlot_ + 1;
        current_ = slot(currentSlot_);
        ++ended_;
    }
    std::fill(current_, current_ + width_, Cell{0});
}

void TextArea::endRowsUnseen(long long count, Attribute attribute) {
    lineEnd(1, attribute);
    ended_ += count - 1;
}

// Rows ended since the last draw come first. The terminal's cursor may be on any row of
// the area, and old rows lie above and below it; after 2 * rows line ends from anywhere,
// none of them is left on the screen, and only the last rows - 1 rows ended and the
// current one stay. So from that many on, a screenful of line ends clears the area, and
// those rows follow.
void TextArea::draw(int cursorColumn) {
    if (ended_ > 0) {
        const bool screenful = ended_ >= 2LL * rows_;
        const int first = currentSlot_ - (screenful ? rows_ - 1 : static_cast<int>(ended_));
        if (screenful) {
            sendAttribute(
                endings_[static_cast<std::size_t>((first - 1 + 2 * slots_) % slots_)].attribute);
            for (int i = 0; i < rows_; ++i)
                output_.append("\r\n");
            std::fill(shown_.begin(), shown_.end(), Cell{0});
            terminalColumn_ = 1;
        }
        for (int row = first; row != currentSlot_;) {
            const int at = (row + slots_) % slots_;
            drawRow(slot(at), endings_[static_cast<std::size_t>(at)].cursorColumn);
            sendLineEnd(endings_[static_cast<std::size_t>(at)]);
            row = at + 1 == slots_ ? 0 : at + 1;
        }
        ended_ = 0;
    }
    drawRow(current_, cursorColumn);
    hasNewCells_ = false;
}

void TextArea::forgetWhatIsShown() {
    ended_ = 0;
    std::fill(shown_.begin(), shown_.end(), Cell{0});
    terminalColumn_ = 1;
    terminalAttribute_ = -1;
}

void TextArea::drawRow(const Cell *wanted, int cursorColumn) {
    for (int column = 1; column <= width_; ++column) {
        const Cell &cell = wanted[column - 1];
        if (cell != 0 && cell != shown_[static_cast<std::size_t>(column - 1)]) {
            sendCell(column, cell);
        }
    }
    if (cursorColumn <= width_) {
        if (terminalColumn_ != cursorColumn) sendColumnMove(cursorColumn);
    } else if (terminalColumn_ <= width_) {
        // The cursor waits beyond the last cell: rewrite that cell so that the terminal's
        // cursor waits there too.
        sendCell(width_, shown_.back());
    }
}

void TextArea::sendLineEnd(const Ending &ending) {
    // A row that scrolls in is blank in the current colours.
    sendAttribute(ending.attribute);
    // From a pending wrap, CR returns to the start of the same row: one row down in all.
    output_.append("\r\n");
    std::fill(shown_.begin(), shown_.end(), Cell{0});
    terminalColumn_ = 1;
}

TextArea::Cell TextArea::pack(std::string_view glyph, Attribute attribute) {
    Cell cell = Cell{attribute} << 32;
    for (std::size_t i = 0; i < glyph.size() && i < 4; ++i) {
        cell |= Cell{static_cast<unsigned char>(glyph[i])} << (8 * i);
    }
    return cell;
}

std::string_view TextArea::glyphOf(const Cell &cell) {
    static_assert(std::endian::native == std::endian::little,
                  "cells keep their glyph in the low bytes");
    std::size_t size = 0;
    while (size < 4 && ((cell >> (8 * size)) & 0xFF) != 0)
        ++size;
    return {reinterpret_cast<const char *>(&cell), size};
}

void TextArea::sendCell(int column, const Cell &cell) {
    if (terminalColumn_ != column) sendColumnMove(column);
    sendAttribute(static_cast<Attribute>(cell >> 32));
    output_.append(glyphOf(cell));
    shown_[static_cast<std::size_t>(column - 1)] = cell;
    terminalColumn_ = column + 1;
}

void TextArea::sendColumnMove(int column) {
    output_.append("\x1b[" + std::to_string(column) + "G");
    terminalColumn_ = column;
}

namespace {

// The text palette holds blue, green and red in bits 0 to 2; VT colour numbers hold red,
// green and blue.
int vtColour(int paletteColour) {
    return (paletteColour & ~5) | (paletteColour & 1) << 2 | (paletteColour & 4) >> 2;
}

} // namespace

void TextArea::sendAttribute(Attribute attribute) {
    if (terminalAttribute_ == attribute) return;
    const int foreground = attribute & 0x0F;
    const int background = attribute >> 4;
    const int fg = (foreground < 8 ? 30 : 90) + vtColour(foreground & 7);
    const int bg = (background < 8 ? 40 : 100) + vtColour(background & 7);
    output_.append("\x1b[" + std::to_string(fg) + ";" + std::to_string(bg) + "m");
    terminalAttribute_ = attribute;
}

} // namespace tarnwick
