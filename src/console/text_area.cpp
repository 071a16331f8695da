// The screen's text area as the terminal should show it, and as it does: the row under the
// cursor and the rows ended since the last draw, drawn as the difference.
#include "console/text_area.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace tarnwick {

namespace {

// The text palette holds blue, green and red in bits 0 to 2; VT colour numbers hold red,
// green and blue.
int vtColour(int paletteColour) {
    return (paletteColour & ~5) | (paletteColour & 1) << 2 | (paletteColour & 4) >> 2;
}

void appendNumber(OutputBuffer &output, int number) {
    char digits[12];
    output.append({digits, static_cast<std::size_t>(std::to_chars(digits, digits + 12, number).ptr -
                                                    digits)});
}

} // namespace

TextArea::TextArea(int width, int rows, OutputBuffer &output)
    : width_(width), rows_(std::max(rows, 0)), output_(output),
      current_(static_cast<std::size_t>(width)), shown_(static_cast<std::size_t>(width)) {}

void TextArea::resize(int width, int rows) {
    width_ = width;
    rows_ = std::max(rows, 0);
    current_.resize(static_cast<std::size_t>(width));
    // A wide glyph whose right half is cut off is gone.
    if (current_.back().part == Cell::LeftHalf) current_.back() = Cell{};
    while (rows_ > 0 && ended_.size() > static_cast<std::size_t>(2 * rows_ - 1))
        ended_.pop_front();
    shown_.resize(static_cast<std::size_t>(width));
    forgetWhatIsShown();
}

// A terminal that writes over one half of a wide glyph blanks the other half: so does the
// model.
void TextArea::setCell(int column, const Cell &cell) {
    Cell &target = current_[static_cast<std::size_t>(column - 1)];
    if (target.part == Cell::RightHalf && cell.part != Cell::RightHalf && column > 1) {
        Cell &left = current_[static_cast<std::size_t>(column - 2)];
        left = Cell{{' '}, 1, left.attribute};
    } else if (target.part == Cell::LeftHalf && cell.part != Cell::LeftHalf && column < width_) {
        Cell &right = current_[static_cast<std::size_t>(column)];
        right = Cell{{' '}, 1, right.attribute};
    }
    target = cell;
}

void TextArea::put(int column, std::string_view glyph, int cells, Attribute attribute) {
    Cell cell{};
    const std::size_t size = std::min(glyph.size(), cell.glyph.size());
    std::memcpy(cell.glyph.data(), glyph.data(), size);
    cell.size = static_cast<std::uint8_t>(size);
    cell.attribute = attribute;
    if (cells == 2 && column < width_) {
        cell.part = Cell::LeftHalf;
        setCell(column, cell);
        Cell right{};
        right.attribute = attribute;
        right.part = Cell::RightHalf;
        setCell(column + 1, right);
        return;
    }
    setCell(column, cell);
}

void TextArea::putAsciiRun(int column, std::string_view text, Attribute attribute) {
    if (text.empty()) return;
    const int last = column + static_cast<int>(text.size()) - 1;
    setCell(column, Cell{{text[0]}, 1, attribute});
    setCell(last, Cell{{text.back()}, 1, attribute});
    Cell *cells = current_.data() + (column - 1);
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        Cell cell{};
        cell.glyph[0] = text[i];
        cell.size = 1;
        cell.attribute = attribute;
        cells[i] = cell;
    }
}

void TextArea::combine(int column, std::string_view mark) {
    if (column < 1 || column > width_) return;
    Cell *cell = &current_[static_cast<std::size_t>(column - 1)];
    if (cell->part == Cell::RightHalf && column > 1) --cell;
    if (cell->size == 0) return; // nothing to join: not shown
    // A glyph holds as many marks as its cell has room for; more are left out.
    if (cell->size + mark.size() > cell->glyph.size()) return;
    std::memcpy(cell->glyph.data() + cell->size, mark.data(), mark.size());
    cell->size = static_cast<std::uint8_t>(cell->size + mark.size());
}

void TextArea::lineEnd(int cursorColumn, Attribute attribute) {
    if (rows_ == 0) {
        // Without the area's height no row can be left out: draw this one now.
        drawRow(current_.data(), current_.size(), cursorColumn);
        sendLineEnd(attribute);
    } else {
        auto last = std::find_if(current_.rbegin(), current_.rend(),
                                 [](const Cell &cell) { return cell != Cell{}; });
        ended_.push_back(
            {std::vector<Cell>(current_.begin(), last.base()), cursorColumn, attribute});
        if (ended_.size() > static_cast<std::size_t>(2 * rows_ - 1)) ended_.pop_front();
        ++endedCount_;
    }
    std::fill(current_.begin(), current_.end(), Cell{});
}

void TextArea::endRowsUnseen(long long count, Attribute attribute) {
    std::fill(current_.begin(), current_.end(), Cell{});
    ended_.clear();
    endedCount_ += count;
    unseenAttribute_ = attribute;
}

// Rows ended since the last draw come first. The terminal's cursor may be on any row of
// the area, and old rows lie above and below it; after 2 * rows line ends from anywhere,
// none of them is left on the screen, and only the last rows - 1 rows ended and the
// current one stay. So from that many on, a screenful of line ends clears the area, and
// those rows follow.
void TextArea::draw(int cursorColumn) {
    if (endedCount_ > 0) {
        std::size_t first = 0;
        if (rows_ > 0 && endedCount_ >= 2LL * rows_) {
            const std::size_t kept = std::min(ended_.size(), static_cast<std::size_t>(rows_ - 1));
            first = ended_.size() - kept;
            // The rows the screenful scrolls in are blank in the colours of the line end
            // before the first row kept.
            sendAttribute(first > 0 ? ended_[first - 1].attribute : unseenAttribute_);
            for (int i = 0; i < rows_; ++i)
                output_.append("\r\n");
            std::fill(shown_.begin(), shown_.end(), Cell{});
            terminalColumn_ = 1;
        }
        for (std::size_t i = first; i < ended_.size(); ++i) {
            drawRow(ended_[i].cells.data(), ended_[i].cells.size(), ended_[i].cursorColumn);
            sendLineEnd(ended_[i].attribute);
        }
        ended_.clear();
        endedCount_ = 0;
    }
    drawRow(current_.data(), current_.size(), cursorColumn);
}

void TextArea::forgetWhatIsShown() {
    std::fill(shown_.begin(), shown_.end(), Cell{});
    terminalColumn_ = 1;
    terminalAttribute_ = -1;
}

void TextArea::drawRow(const Cell *wanted, std::size_t count, int cursorColumn) {
    const int columns = static_cast<int>(std::min(count, static_cast<std::size_t>(width_)));
    for (int column = 1; column <= columns; ++column) {
        const Cell &cell = wanted[column - 1];
        if (cell.size == 0 || cell.part == Cell::RightHalf) continue;
        const bool wide = cell.part == Cell::LeftHalf;
        // A wide glyph the row's end cuts in half (after a resize) cannot be shown.
        if (wide && column == columns) continue;
        if (cell != shown_[static_cast<std::size_t>(column - 1)] ||
            (wide && wanted[column] != shown_[static_cast<std::size_t>(column)])) {
            sendCell(column, &cell);
        }
    }
    if (cursorColumn <= width_) {
        if (terminalColumn_ != cursorColumn) sendCursorTo(cursorColumn);
    } else if (terminalColumn_ <= width_) {
        // The cursor waits beyond the last cell: rewrite that cell's glyph so that the
        // terminal's cursor waits there too.
        int last = width_;
        if (shown_[static_cast<std::size_t>(last - 1)].part == Cell::RightHalf) --last;
        const Cell glyph = shown_[static_cast<std::size_t>(last - 1)];
        const Cell right = last < width_ ? shown_[static_cast<std::size_t>(last)] : Cell{};
        const Cell pair[2] = {glyph, right};
        if (glyph.size > 0) sendCell(last, pair);
    }
}

void TextArea::sendLineEnd(Attribute attribute) {
    // A row that scrolls in is blank in the current colours.
    sendAttribute(attribute);
    // From a pending wrap, CR returns to the start of the same row: one row down in all.
    output_.append("\r\n");
    std::fill(shown_.begin(), shown_.end(), Cell{});
    terminalColumn_ = 1;
}

void TextArea::sendCell(int column, const Cell *cell) {
    if (terminalColumn_ != column) sendCursorTo(column);
    sendAttribute(cell->attribute);
    output_.append({cell->glyph.data(), cell->size});
    shown_[static_cast<std::size_t>(column - 1)] = cell[0];
    if (cell->part == Cell::LeftHalf) {
        shown_[static_cast<std::size_t>(column)] = cell[1];
        terminalColumn_ = column + 2;
    } else {
        terminalColumn_ = column + 1;
    }
}

// Within the row only carriage return and cursor forward (CUF, ESC [ n C), which leaves the
// cells it passes as they are: a VT100 has both, and no other column move.
void TextArea::sendCursorTo(int column) {
    if (terminalColumn_ <= width_ && column > terminalColumn_) {
        output_.append("\x1b[");
        appendNumber(output_, column - terminalColumn_);
        output_.append("C");
    } else {
        output_.append("\r");
        if (column > 1) {
            output_.append("\x1b[");
            appendNumber(output_, column - 1);
            output_.append("C");
        }
    }
    terminalColumn_ = column;
}

void TextArea::sendAttribute(Attribute attribute) {
    if (terminalAttribute_ == attribute) return;
    const int foreground = attribute & 0x0F;
    const int background = attribute >> 4;
    output_.append("\x1b[");
    appendNumber(output_, (foreground < 8 ? 30 : 90) + vtColour(foreground & 7));
    output_.append(";");
    appendNumber(output_, (background < 8 ? 40 : 100) + vtColour(background & 7));
    output_.append("m");
    terminalAttribute_ = attribute;
}

} // namespace tarnwick
