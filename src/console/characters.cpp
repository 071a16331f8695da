// Characters as the console counts and shows them: UTF-8 sequences, cells, the "?" rule.
#include "console/characters.h"

#include "console/cell_width_table.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>

namespace tarnwick {

namespace {

// The length of the UTF-8 sequence that a byte starts by its form alone: 1 for ASCII and
// for bytes that start no sequence (continuation bytes, C0, C1, F5 to FF), else 2 to 4.
constexpr std::size_t utf8LeadLength(unsigned char lead) {
    return lead < 0xC2 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 1;
}

char32_t codePoint(std::string_view character) {
    auto byte = [&](std::size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(character[i]));
    };
    switch (character.size()) {
    case 2:
        return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3:
        return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    case 4:
        return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 |
               (byte(3) & 0x3F);
    default:
        return byte(0);
    }
}

bool within(char32_t c, std::span<const cell_widths::CodePointRange> ranges) {
    auto after = std::upper_bound(ranges.begin(), ranges.end(), c,
                                  [](char32_t value, const cell_widths::CodePointRange &range) {
                                      return value < range.first;
                                  });
    return after != ranges.begin() && c <= std::prev(after)->last;
}

} // namespace

// Well-formed UTF-8 only: after some lead bytes the second byte has a narrower range, which
// rules out overlong forms (E0 80 80), surrogates (ED A0 80) and code points above U+10FFFF
// (F4 90 80 80).
std::size_t characterLength(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    const std::size_t length = utf8LeadLength(lead);
    if (length == 1 || pos + length > text.size()) return 1;
    const auto second = static_cast<unsigned char>(text[pos + 1]);
    const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (second < low || second > high) return 1;
    for (std::size_t i = 2; i < length; ++i) {
        if ((static_cast<unsigned char>(text[pos + i]) & 0xC0) != 0x80) return 1;
    }
    return length;
}

std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    forEachCharacter(text, [&](std::string_view) { ++count; });
    return count;
}

// Eight bytes at a time: a byte below 20 hex borrows, one of 7F or above carries or has
// its top bit set.
bool isPlainAscii(std::string_view text) {
    constexpr std::uint64_t Blanks = 0x2020202020202020, Ones = 0x0101010101010101,
                            TopBits = 0x8080808080808080;
    auto plainEight = [&](std::size_t at) {
        std::uint64_t x;
        std::memcpy(&x, text.data() + at, 8);
        return (((x - Blanks) | (x + Ones) | x) & TopBits) == 0;
    };
    if (text.size() < 8) {
        return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    }
    for (std::size_t i = 0; i + 8 <= text.size(); i += 8) {
        if (!plainEight(i)) return false;
    }
    return plainEight(text.size() - 8); // the last, possibly overlapping, eight
}

bool isControl(std::string_view character) {
    const auto lead = static_cast<unsigned char>(character[0]);
    if (character.size() == 1) return lead < 0x20 || lead >= 0x7F;
    return lead == 0xC2 && static_cast<unsigned char>(character[1]) < 0xA0; // U+0080 to U+009F
}

std::string_view screenGlyph(std::string_view character) {
    if (isControl(character)) return "?";
    if (character.size() > 1 && within(codePoint(character), cell_widths::Invisible)) return "?";
    return character;
}

int cellWidth(std::string_view glyph) {
    if (glyph.size() == 1) return 1;
    const char32_t c = codePoint(glyph);
    if (within(c, cell_widths::NoCell)) return 0;
    return within(c, cell_widths::TwoCells) ? 2 : 1;
}

} // namespace tarnwick
