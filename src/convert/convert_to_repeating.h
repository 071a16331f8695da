// The conversion as the user sees it: files opened, progress row, outcome message.
#pragma once

#include "app/command_line.h"
#include "console/text_console.h"

#include <cstdint>

namespace tarnwick {

enum class ConversionResult { Succeeded, Failed };

// The progress row's count stands in this column; 26 leaves the cell after
// "Progress, please wait..." untouched.
inline constexpr int ProgressColumn = 26;
// A progress update after every ProgressInterval body bytes.
inline constexpr std::uint64_t ProgressInterval = 27;
// The count is a single-precision value: it counts exactly up to 2^24 and then stands
// still, so no update comes after the last multiple of 27 below that.
inline constexpr std::uint64_t ProgressCountLimit = 16'777'216;

// Writes the progress updates for body bytes (from, to]: one for every multiple of
// ProgressInterval up to ProgressCountLimit.
void writeProgressUpdates(TextConsole &console, std::uint64_t from, std::uint64_t to);

// Converts names.inputPath into a repeating VOC at names.outputPath, replacing an existing
// output (after a notice) unless it is the input itself, and reports the outcome.
ConversionResult convertToRepeating(const FileNames &names, TextConsole &console);

} // namespace tarnwick
