// Characters as the console counts and shows them: UTF-8 sequences, cells, the "?" rule.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarnwick {

// The length of the character that starts at text[pos]: a whole, well-formed UTF-8
// sequence, or 1 for a byte that starts none.
std::size_t characterLength(std::string_view text, std::size_t pos);

// The number of characters in a text, counted by characterLength.
std::size_t characterCount(std::string_view text);

// Whether every byte is printable ASCII, so that one byte is one character and one cell.
bool isPlainAscii(std::string_view text);

// What a character shows on a terminal: itself, or "?" for what must not reach one:
// controls, bytes that are no well-formed UTF-8, and format characters that show nothing
// but could change how the rest shows (direction overrides, joiners).
std::string_view screenGlyph(std::string_view character);

// The cells a terminal gives a glyph (as screenGlyph gives it): 0 for a combining mark,
// which joins the cell before it, 2 for an East Asian wide or fullwidth character, 1 for
// any other. From Unicode's data files (cell_width_table.h).
int cellWidth(std::string_view glyph);

// Whether a character (as characterLength cuts it) is a control character, or a byte that
// is no UTF-8 character and could be one on a terminal that reads bytes: C0 and C1
// controls, DEL, and every lone byte from 80 hex up.
bool isControl(std::string_view character);

// Calls visit with each character of the text in turn.
template <class Visit> void forEachCharacter(std::string_view text, Visit visit) {
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = characterLength(text, pos);
        visit(text.substr(pos, length));
        pos += length;
    }
}

} // namespace tarnwick
