// A small model of a VT terminal: enough of xterm's behaviour to play the console's bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::testing {

// Plays bytes onto a grid of cells the way xterm and tmux do for the sequences the console
// sends: printable UTF-8, CR, LF (scrolling at the bottom), autowrap with a pending wrap,
// CHA (ESC [ n G), SGR colours (ESC [ ... m), cursor visibility (ESC [ ? 25 l/h), CAN.
// Anything else makes the model record an error.
class TerminalModel {
  public:
    TerminalModel(int width, int rows);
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
    int foreground_ = 39;
    int background_ = 49;
    bool cursorVisible_ = true;
    std::string pending_; // an unfinished escape sequence
    std::vector<std::string> errors_;
};

} // namespace tarnwick::testing
