// The text console: the five operations, the fit rule, stream mode, and when the screen
// is drawn.
#include "console/text_console.h"

#include "console/characters.h"
#include "console/number_format.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace tarnwick {

namespace {

constexpr std::size_t LongItem = 256;
// writeCounts lays out suffixes up to this length in place, and copies number items in
// pieces of ItemCopy bytes, which hold the longest below 2^24 (" 1.677722E+07 ").
constexpr std::size_t ShortSuffix = 16;
constexpr std::size_t ItemCopy = 16;
static_assert(ItemCopy <= NumberItemCapacity);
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
    if (settings_.mode == Mode::Screen) {
        area_.emplace(settings_.width, settings_.rows >= 2 ? settings_.rows - 1 : 0, output_);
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

void TextConsole::writeCounts(std::uint32_t first, std::uint32_t step, std::uint32_t last,
                              int column, std::string_view suffix) {
    startOutput();
    if (first <= last) {
        if (area_) {
            writeCountsOnScreen(first, step, last, column, suffix);
        } else if (suffix.size() <= ShortSuffix) {
            writeCountsToStream(first, step, last, suffix);
        } else {
            DecimalCount count(first, step);
            char item[NumberItemCapacity];
            for (std::uint64_t value = first; value <= last; value += step, count.next()) {
                writeAscii({item, count.item(item)});
                writeAscii(suffix);
            }
        }
    }
    afterOperation(false);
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

// Each update begins at the same column of whatever row is current, so where it goes
// depends on its item's length alone; and of all the cells the run puts, the screen keeps
// only those that no later cell overwrites and no later line end scrolls away. So the run
// is laid out first, with nothing put; then the updates put their cells that stay: from
// the update that begins the first row still on the screen after the run to the last one
// that ends a row, as the calls would; and on the row the run ends on, the later updates
// from the last back, each only beyond what those after it cover.
void TextConsole::writeCountsOnScreen(std::uint32_t first, std::uint32_t step, std::uint32_t last,
                                      int column, std::string_view suffix) {
    column = std::clamp(column, 1, settings_.width);
    const auto suffixLength = static_cast<long long>(suffix.size());
    const int kept = area_->rows();
    if (rowEndings_.size() < static_cast<std::size_t>(std::max(kept, 1))) {
        rowEndings_.resize(static_cast<std::size_t>(std::max(kept, 1)));
    }
    char item[NumberItemCapacity];

    // The layout: rows ended, the latest updates that ended them, and how far the updates
    // after the last of those reach on the row the run ends on.
    long long lineEnds = 0, endingUpdates = 0, lastEnding = -1, index = 0;
    int endColumn = column_, reach = column - 1;
    DecimalCount count(first, step);
    for (std::uint64_t value = first; value <= last; value += step, count.next(), ++index) {
        const Placement number = place(column, static_cast<long long>(count.item(item)));
        const Placement text = place(number.column, suffixLength);
        const long long ends = number.lineEnds + text.lineEnds;
        endColumn = text.column;
        if (ends == 0) {
            reach = std::max(reach, text.column - 1);
            continue;
        }
        rowEndings_[static_cast<std::size_t>(endingUpdates++ % rowEndings_.size())] = {
            static_cast<std::uint32_t>(value), index, lineEnds};
        lineEnds += ends;
        lastEnding = index;
        reach = column - 1;
    }

    // Rows the run ends, from the one that begins the first row the next draw keeps.
    std::uint32_t from = first;
    long long fromIndex = 0;
    const long long keptRuns =
        std::min<long long>(endingUpdates, static_cast<long long>(rowEndings_.size()));
    if (kept > 0 && area_->endedRows() + lineEnds >= 2LL * kept && lineEnds >= kept) {
        const long long firstKept = lineEnds - kept + 1; // the line end that begins it
        for (long long e = endingUpdates - keptRuns; e < endingUpdates; ++e) {
            const RowEnding &ending = rowEndings_[static_cast<std::size_t>(e % rowEndings_.size())];
            const long long next =
                e + 1 < endingUpdates
                    ? rowEndings_[static_cast<std::size_t>((e + 1) % rowEndings_.size())].endsBefore
                    : lineEnds;
            if (next >= firstKept) {
                if (ending.endsBefore > 0) area_->endRowsUnseen(ending.endsBefore, attribute_);
                from = ending.value;
                fromIndex = ending.index;
                break;
            }
        }
    }
    if (lastEnding >= 0) {
        DecimalCount forward(from, step);
        for (long long i = fromIndex; i <= lastEnding; ++i, forward.next()) {
            column_ = column;
            writeAscii({item, forward.item(item)});
            writeAscii(suffix);
        }
    }

    // The row the run ends on, from the back.
    int covered = column - 1;
    for (long long i = index - 1; i > lastEnding && covered < reach; --i) {
        const auto value = static_cast<std::uint32_t>(first + static_cast<std::uint64_t>(i) * step);
        const auto itemLength = static_cast<int>(DecimalCount(value, step).item(item));
        const int itemEnd = column + itemLength - 1;
        if (itemEnd > covered) {
            const int skip = std::max(0, covered - column + 1);
            area_->putAsciiRun(column + skip,
                               {item + skip, static_cast<std::size_t>(itemLength - skip)},
                               attribute_);
        }
        const int textEnd = itemEnd + static_cast<int>(suffixLength);
        if (textEnd > covered && suffixLength > 0) {
            const int skip = std::max(0, covered - itemEnd);
            area_->putAsciiRun(itemEnd + 1 + skip, suffix.substr(static_cast<std::size_t>(skip)),
                               attribute_);
        }
        covered = std::max(covered, textEnd);
    }
    column_ = endColumn;
}

// The same bytes as writeAscii gives for each item, with the fit rule worked out in place
// (no item here comes near the long-item length).
void TextConsole::writeCountsToStream(std::uint32_t first, std::uint32_t step, std::uint32_t last,
                                      std::string_view suffix) {
    // Two line ends at most, the item and the suffix.
    constexpr std::size_t MostPerUpdate = 4 + ItemCopy + ShortSuffix;
    char padded[ShortSuffix] = {};
    std::memcpy(padded, suffix.data(), suffix.size());
    const int suffixLength = static_cast<int>(suffix.size());
    const int width = settings_.width;
    DecimalCount count(first, step);
    int column = column_;
    // Filled through locals and counted in once for every stretch of buffer: the compiler
    // keeps them in registers, where stores through a char pointer would make it reload
    // the buffer's fields.
    std::span<char> space = output_.space(MostPerUpdate);
    char *end = space.data();
    for (std::uint64_t value = first; value <= last; value += step, count.next()) {
        if (static_cast<std::size_t>(space.data() + space.size() - end) < MostPerUpdate) {
            output_.commit(static_cast<std::size_t>(end - space.data()));
            space = output_.space(MostPerUpdate);
            end = space.data();
        }
        char item[NumberItemCapacity];
        const int itemLength = static_cast<int>(count.item(item));
        if (column + itemLength - 1 > width && column != 1) {
            std::memcpy(end, "\r\n", 2);
            end += 2;
            column = 1;
        }
        std::memcpy(end, item, ItemCopy);
        end += itemLength;
        column += itemLength;
        if (column + suffixLength - 1 > width && column != 1) {
            std::memcpy(end, "\r\n", 2);
            end += 2;
            column = 1;
        }
        std::memcpy(end, padded, ShortSuffix);
        end += suffixLength;
        column += suffixLength;
    }
    output_.commit(static_cast<std::size_t>(end - space.data()));
    column_ = column;
}

void TextConsole::moveToColumn(int column) {
    startOutput();
    if (area_) column_ = std::clamp(column, 1, settings_.width);
    afterOperation(false);
}

void TextConsole::flush() {
    if (!started_) return;
    if (area_) draw();
    output_.handOn();
}

void TextConsole::finish() {
    if (finished_) return;
    finished_ = true;
    if (!started_) return;
    if (area_) {
        draw();
        if (settings_.rows >= 2) output_.append(WholeScreenScrolls);
        output_.append(ResetAndShowCursor);
    }
    output_.handOn();
}

void TextConsole::startOutput() {
    if (started_) return;
    started_ = true;
    if (area_) takeTheScreen();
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
            area_->putAscii(column_++, c, attribute_);
        }
    }
}

void TextConsole::writeItem(std::string_view item, bool plainAscii) {
    if (plainAscii) return writeAscii(item);
    fit(static_cast<long long>(characterCount(item)));
    if (area_) {
        forEachCharacter(item, [&](std::string_view c) { screenCharacter(screenGlyph(c)); });
    } else {
        std::string bytes;
        forEachCharacter(item, [&](std::string_view c) { streamCharacter(c, bytes); });
        output_.append(bytes);
    }
}

void TextConsole::screenCharacter(std::string_view glyph) {
    if (column_ > settings_.width) lineEnd();
    area_->put(column_++, glyph, attribute_);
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

void TextConsole::afterOperation(bool lineEnded) {
    const bool now =
        settings_.refreshInterval.count() == 0 || lineEnded || (area_ && area_->hasNewCells());
    // Reading the clock costs more than a progress update: look at it now and then only.
    if (!now && ++operationsSinceClock_ < ClockReadInterval) return;
    operationsSinceClock_ = 0;
    const auto time = std::chrono::steady_clock::now();
    if (!now && time - lastHandOn_ < settings_.refreshInterval) return;
    if (area_) draw();
    output_.handOn();
    lastHandOn_ = time;
}

void TextConsole::draw() {
    if (sink_.resumedSinceLastCall()) {
        // What waits was meant for the screen as it was; the shell has written since, and
        // the terminal's colours and cursor are its own again.
        output_.discard();
        output_.append("\r");
        takeTheScreen();
        area_->forgetWhatIsShown();
    }
    area_->draw(column_);
}

} // namespace tarnwick
