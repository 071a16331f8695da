// A small model of a VT terminal.
#include "support/terminal_model.h"

#include "console/characters.h"

#include <algorithm>

#include <sstream>

namespace tarnwick::testing {

// Interprets a byte stream as cursor moves, colour changes and glyphs on a grid. play sorts the
// bytes: escape sequences gather in pending_ until complete and mostly go to control, line feeds
// go to lineFeed, and printable characters go to put, which calls lineFeed itself when a line
// wraps. Rows and margins are 0-based inside while columns are 1-based, and column width_ + 1
// stands for a pending wrap. Input the model does not know adds to errors_ and playing goes on.
TerminalModel::TerminalModel(int width, int rows, int startRow)
    : width_(width), rows_(rows),
      grid_(static_cast<std::size_t>(rows), std::vector<Cell>(static_cast<std::size_t>(width))),
      row_(startRow), bottom_(rows - 1) {}

void TerminalModel::play(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        // pending_ outlives the call, so an escape sequence may be split between two calls of
        // play.
        if (!pending_.empty()) {
            if (c == '\x18') {
                pending_.clear();
                continue;
            }
            pending_ += c;
            if (pending_.size() == 2 && (c == '7' || c == '8')) {
                if (c == '7') {
                    // Only the position is saved, not the colours. The column may be width_ + 1,
                    // so a pending wrap comes back with it.
                    savedRow_ = row_;
                    savedColumn_ = column_;
                } else {
                    row_ = savedRow_;
                    column_ = savedColumn_;
                }
                pending_.clear();
            } else if (pending_.size() >= 3 && (c >= 0x40 && c <= 0x7E)) {
                control(pending_);
                pending_.clear();
            } else if (pending_.size() == 2 && c != '[') {
                errors_.push_back("unknown escape " + pending_);
                pending_.clear();
            }
            continue;
        }
        auto byte = static_cast<unsigned char>(c);
        if (c == '\x1b') {
            pending_ = c;
        } else if (c == '\r') {
            column_ = 1;
        } else if (c == '\n') {
            lineFeed();
        } else if (c == '\x18') {
        } else if (byte < 0x20 || byte == 0x7F) {
            errors_.push_back("control byte " + std::to_string(byte));
        } else {
            // The lead byte gives the length: 0xE2 means three bytes, of which two are skipped
            // here and the third by the loop.
            std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
            put(std::string(bytes.substr(i, length)));
            i += length - 1;
        }
    }
}

// As xterm does: a combining mark joins the cell before the cursor, and a wide character
// that would start in the last column goes to the next row.
void TerminalModel::put(std::string glyph) {
    const int cells = cellWidth(glyph);
    if (cells == 0) {
        // With width 80 and a wrap pending, column_ is 81 and before is 80, so the mark joins the
        // last cell. In column 1 there is no cell before, and the mark is dropped.
        const int before = std::min(column_, width_ + 1) - 1;
        if (before >= 1) {
            auto &row = grid_[static_cast<std::size_t>(row_)];
            std::size_t at = static_cast<std::size_t>(before - 1);
            if (row[at].glyph.empty() && at > 0) --at; // the right half of a wide one
            row[at].glyph += glyph;
        }
        return;
    }
    // With width 80, a narrow glyph fits at column 80 and leaves column_ at 81; the next glyph
    // wraps. A wide one at column 80 would need column 81, so it wraps at once.
    if (column_ + cells - 1 > width_) {
        column_ = 1;
        lineFeed();
    }
    auto &row = grid_[static_cast<std::size_t>(row_)];
    Cell &cell = row[static_cast<std::size_t>(column_ - 1)];
    cell.glyph = std::move(glyph);
    cell.colours = std::to_string(foreground_) + ";" + std::to_string(background_);
    if (cells == 2) {
        Cell &right = row[static_cast<std::size_t>(column_)];
        // The empty glyph marks the right half of a wide character, which a combining mark looks
        // for.
        right.glyph.clear();
        right.colours = cell.colours;
    }
    column_ += cells;
}

// At the bottom margin a line feed scrolls the rows between the margins; below it, at the
// screen's last row, it does nothing.
void TerminalModel::lineFeed() {
    if (column_ > width_) column_ = width_; // a line feed ends a pending wrap
    if (row_ == bottom_) {
        // Erasing first moves the rows below the margin up by one; inserting at bottom_ puts them
        // back in place, so only the region scrolls.
        grid_.erase(grid_.begin() + top_);
        grid_.insert(grid_.begin() + bottom_, std::vector<Cell>(static_cast<std::size_t>(width_)));
    } else if (row_ + 1 < rows_) {
        ++row_;
    }
}

void TerminalModel::control(std::string_view sequence) {
    // Drops ESC, '[' and the final byte: ESC [ 1 2 C leaves "12".
    std::string_view body = sequence.substr(2, sequence.size() - 3);
    char final = sequence.back();
    auto number = [&](std::string_view text, int otherwise) {
        return text.empty() ? otherwise : std::stoi(std::string(text));
    };
    if (final == 'C') {
        if (column_ > width_) column_ = width_;
        column_ = std::min(width_, column_ + number(body, 1));
    } else if (final == 'A') {
        if (column_ > width_) column_ = width_;
        // A cursor above the top margin may climb to the screen's first row, while one inside the
        // region stops at the margin.
        const int stop = row_ >= top_ ? top_ : 0;
        row_ = std::max(stop, row_ - number(body, 1));
    } else if (final == 'r') {
        const std::size_t semicolon = body.find(';');
        // Missing numbers mean the whole screen. ESC [ 2 ; 10 r sets top_ to 1 and bottom_ to 9.
        const int top = number(body.substr(0, semicolon), 1);
        const int bottom =
            semicolon == std::string_view::npos ? rows_ : number(body.substr(semicolon + 1), rows_);
        if (top < bottom && bottom <= rows_) {
            top_ = top - 1;
            bottom_ = bottom - 1;
            // Setting margins also homes the cursor, so a sender that wants to keep its place must
            // save and restore it.
            row_ = 0;
            column_ = 1;
        } else {
            errors_.push_back("bad margins " + std::string(body));
        }
    } else if (final == 'm') {
        std::stringstream parts{std::string(body)};
        std::string part;
        if (body.empty()) part = "0";
        // ESC [ m has no parts for getline to find; the second condition lets the loop run once,
        // as code 0, and the break below ends it.
        while (std::getline(parts, part, ';') || body.empty()) {
            int code = part.empty() ? 0 : std::stoi(part);
            if (code == 0) {
                foreground_ = 39;
                background_ = 49;
            } else if ((code >= 30 && code <= 37) || (code >= 90 && code <= 97) || code == 39) {
                foreground_ = code;
            } else if ((code >= 40 && code <= 47) || (code >= 100 && code <= 107) || code == 49) {
                background_ = code;
            } else {
                errors_.push_back("unknown SGR " + part);
            }
            if (body.empty()) break;
        }
    } else if (body == "?25" && (final == 'l' || final == 'h')) {
        cursorVisible_ = final == 'h';
    } else {
        errors_.push_back("unknown sequence ESC" + std::string(sequence.substr(1)));
    }
}

std::string TerminalModel::row(int r) const {
    std::string text;
    for (const Cell &cell : grid_[static_cast<std::size_t>(r)])
        text += cell.glyph; // the right half of a wide character adds nothing
    // On a blank row the search gives npos, and npos + 1 is 0, so the whole text is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::string TerminalModel::screen() const {
    std::string text;
    for (int r = 0; r < rows_; ++r)
        text += row(r) + "\n";
    // One newline stays after the last row with text: "a\n\n\n" becomes "a\n". A blank screen
    // shrinks to a lone newline, cleared below.
    while (text.size() >= 2 && text.ends_with("\n\n"))
        text.pop_back();
    if (text == "\n") text.clear();
    return text;
}

// The column is 1-based, unlike the row. Both halves of a wide character give the same colours.
std::string TerminalModel::colours(int r, int column) const {
    return grid_[static_cast<std::size_t>(r)][static_cast<std::size_t>(column - 1)].colours;
}

} // namespace tarnwick::testing
