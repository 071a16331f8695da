// The text console: the five operations, the fit rule, stream mode, and when the screen
// is drawn.
#include "console/text_console.h"

#include "console/characters.h"
#include "console/number_format.h"

#include <algorithm>

namespace tarnwick {

namespace {

constexpr std::size_t LongItem = 256;
constexpr int ClockReadInterval = 64;
constexpr int TabStop = 8;
constexpr std::string_view HideCursor = "\x1b[?25l";
constexpr std::string_view ResetAndShowCursor = "\x1b[0m\x1b[?25h";
// The scrolling region back to the whole screen; setting it moves the cursor, so it is
// saved (ESC 7) and restored (ESC 8) around that.
constexpr std::string_view WholeScreenScrolls = "\0337\x1b[r\0338";

} // namespace

TextConsole::TextConsole(OutputSink &sink, Settings settings)
    : settings_(settings), sink_(sink), output_(sink) {
    settings_.width = std::max(settings_.width, 1);
    if (settings_.mode == Mode::Screen) row_.emplace(settings_.width, output_);
}

TextConsole::~TextConsole() {
    finish();
}

void TextConsole::setColors(int foreground, int background) {
    startOutput();
    attribute_ = static_cast<Attribute>((background & 0x0F) << 4 | (foreground & 0x0F));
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
    if (row_) column_ = std::clamp(column, 1, settings_.width);
    afterOperation(false);
}

void TextConsole::flush() {
    if (!started_) return;
    if (row_) drawRow();
    output_.handOn();
}

void TextConsole::finish() {
    if (finished_) return;
    finished_ = true;
    if (!started_) return;
    if (row_) {
        drawRow();
        if (settings_.rows >= 2) output_.append(WholeScreenScrolls);
        output_.append(ResetAndShowCursor);
    }
    output_.handOn();
}

void TextConsole::startOutput() {
    if (started_) return;
    started_ = true;
    if (row_) takeTheScreen();
}

// The program reads nothing from the terminal, so it cannot ask where the cursor is. With
// the whole screen scrolling, a line feed and a cursor-up leave a cursor on any row where
// it was, but on row R they scroll the screen up one row and put the cursor on row R - 1,
// right below the command line. Then a scrolling region of rows 1 to R - 1 keeps every
// line end off row R.
void TextConsole::takeTheScreen() {
    output_.append(HideCursor);
    if (settings_.rows < 2) return;
    output_.append(WholeScreenScrolls);
    output_.append("\n\x1b[A\r");
    output_.append("\0337\x1b[1;" + std::to_string(settings_.rows - 1) + "r\0338");
}

void TextConsole::writeItem(std::string_view item) {
    writeItem(item, isPlainAscii(item));
}

// The fit rule first: an item that is very long, or longer than what is left of the row,
// starts on a new row, unless the cursor already stands at the start of one.
void TextConsole::writeItem(std::string_view item, bool plainAscii) {
    const auto length = static_cast<long long>(plainAscii ? item.size() : characterCount(item));
    const long long used = column_ - 1;
    if ((length >= static_cast<long long>(LongItem) || length > settings_.width - used) &&
        used != 0) {
        lineEnd();
    }
    if (row_ && plainAscii) {
        for (char c : item) {
            // Deferred wrap: a row filled to its last column moves on only when more
            // text comes.
            if (column_ > settings_.width) lineEnd();
            row_->putAscii(column_++, c, attribute_);
        }
    } else if (row_) {
        forEachCharacter(item, [&](std::string_view c) { screenCharacter(screenGlyph(c)); });
    } else if (plainAscii) {
        output_.append(item);
        column_ += static_cast<int>(item.size());
    } else {
        std::string bytes;
        forEachCharacter(item, [&](std::string_view c) { streamCharacter(c, bytes); });
        output_.append(bytes);
    }
}

void TextConsole::screenCharacter(std::string_view glyph) {
    if (column_ > settings_.width) lineEnd();
    row_->put(column_++, glyph, attribute_);
}

void TextConsole::streamCharacter(std::string_view character, std::string &bytes) {
    if (settings_.terminal && isControl(character)) {
        bytes += '?';
        ++column_;
        return;
    }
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

void TextConsole::lineEnd() {
    if (row_) {
        row_->lineEnd(column_, attribute_);
    } else {
        output_.append("\r\n");
    }
    column_ = 1;
}

void TextConsole::afterOperation(bool lineEnded) {
    const bool now =
        settings_.refreshInterval.count() == 0 || lineEnded || (row_ && row_->hasNewCells());
    // Reading the clock costs more than a progress update: look at it now and then only.
    if (!now && ++operationsSinceClock_ < ClockReadInterval) return;
    operationsSinceClock_ = 0;
    const auto time = std::chrono::steady_clock::now();
    if (!now && time - lastHandOn_ < settings_.refreshInterval) return;
    if (row_) drawRow();
    output_.handOn();
    lastHandOn_ = time;
}

void TextConsole::drawRow() {
    if (sink_.resumedSinceLastCall()) {
        // What waits was meant for the screen as it was; the shell has written since, and
        // the terminal's colours and cursor are its own again.
        output_.discard();
        output_.append("\r");
        takeTheScreen();
        row_->forgetWhatIsShown();
    }
    row_->draw(column_);
}

} // namespace tarnwick
