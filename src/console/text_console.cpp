// The text console: the five operations, the fit rule, stream mode, and when text is
// handed on.
#include "console/text_console.h"

#include "console/characters.h"
#include "console/number_format.h"

#include <algorithm>
#include <cstring>

namespace tarnwick {

namespace {

using namespace screen_sequence;

constexpr std::size_t LongItem = 256;
// Reading the clock costs more than a progress update: it is read now and then only.
constexpr int ClockReadInterval = 64;
constexpr int TabStop = 8;
// The longest number item below 2^24: " 1.677722E+07 ".
constexpr long long LongestCountItem = 14;
// writeShortAscii copies items of up to this many bytes in one piece of this size.
constexpr std::size_t ShortItem = 16;
static_assert(LongestCountItem <= ShortItem && ShortItem <= NumberItemCapacity);

} // namespace

TextConsole::TextConsole(OutputSink &sink, Settings settings)
    : settings_(std::move(settings)), output_(sink) {
    settings_.width = std::max(settings_.width, 1);
    if (settings_.mode == Mode::Screen) {
        area_.emplace(settings_.width, textAreaRows(settings_.rows), output_);
    }
}

// A console given up while an exception leaves the run finishes as far as it can.
TextConsole::~TextConsole() {
    try {
        finish();
    } catch (...) {
    }
}

void TextConsole::setColors(int foreground, int background) {
    // Before the screen is taken: its first line end scrolls a row in blank in them.
    attribute_ = static_cast<Attribute>((background & 0x0F) << 4 | (foreground & 0x0F));
    startOutput();
    afterOperation();
}

void TextConsole::writeText(std::string_view text) {
    startOutput();
    writeItem(text);
    afterOperation();
}

void TextConsole::writeLine(std::string_view text) {
    startOutput();
    writeItem(text);
    lineEnd();
    afterOperation();
}

void TextConsole::writeNumber(float value) {
    startOutput();
    char item[NumberItemCapacity];
    writeItem({item, formatNumber(value, item)}, true);
    afterOperation();
}

// The updates one by one, as moveToColumn, writeNumber and writeText would write them: on a
// stream the column move does nothing, so each follows the last, with line ends where the
// fit rule puts them; on the screen each begins at `column` again. There only the updates
// whose cells can still show afterwards are put, the rows before them ended unseen.
void TextConsole::writeCounts(std::uint32_t first, std::uint32_t step, std::uint32_t last,
                              int column, std::string_view suffix) {
    startOutput();
    if (first <= last) {
        column = std::clamp(column, 1, settings_.width);
        std::uint32_t from = first;
        if (area_) {
            const ShownPart shown = shownPartOfRun(first, step, last, column, suffix.size());
            if (shown.rowsBefore > 0) area_->endRowsUnseen(shown.rowsBefore, attribute_);
            from = shown.from;
        }
        // The suffix in storage of ShortItem bytes, for writeShortAscii.
        char padded[ShortItem] = {};
        const bool shortSuffix = suffix.size() <= ShortItem;
        if (shortSuffix) std::memcpy(padded, suffix.data(), suffix.size());
        DecimalCount count(from, step);
        char item[NumberItemCapacity];
        for (std::uint64_t value = from; value <= last; value += step, count.next()) {
            if (area_) column_ = column;
            writeShortAscii(item, count.item(item));
            if (shortSuffix) {
                writeShortAscii(padded, suffix.size());
            } else {
                writeAscii(suffix);
            }
        }
    }
    afterOperation();
}

TextConsole::Placement TextConsole::place(int column, long long length) const {
    const int width = settings_.width;
    long long lineEnds = 0;
    if (startsNewRow(column, length)) {
        lineEnds = 1;
        column = 1;
    }
    if (length == 0) return {lineEnds, column};
    // The cells fill rows from the column on; a row moves on only when a further cell comes.
    const long long cells = column - 1 + length;
    const long long wraps = (cells - 1) / width;
    return {lineEnds + wraps, static_cast<int>(cells - wraps * width + 1)};
}

// Each update begins at the same column of whatever row is current, so where it goes, and
// how many rows it ends, depends on its item's length alone; and it writes over what the
// updates before it put on that row. When no update ends a row, an earlier one shows only
// beyond the cells the later ones cover (a shorter exponent form leaves the end of a longer
// one standing), and a plain count is never longer than a later one. When updates end
// rows, those ended after twice as many rows as the text area holds have scrolled away by
// the next draw (TextArea::draw), and so has every cell put before them.
TextConsole::ShownPart TextConsole::shownPartOfRun(std::uint32_t first, std::uint32_t step,
                                                   std::uint32_t last, int column,
                                                   std::size_t suffixLength) {
    const long long suffix = static_cast<long long>(suffixLength);
    auto rowsEnded = [&](long long itemLength) {
        const Placement number = place(column, itemLength);
        return number.lineEnds + place(number.column, suffix).lineEnds;
    };
    char item[NumberItemCapacity];
    const std::uint64_t updates = (last - first) / step + 1;

    if (rowsEnded(LongestCountItem) == 0) {
        // All on one row: from the last back, until the later ones cover all an earlier
        // one could show.
        const int reach = place(column, LongestCountItem).column - 1 + static_cast<int>(suffix);
        int covered = column - 1;
        std::uint32_t from = last;
        for (std::uint64_t i = updates; i-- > 0;) {
            const auto value = static_cast<std::uint32_t>(first + i * step);
            const Placement number =
                place(column, static_cast<long long>(DecimalCount(value, step).item(item)));
            const int end = number.column - 1 + static_cast<int>(suffix);
            if (end > covered) {
                from = value;
                covered = end;
            } else if (value < 10'000'000) {
                break; // plain, and no earlier one is longer
            }
            if (covered >= reach) break;
        }
        return {from, 0};
    }

    const long long unseenAfter = 2LL * area_->rows();
    if (unseenAfter == 0) return {first, 0}; // the area's height is unknown: all may show
    rowsOfUpdates_.resize(static_cast<std::size_t>(updates));
    long long rows = 0;
    DecimalCount count(first, step);
    for (std::size_t i = 0; i < rowsOfUpdates_.size(); ++i, count.next()) {
        rowsOfUpdates_[i] =
            static_cast<std::uint32_t>(rowsEnded(static_cast<long long>(count.item(item))));
        rows += rowsOfUpdates_[i];
    }
    long long after = 0;
    for (std::size_t i = rowsOfUpdates_.size(); i-- > 0;) {
        after += rowsOfUpdates_[i];
        if (after >= unseenAfter) {
            return {static_cast<std::uint32_t>(first + i * std::uint64_t{step}), rows - after};
        }
    }
    return {first, 0};
}

void TextConsole::moveToColumn(int column) {
    startOutput();
    if (area_) column_ = std::clamp(column, 1, settings_.width);
    afterOperation();
}

void TextConsole::flush() {
    if (started_) handOn();
}

void TextConsole::finish() {
    if (finished_) return;
    finished_ = true;
    if (!started_) return;
    if (area_) {
        if (settings_.news) follow(settings_.news());
        draw();
        if (regionSet_) output_.append(WholeScreenScrolls);
        output_.append(ResetAndShowCursor);
    }
    output_.handOn();
}

void TextConsole::startOutput() {
    if (!started_) {
        started_ = true;
        if (area_) takeTheScreen(false);
        return;
    }
    if (area_ && settings_.news) follow(settings_.news());
}

// A resize changes the layout from now on; after either, the next draw sets the terminal up
// again and draws the current row anew where the cursor is.
void TextConsole::follow(const TerminalNews &news) {
    if (news.size && (news.size->width != settings_.width || news.size->rows != settings_.rows)) {
        settings_.width = std::max(news.size->width, 1);
        settings_.rows = news.size->rows;
        area_->resize(settings_.width, textAreaRows(settings_.rows));
        column_ = std::min(column_, settings_.width + 1);
        retake_ = true;
    }
    if (news.resumed) retake_ = true;
}

int TextConsole::textAreaRows(int screenRows) {
    return screenRows >= 3 ? screenRows - 1 : screenRows;
}

// The program reads nothing from the terminal, so it cannot ask where the cursor is. With
// the whole screen scrolling, a line feed and a cursor-up leave a cursor on any row where
// it was, but on row R they scroll the screen up one row and put the cursor on row R - 1,
// right below the command line. Then a scrolling region of rows 1 to R - 1 keeps every
// line end off row R. The colours come first, so that a row scrolled in is blank in them.
// A window of two rows or fewer has no text area to keep apart: the whole window scrolls.
void TextConsole::takeTheScreen(bool again) {
    output_.append(HideCursor);
    area_->sendAttribute(attribute_);
    if (settings_.rows >= 3) {
        output_.append(WholeScreenScrolls);
        output_.append("\n\x1b[A\r");
        output_.append("\0337\x1b[1;" + std::to_string(settings_.rows - 1) + "r\0338");
        regionSet_ = true;
    } else if (again) {
        if (regionSet_) output_.append(WholeScreenScrolls);
        regionSet_ = false;
        output_.append("\r");
    }
}

void TextConsole::writeItem(std::string_view item) {
    writeItem(item, isPlainAscii(item));
}

// The fit rule: an item that is very long, or longer than what is left of the row, starts
// on a new row, unless the cursor already stands at the start of one.
bool TextConsole::startsNewRow(int column, long long length) const {
    const long long used = column - 1;
    return (length >= static_cast<long long>(LongItem) || length > settings_.width - used) &&
           used != 0;
}

void TextConsole::fit(long long length) {
    if (startsNewRow(column_, length)) lineEnd();
}

void TextConsole::writeShortAscii(const char *padded, std::size_t length) {
    if (area_) return writeAscii({padded, length});
    fit(static_cast<long long>(length));
    std::memcpy(output_.space(ShortItem).data(), padded, ShortItem);
    output_.commit(length);
    column_ += static_cast<int>(length);
}

void TextConsole::writeAscii(std::string_view item) {
    const auto length = static_cast<long long>(item.size());
    fit(length);
    if (!area_) {
        output_.append(item);
        column_ += static_cast<int>(item.size());
    } else if (column_ + length - 1 <= settings_.width) {
        area_->putAsciiRun(column_, item, attribute_);
        column_ += static_cast<int>(item.size());
    } else {
        for (char c : item) {
            // Deferred wrap: a row filled to its last column moves on only when more
            // text comes.
            if (column_ > settings_.width) lineEnd();
            area_->putAsciiRun(column_++, {&c, 1}, attribute_);
        }
    }
}

// On the screen an item takes the cells a terminal gives its characters: two for a wide
// one, none for a combining mark. On a stream each character counts one.
void TextConsole::writeItem(std::string_view item, bool plainAscii) {
    if (plainAscii) return writeAscii(item);
    if (area_) {
        long long cells = 0;
        forEachCharacter(item, [&](std::string_view c) { cells += cellWidth(screenGlyph(c)); });
        fit(cells);
        forEachCharacter(item, [&](std::string_view c) { screenCharacter(screenGlyph(c)); });
    } else {
        fit(static_cast<long long>(characterCount(item)));
        std::string bytes;
        forEachCharacter(item, [&](std::string_view c) { streamCharacter(c, bytes); });
        output_.append(bytes);
    }
}

void TextConsole::screenCharacter(std::string_view glyph) {
    int cells = cellWidth(glyph);
    if (cells == 0) {
        // Joins the glyph before it, which the cursor stands after.
        area_->combine(column_ - 1, glyph);
        return;
    }
    if (cells > settings_.width) {
        glyph = "?"; // a wide character in a window one column wide
        cells = 1;
    }
    // A wide character that would start in the last column goes to the next row, and that
    // cell stays blank, as terminals do.
    if (column_ + cells - 1 > settings_.width) lineEnd();
    area_->put(column_, glyph, cells, attribute_);
    column_ += cells;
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
    if (area_) {
        area_->lineEnd(column_, attribute_);
    } else {
        output_.append("\r\n");
    }
    column_ = 1;
}

void TextConsole::afterOperation() {
    if (settings_.handOnInterval.count() != 0 && ++operationsSinceClock_ < ClockReadInterval) {
        return;
    }
    operationsSinceClock_ = 0;
    const auto time = std::chrono::steady_clock::now();
    if (time - lastHandOn_ >= settings_.handOnInterval) handOn();
}

void TextConsole::draw() {
    if (retake_) {
        // The terminal was the shell's since the last draw, or has a new size: what it shows
        // of the current row, its colours and its scrolling region are not the console's.
        retake_ = false;
        area_->forgetWhatIsShown();
        takeTheScreen(true);
    }
    area_->draw(column_);
}

void TextConsole::handOn() {
    if (area_) draw();
    output_.handOn();
    lastHandOn_ = std::chrono::steady_clock::now();
}

} // namespace tarnwick
