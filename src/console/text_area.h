// The screen's text area as the terminal should show it, and as it does: the row under the
// cursor and the rows ended since the last draw, drawn as the difference.
#pragma once

#include "console/output_buffer.h"

#include <array>
#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

namespace tarnwick {

// Colours of a cell: background in the high nibble, foreground in the low, palette order.
using Attribute = std::uint8_t;

// Keeps the row under the cursor in two pictures, what the program put into each cell and
// what the terminal has been sent for it, and sends the terminal the difference (SGR
// colours, and carriage return and cursor forward to move within the row, which every
// terminal from the VT100 on has). Rows that the program ends wait to be drawn with the
// next draw; of many rows ended since then only those that stay on the screen are kept and
// sent, so a terminal that scrolls thousands of rows between two draws gets a screenful.
// Drawing leaves the terminal showing what drawing every row at once would have left. What
// it keeps grows with the window's width, and with the text written since the last draw,
// never with the window's height.
class TextArea {
  public:
    // `rows` is how many rows of text stay on the screen as it scrolls (the scrolling
    // region's height, or the whole window's); 0 when it is unknown, and then every ended
    // row is drawn at once.
    TextArea(int width, int rows, OutputBuffer &output);

    int rows() const { return rows_; }
    // The window has a new size: the current row is cut to the new width, and the terminal
    // is taken to show nothing of it (forgetWhatIsShown).
    void resize(int width, int rows);

    // Puts a glyph of `cells` cells (1, or 2 from a column before the last) into the row,
    // 1 <= column <= width.
    void put(int column, std::string_view glyph, int cells, Attribute attribute);
    // Puts printable ASCII into cells from `column` on; it must fit on the row.
    void putAsciiRun(int column, std::string_view text, Attribute attribute);
    // Adds a combining mark to the glyph whose cells end at `column`; nothing where no glyph
    // stands there.
    void combine(int column, std::string_view mark);

    // Ends the current row, with the cursor in cursorColumn: the next row begins blank, and
    // scrolls in blank in `attribute` at the bottom of the text area.
    void lineEnd(int cursorColumn, Attribute attribute);
    // Ends `count` rows (count >= 1) whose cells do not matter: at least twice the area's
    // height in rows is ended after them before the next draw, so that they, and every row
    // before them, will have scrolled off the screen by then.
    void endRowsUnseen(long long count, Attribute attribute);
    // Sends the terminal what it does not show yet, then puts the terminal's cursor at
    // cursorColumn of the current row; width + 1 is the pending wrap after a full row.
    void draw(int cursorColumn);
    // The terminal shows nothing of the current row any more, its cursor is in column 1 of
    // the row the next draw draws on, and its colours are unknown (after the shell had the
    // terminal, after a resize). Rows ended and not yet drawn are drawn by the next draw.
    void forgetWhatIsShown();
    // Sends these colours, unless the terminal has them already.
    void sendAttribute(Attribute attribute);

  private:
    struct Cell {
        enum Part : std::uint8_t { Whole, LeftHalf, RightHalf };
        std::array<char, 12> glyph{}; // UTF-8, `size` bytes; what is left is 0
        std::uint8_t size = 0;        // 0: nothing put into it
        Attribute attribute = 0;
        Part part = Whole; // of a glyph two cells wide
        std::uint8_t spare = 0;
        bool operator==(const Cell &) const = default;
    };
    static_assert(sizeof(Cell) == 16);
    // A row ended and not yet drawn: its cells up to the last one put, where the cursor
    // was, and the colours of the row that its line end scrolls in.
    struct EndedRow {
        std::vector<Cell> cells;
        int cursorColumn;
        Attribute attribute;
    };

    void setCell(int column, const Cell &cell);
    // Draws one row: the cells that differ from `shown_` (all of a fresh row), then the
    // cursor's column.
    void drawRow(const Cell *wanted, std::size_t count, int cursorColumn);
    void sendLineEnd(Attribute attribute);
    void sendCursorTo(int column);
    void sendCell(int column, const Cell *cell);

    int width_;
    int rows_;
    OutputBuffer &output_;
    std::vector<Cell> current_; // the row under the cursor, as the program put it
    std::vector<Cell> shown_;   // that row as the terminal has been sent it
    // Rows ended since the last draw: at most 2 * rows_ - 1 are kept, the latest ones.
    std::deque<EndedRow> ended_;
    long long endedCount_ = 0;         // rows ended since the last draw, kept or not
    Attribute unseenAttribute_ = 0x07; // the colours of the last row ended unseen
    int terminalColumn_ = 1;           // where the terminal's cursor is; width + 1: wrap pending
    int terminalAttribute_ = -1;       // -1: unknown
};

} // namespace tarnwick
