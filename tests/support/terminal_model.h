// A small model of a VT terminal: enough of xterm's behaviour to play the console's bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::testing {

// Plays bytes onto a grid of cells the way xterm and tmux do for the sequences the console
// sends: printable UTF-8 (wide characters in two cells, combining marks in the cell before),
// CR, LF (scrolling within the margins), autowrap with a pending wrap, CUF (ESC [ n C), CUU
// (ESC [ n A), SGR colours (ESC [ ... m), cursor visibility (ESC [ ? 25 l/h), top and
// bottom margins (ESC [ t ; b r), saving and restoring the cursor (ESC 7, ESC 8), CAN.
// Anything else, such as a column move no VT100 has (ESC [ n G) or margins with no row
// between them, makes the model record an error.
class TerminalModel {
  public:
    // The cursor starts in column 1 of row startRow (0-based).
    TerminalModel(int width, int rows, int startRow = 0);
    void play(std::string_view bytes);

    // Row r (0-based) as text, trailing blanks removed.
    std::string row(int r) const;
    // All rows, each followed by "\n", trailing empty rows removed.
    std::string screen() const;
    // The SGR colours a cell was written with: "fg;bg", or "" for a blank never written.
    std::string colours(int r, int column) const;

    int cursorRow() const { return row_; }
    int cursorColumn() const { return column_; } // 1-based; width + 1 while a wrap is pending
    bool cursorVisible() const { return cursorVisible_; }
    // Whether the margins are the whole screen.
    bool fullScrollingRegion() const { return top_ == 0 && bottom_ == rows_ - 1; }
    const std::vector<std::string> &errors() const { return errors_; }

  private:
    struct Cell {
        std::string glyph = " ";
        std::string colours;
    };
    void put(std::string glyph);
    void lineFeed();
    void control(std::string_view sequence);

    int width_;
    int rows_;
    std::vector<std::vector<Cell>> grid_;
    int row_ = 0;
    int column_ = 1;
    int top_ = 0; // the scrolling region, 0-based rows
    int bottom_ = 0;
    int savedRow_ = 0;
    int savedColumn_ = 1;
    int foreground_ = 39;
    int background_ = 49;
    bool cursorVisible_ = true;
    std::string pending_; // an unfinished escape sequence
    std::vector<std::string> errors_;
};

} // namespace tarnwick::testing
