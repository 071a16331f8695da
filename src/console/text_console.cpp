// The text console: layout, the fit rule, stream bytes and the terminal's row model.
#include "console/text_console.h"

#include "console/number_format.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tarnwick {

namespace {

constexpr std::size_t LongItem = 256;
constexpr int ClockReadInterval = 64;
constexpr std::size_t PendingLimit = 64 * 1024;
constexpr int TabStop = 8;
constexpr std::string_view HideCursor = "\x1b[?25l";
constexpr std::string_view ResetAndShowCursor = "\x1b[0m\x1b[?25h";

// Length of the UTF-8 sequence that starts at text[pos]; 1 for a byte that starts none.
std::size_t characterLength(std::string_view text, std::size_t pos) {
    auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = lead < 0xC2 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 1;
    if (length == 1 || pos + length > text.size()) return 1;
    for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[pos + i]) & 0xC0) != 0x80) return 1;
    }
    return length;
}

// Printable ASCII only: one byte is one character and one cell. Eight bytes at a time:
// a byte below 20 hex borrows, one of 7F or above carries or has its top bit set.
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

template <class Visit> void forEachCharacter(std::string_view text, Visit visit) {
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t length = characterLength(text, pos);
        visit(text.substr(pos, length));
        pos += length;
    }
}

char32_t codePoint(std::string_view character) {
    auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(character[i])); };
    switch (character.size()) {
    case 2: return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3: return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    case 4: return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
    default: return byte(0);
    }
}

// Characters that a terminal would not show in exactly one cell: controls, combining
// marks, and the wide East Asian and emoji ranges.
bool occupiesOneCell(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;
    if ((c >= 0x0300 && c < 0x0370) || (c >= 0x200B && c < 0x2010) || c == 0xFEFF) return false;
    return !((c >= 0x1100 && c < 0x1160) || (c >= 0x2E80 && c < 0xA4D0) ||
             (c >= 0xAC00 && c < 0xD7A4) || (c >= 0xF900 && c < 0xFB00) ||
             (c >= 0xFE30 && c < 0xFE50) || (c >= 0xFF00 && c < 0xFF61) ||
             (c >= 0xFFE0 && c < 0xFFE7) || (c >= 0x1F300 && c < 0x1FB00) ||
             (c >= 0x20000 && c < 0x3FFFE));
}

// What a character shows in its cell: itself, or "?" where the terminal would not give it
// exactly one cell, so that the console's model of the row stays what the terminal shows.
std::string_view screenGlyph(std::string_view character) {
    if (character.size() == 1 && static_cast<unsigned char>(character[0]) >= 0x80) return "?";
    return occupiesOneCell(codePoint(character)) ? character : "?";
}

// The terminal's colour number for a palette colour: the palette orders blue, green, red
// the other way round.
int ansiColour(int paletteColour) {
    static constexpr int Order[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return Order[paletteColour & 7];
}

// The number of characters in a text: each valid UTF-8 sequence counts once, any other
// byte counts once on its own.
std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    forEachCharacter(text, [&](std::string_view) { ++count; });
    return count;
}

} // namespace

TextConsole::TextConsole(OutputSink &sink, Settings settings) : sink_(sink), settings_(settings) {
    pending_.resize(PendingLimit);
    settings_.width = std::max(settings_.width, 1);
    if (settings_.mode == Mode::Screen) {
        wanted_.resize(static_cast<std::size_t>(settings_.width));
        shown_.resize(static_cast<std::size_t>(settings_.width));
    }
}

TextConsole::~TextConsole() { finish(); }

void TextConsole::setColors(int foreground, int background) {
    startOutput();
    attribute_ = static_cast<std::uint8_t>((background & 0x0F) << 4 | (foreground & 0x0F));
    afterOperation(false);
}

void TextConsole::writeText(std::string_view text) {
    startOutput();
    writeItem(text);
    afterOperation(false);
}

void TextConsole::writeLine(std::string_view text) {
    startOutput();
    writeItem(text);
    lineEnd();
    afterOperation(true);
}

void TextConsole::writeNumber(float value) {
    startOutput();
    char item[NumberItemCapacity];
    writeItem({item, formatNumber(value, item)}, true);
    afterOperation(false);
}

void TextConsole::moveToColumn(int column) {
    startOutput();
    if (settings_.mode == Mode::Screen) column_ = std::clamp(column, 1, settings_.width);
    afterOperation(false);
}

void TextConsole::finish() {
    if (finished_) return;
    finished_ = true;
    if (!started_) return;
    if (settings_.mode == Mode::Screen) {
        drawRow();
        emit(ResetAndShowCursor);
    }
    handOn();
}

void TextConsole::startOutput() {
    if (started_) return;
    started_ = true;
    if (settings_.mode == Mode::Screen) emit(HideCursor);
}

void TextConsole::writeItem(std::string_view item) { writeItem(item, isPlainAscii(item)); }

// The fit rule first: an item that is very long, or longer than what is left of the row,
// starts on a new row, unless the cursor already stands at the start of one.
void TextConsole::writeItem(std::string_view item, bool plain) {
    const auto length = static_cast<long long>(plain ? item.size() : characterCount(item));
    const long long used = column_ - 1;
    if ((length >= static_cast<long long>(LongItem) || length > settings_.width - used) && used != 0) {
        lineEnd();
    }
    if (settings_.mode == Mode::Screen && plain) {
        for (char c : item) {
            if (column_ > settings_.width) lineEnd();
            const auto at = static_cast<std::size_t>(column_++ - 1);
            wanted_[at] = static_cast<unsigned char>(c) | Cell{attribute_} << 32;
            rowHasNewCells_ = rowHasNewCells_ || shown_[at] == 0;
        }
    } else if (settings_.mode == Mode::Screen) {
        forEachCharacter(item, [&](std::string_view c) { screenCharacter(screenGlyph(c)); });
    } else if (plain) {
        emit(item);
        column_ += static_cast<int>(item.size());
    } else {
        std::string bytes;
        forEachCharacter(item, [&](std::string_view c) { streamCharacter(c, bytes); });
        emit(bytes);
    }
}

void TextConsole::streamCharacter(std::string_view character, std::string &bytes) {
    switch (character[0]) {
    case '\r':
    case '\n':
        bytes += "\r\n";
        column_ = 1;
        return;
    case '\v':
    case '\f':
        column_ = 1;
        break;
    case '\t':
        column_ = ((column_ - 1) / TabStop + 1) * TabStop + 1;
        break;
    default:
        ++column_;
        break;
    }
    bytes += character;
}

void TextConsole::screenCharacter(std::string_view glyph) {
    // Deferred wrap: a row filled to its last column moves on only when more text comes.
    if (column_ > settings_.width) lineEnd();
    const auto at = static_cast<std::size_t>(column_++ - 1);
    wanted_[at] = packCell(glyph, attribute_);
    rowHasNewCells_ = rowHasNewCells_ || shown_[at] == 0;
}

void TextConsole::lineEnd() {
    if (settings_.mode == Mode::Stream) {
        emit("\r\n");
        column_ = 1;
        return;
    }
    drawRow();
    // A row that scrolls in is blank in the current colours.
    sendAttribute(attribute_);
    // From a pending wrap, CR returns to the start of the same row: one row down in all.
    emit("\r\n");
    std::fill(wanted_.begin(), wanted_.end(), Cell{0});
    std::fill(shown_.begin(), shown_.end(), Cell{0});
    rowHasNewCells_ = false;
    column_ = 1;
    terminalColumn_ = 1;
}

void TextConsole::afterOperation(bool lineEnded) {
    const bool now = settings_.refreshInterval.count() == 0 || lineEnded || rowHasNewCells_;
    // Reading the clock costs more than a progress update: look at it now and then only.
    if (!now && ++operationsSinceClock_ < ClockReadInterval) return;
    operationsSinceClock_ = 0;
    auto time = std::chrono::steady_clock::now();
    if (!now && time - lastHandOn_ < settings_.refreshInterval) return;
    if (settings_.mode == Mode::Screen) drawRow();
    handOn();
    lastHandOn_ = time;
}

// Sends the cells of the current row that the terminal does not show yet, then puts the
// terminal's cursor where the console's is, a pending wrap included.
void TextConsole::drawRow() {
    const int width = settings_.width;
    for (int column = 1; column <= width; ++column) {
        const auto at = static_cast<std::size_t>(column - 1);
        if (wanted_[at] == 0 || wanted_[at] == shown_[at]) continue;
        if (terminalColumn_ != column) sendColumnMove(column);
        sendAttribute(static_cast<std::uint8_t>(wanted_[at] >> 32));
        emit(glyphOf(wanted_[at]));
        shown_[at] = wanted_[at];
        terminalColumn_ = column + 1;
    }
    rowHasNewCells_ = false;
    if (column_ <= width) {
        if (terminalColumn_ != column_) sendColumnMove(column_);
    } else if (terminalColumn_ <= width) {
        // The console's cursor waits beyond the last cell: rewrite that cell so that the
        // terminal waits there too.
        const Cell &last = shown_.back();
        sendColumnMove(width);
        sendAttribute(static_cast<std::uint8_t>(last >> 32));
        emit(glyphOf(last));
        terminalColumn_ = width + 1;
    }
}

TextConsole::Cell TextConsole::packCell(std::string_view glyph, std::uint8_t attribute) {
    Cell cell = Cell{attribute} << 32;
    for (std::size_t i = 0; i < glyph.size() && i < 4; ++i) {
        cell |= Cell{static_cast<unsigned char>(glyph[i])} << (8 * i);
    }
    return cell;
}

std::string_view TextConsole::glyphOf(const Cell &cell) {
    const char *bytes = reinterpret_cast<const char *>(&cell);
    std::size_t size = 0;
    while (size < 4 && ((cell >> (8 * size)) & 0xFF) != 0) ++size;
    static_assert(std::endian::native == std::endian::little, "cells keep their glyph in the low bytes");
    return {bytes, size};
}

void TextConsole::sendColumnMove(int column) {
    emit("\x1b[" + std::to_string(column) + "G");
    terminalColumn_ = column;
}

void TextConsole::sendAttribute(std::uint8_t attribute) {
    if (terminalAttribute_ == attribute) return;
    int foreground = attribute & 0x0F;
    int background = attribute >> 4;
    int fg = (foreground < 8 ? 30 : 90) + ansiColour(foreground);
    int bg = (background < 8 ? 40 : 100) + ansiColour(background);
    emit("\x1b[" + std::to_string(fg) + ";" + std::to_string(bg) + "m");
    terminalAttribute_ = attribute;
}

void TextConsole::emit(std::string_view bytes) {
    if (bytes.size() <= pending_.size() - pendingSize_) {
        std::memcpy(pending_.data() + pendingSize_, bytes.data(), bytes.size());
        pendingSize_ += bytes.size();
        return;
    }
    sink_.write({pending_.data(), pendingSize_});
    pendingSize_ = 0;
    if (bytes.size() > pending_.size()) {
        sink_.write(bytes);
    } else {
        std::memcpy(pending_.data(), bytes.data(), bytes.size());
        pendingSize_ = bytes.size();
    }
}

void TextConsole::handOn() {
    if (pendingSize_ > 0) sink_.write({pending_.data(), pendingSize_});
    pendingSize_ = 0;
    sink_.flush();
}

} // namespace tarnwick
