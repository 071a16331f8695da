// The text console: layout, the fit rule, stream bytes and the terminal's row model.
#include "console/text_console.h"

#include "console/number_format.h"

#include <algorithm>

namespace tarnwick {

namespace {

constexpr std::size_t LongItem = 256;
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
std::string screenGlyph(std::string_view character) {
    if (character.size() == 1 && static_cast<unsigned char>(character[0]) >= 0x80) return "?";
    return occupiesOneCell(codePoint(character)) ? std::string(character) : "?";
}

// The terminal's colour number for a palette colour: the palette orders blue, green, red
// the other way round.
int ansiColour(int paletteColour) {
    static constexpr int Order[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return Order[paletteColour & 7];
}

} // namespace

std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    forEachCharacter(text, [&](std::string_view) { ++count; });
    return count;
}

TextConsole::TextConsole(OutputSink &sink, Settings settings) : sink_(sink), settings_(settings) {
    settings_.width = std::max(settings_.width, 1);
    if (settings_.mode == Mode::Screen) row_.resize(static_cast<std::size_t>(settings_.width));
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
    writeItem(formatNumber(value));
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
        sink_.write(ResetAndShowCursor);
    }
    handOn();
}

void TextConsole::startOutput() {
    if (started_) return;
    started_ = true;
    if (settings_.mode == Mode::Screen) sink_.write(HideCursor);
}

// The fit rule: an item that is very long, or longer than what is left of the row, starts
// on a new row, unless the cursor already stands at the start of one.
void TextConsole::writeItem(std::string_view item) {
    long long used = column_ - 1;
    auto length = static_cast<long long>(characterCount(item));
    if ((length >= static_cast<long long>(LongItem) || length > settings_.width - used) && used != 0) {
        lineEnd();
    }
    if (settings_.mode == Mode::Screen) {
        forEachCharacter(item, [&](std::string_view c) { screenCharacter(c); });
    } else {
        forEachCharacter(item, [&](std::string_view c) { streamCharacter(c); });
    }
}

void TextConsole::streamCharacter(std::string_view character) {
    switch (character[0]) {
    case '\r':
    case '\n':
        sink_.write("\r\n");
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
    sink_.write(character);
}

void TextConsole::screenCharacter(std::string_view character) {
    // Deferred wrap: a row filled to its last column moves on only when more text comes.
    if (column_ > settings_.width) lineEnd();
    RowCell &cell = row_[static_cast<std::size_t>(column_ - 1)];
    cell.wanted = Cell{screenGlyph(character), attribute_};
    cell.written = true;
    if (!cell.drawn) rowHasNewCells_ = true;
    ++column_;
}

void TextConsole::lineEnd() {
    if (settings_.mode == Mode::Stream) {
        sink_.write("\r\n");
        column_ = 1;
        return;
    }
    drawRow();
    // A row that scrolls in is blank in the current colours.
    sendAttribute(attribute_);
    // From a pending wrap, CR returns to the start of the same row: one row down in all.
    sink_.write("\r\n");
    std::fill(row_.begin(), row_.end(), RowCell{});
    rowHasNewCells_ = false;
    column_ = 1;
    terminalColumn_ = 1;
}

void TextConsole::afterOperation(bool lineEnded) {
    bool now = settings_.refreshInterval.count() == 0 || lineEnded || rowHasNewCells_;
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
        RowCell &cell = row_[static_cast<std::size_t>(column - 1)];
        if (!cell.written || (cell.drawn && cell.shown == cell.wanted)) continue;
        if (terminalColumn_ != column) sendColumnMove(column);
        sendAttribute(cell.wanted.attribute);
        sink_.write(cell.wanted.glyph);
        cell.shown = cell.wanted;
        cell.drawn = true;
        terminalColumn_ = column + 1;
    }
    rowHasNewCells_ = false;
    if (column_ <= width) {
        if (terminalColumn_ != column_) sendColumnMove(column_);
    } else if (terminalColumn_ <= width) {
        // The console's cursor waits beyond the last cell: rewrite that cell so that the
        // terminal waits there too.
        const Cell &last = row_.back().shown;
        sendColumnMove(width);
        sendAttribute(last.attribute);
        sink_.write(last.glyph);
        terminalColumn_ = width + 1;
    }
}

void TextConsole::sendColumnMove(int column) {
    sink_.write("\x1b[" + std::to_string(column) + "G");
    terminalColumn_ = column;
}

void TextConsole::sendAttribute(std::uint8_t attribute) {
    if (terminalAttribute_ == attribute) return;
    int foreground = attribute & 0x0F;
    int background = attribute >> 4;
    int fg = (foreground < 8 ? 30 : 90) + ansiColour(foreground);
    int bg = (background < 8 ? 40 : 100) + ansiColour(background);
    sink_.write("\x1b[" + std::to_string(fg) + ";" + std::to_string(bg) + "m");
    terminalAttribute_ = attribute;
}

void TextConsole::handOn() { sink_.flush(); }

} // namespace tarnwick
