// One run of the program, from its command line to its exit status.
#pragma once

#include "console/output_sink.h"
#include "console/text_console.h"
#include "platform/process.h"

#include <string_view>

namespace tarnwick {

// The user at a console window that is the program's alone (on Windows, one that Explorer
// opened for a double-click or a drop, and that closes the moment the program ends): asked
// before a sound is replaced, and given the time to read the outcome.
class WindowUser {
  public:
    virtual ~WindowUser() = default;
    // Drops the keys typed so far, before a question is shown.
    virtual void forgetTypeAhead() = 0;
    // One key press: the character it types, 0 for a key that types none.
    virtual char32_t readKey() = 0;
    // The run is over with this exit status, and only waits for a key now.
    virtual void runIsOver(int status) = 0;
};

// What the program asks the user, and tells before its window closes.
inline constexpr std::string_view CloseWindowPrompt = "Press any key to close this window.";

// Runs the program: banner, command line, conversion; with a window user, the question
// before an existing output is replaced and the wait for a key at the end. Every message
// goes through one TextConsole writing to the sink.
int run(const platform::CommandLine &commandLine, OutputSink &sink, TextConsole::Settings settings,
        WindowUser *windowUser = nullptr);

} // namespace tarnwick
