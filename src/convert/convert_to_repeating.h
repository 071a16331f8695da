// The conversion as the user sees it: files opened, progress row, outcome message.
#pragma once

#include "console/text_console.h"
#include "convert/conversion_result.h"
#include "convert/file_names.h"

#include <cstdint>
#include <string_view>

namespace tarnwick {

// The progress row's count stands in this column; 26 leaves the cell after
// "Progress, please wait..." untouched.
inline constexpr int ProgressColumn = 26;
// A progress update after every ProgressInterval body bytes.
inline constexpr std::uint64_t ProgressInterval = 27;
// The count is a single-precision value: it counts exactly up to 2^24 and then stands
// still, so no update comes after the last multiple of 27 below that.
inline constexpr std::uint64_t ProgressCountLimit = 16'777'216;

// What every failure of a conversion reports.
inline constexpr std::string_view FailureMessage = "Invalid file or file does not exist";

// Converts names.inputPath into a repeating VOC at names.outputPath, replacing an existing
// output (after a notice) unless it is the input itself, and reports the outcome.
ConversionResult convertToRepeating(const FileNames &names, TextConsole &console);

} // namespace tarnwick
