// The progress row: "Progress, please wait...", the count of body bytes written in place
// after it, and "Done" over the count at the end.
#pragma once

#include "console/text_console.h"
#include "convert/repeating_voc.h"

#include <cstdint>

namespace tarnwick {

// The count stands in this column; 26 leaves the cell after "Progress, please wait..."
// untouched.
inline constexpr int ProgressColumn = 26;
// An update after every ProgressInterval body bytes.
inline constexpr std::uint64_t ProgressInterval = 27;
// The count is a single-precision value: it counts exactly up to 2^24 and then stands
// still, so no update comes after the last multiple of 27 below that.
inline constexpr std::uint64_t ProgressCountLimit = 16'777'216;

// The row on the console, from its label to "Done". It is told of the body bytes written
// (bodyWritten, on the thread that writes the console) and draws the updates they make.
class ProgressRow final : public BodyProgress {
  public:
    // Writes the label.
    explicit ProgressRow(TextConsole &console);
    // Called after each block: the count is on the screen before the copy waits on the
    // next one (or, for a copy on a thread of its own, as soon as this thread hears of it).
    void bodyWritten(std::uint64_t total) override;
    // Writes "Done" over the count and ends the row.
    void done();

  private:
    TextConsole &console_;
    std::uint64_t shown_ = 0;
};

} // namespace tarnwick
