// One run of the program, from its command line to its exit status.
#pragma once

#include "console/output_sink.h"
#include "console/text_console.h"
#include "platform/command_tail.h"

namespace tarnwick {

// Exit statuses.
constexpr int ExitSuccess = 0;           // usage shown, or conversion done
constexpr int ExitConversionFailed = 1;  // "Invalid file or file does not exist"
constexpr int ExitSecondNameMissing = 2; // "You have to specify two filenames!"

// Runs the program: banner, command line, conversion. Every message goes through one
// TextConsole writing to the sink.
int run(const platform::CommandLine &commandLine, OutputSink &sink, TextConsole::Settings settings);

} // namespace tarnwick
