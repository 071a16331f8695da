// Standard output: whether it is a terminal, writing to it, and giving the terminal back.
#pragma once

#include "console/output_sink.h"

#include <string>
#include <string_view>

namespace tarnwick::platform {

// What the program's standard output is.
struct StandardOutput {
    bool isScreen = false; // a terminal that understands VT sequences
    int width = 80;        // its columns; 80 when unknown
};

// Looks at standard output once, at start, and prepares it for the program's bytes:
// SIGPIPE no longer ends the program (a closed pipe only stops the messages), and a
// terminal is switched to UTF-8 and VT sequences where the system needs that.
StandardOutput prepareStandardOutput();

// From now until the end, a SIGINT, SIGTERM or SIGHUP (Ctrl-C, Ctrl-Break or a closed
// console on Windows) first writes these bytes to standard output, then ends the program
// as that signal does.
void restoreTerminalOnSignal(std::string_view bytes);

// Writes all bytes to standard output, finishing short writes; false if it cannot.
[[nodiscard]] bool writeStandardOutput(std::string_view bytes);

// Standard output as the console's sink, buffered. After a write fails (a closed pipe, a
// full disk) the rest of the messages are dropped; the conversion goes on.
class StandardOutputSink final : public OutputSink {
  public:
    StandardOutputSink() = default;
    ~StandardOutputSink() override;
    void write(std::string_view bytes) override;
    void flush() override;

  private:
    std::string buffer_;
    bool failed_ = false;
};

} // namespace tarnwick::platform
