// The progress row: its label, its count of body bytes in place, and "Done".
#include "convert/progress_row.h"

#include <algorithm>

namespace tarnwick {

ProgressRow::ProgressRow(TextConsole &console) : console_(console) {
    console_.writeText("Progress, please wait...");
}

// One update for every multiple of ProgressInterval in (shown_, total], up to
// ProgressCountLimit.
void ProgressRow::bodyWritten(std::uint64_t total) {
    const std::uint64_t to = std::min(total, ProgressCountLimit);
    const std::uint64_t first = (shown_ / ProgressInterval + 1) * ProgressInterval;
    if (first <= to) {
        console_.writeCounts(static_cast<std::uint32_t>(first), ProgressInterval,
                             static_cast<std::uint32_t>(to), ProgressColumn, "bytes written");
    }
    shown_ = total;
    console_.flush();
}

void ProgressRow::done() {
    // The blanks cover the longest count and its label.
    console_.moveToColumn(ProgressColumn);
    console_.writeLine("Done                                        ");
}

} // namespace tarnwick
