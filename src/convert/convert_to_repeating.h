// The conversion as the user sees it: files opened, progress row, outcome message.
#pragma once

#include "console/text_console.h"
#include "convert/conversion_result.h"
#include "convert/file_names.h"

#include <cstdint>
#include <functional>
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

// Asked, after the notice, whether an existing output with content may be replaced: shows
// the question (ReplaceQuestionText) and returns what the user answers. Empty: nobody is
// asked, and it is replaced.
using ReplaceQuestion = std::function<bool()>;

// What the question says, and what follows any answer but yes.
inline constexpr std::string_view ReplaceQuestionText =
    "Press Y to replace it, any other key to leave it as it is.";
inline constexpr std::string_view KeptText = "The output file is left as it was.";

// Converts names.inputPath into a repeating VOC at names.outputPath, replacing an existing
// output (after a notice, and the user's yes where `mayReplace` asks) unless it is the input
// itself, and reports the outcome: the failure message, or nothing after a no.
ConversionResult convertToRepeating(const FileNames &names, TextConsole &console,
                                    const ReplaceQuestion &mayReplace = {});

} // namespace tarnwick
