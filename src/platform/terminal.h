// Standard output and the terminal: what it is and its size, the console's sink, and a
// console window of the program's own.
#pragma once

#include "console/output_sink.h"
#include "platform/result.h"

#include <optional>
#include <string_view>

namespace tarnwick::platform {

struct WindowSize {
    int width = 80; // columns; 80 when unknown
    int rows = 0;   // rows; 0 when unknown
};

// What the program's standard output is.
struct StandardOutput {
    bool isTerminal = false; // a terminal of any kind
    bool isScreen = false;   // a terminal that understands VT sequences
    WindowSize size;         // a screen's size
};

// Looks at standard output once, at start, and prepares it for the program's bytes: a
// terminal is switched to UTF-8 and VT sequences where the system needs that. A terminal
// whose TERM names one without ANSI sequences (dumb, vt52 and the VT50 family) is no
// screen: it gets plain text.
StandardOutput prepareStandardOutput();

// The screen's size now; fails when the system cannot say.
Result<WindowSize> windowSize();

// Writes all bytes to standard output; fails if it cannot. A console on Windows gets the
// text as UTF-16, its VT sequences carried out by the console API where it has no VT
// processing of its own.
Result<> writeStandardOutput(std::string_view bytes);

// Writes a line, and the system's line end, to standard error: what went wrong, beside the
// message on standard output. On Windows, to a console as UTF-16, to a file or pipe in
// the console's code page, as standard output is written.
void writeStandardError(std::string_view line);
// Whether standard error is a terminal (on Windows, a console).
bool standardErrorIsTerminal();
// Whether a line for standard error goes through the program's own console, which lays it
// out: on Windows where standard error and standard output are both the console, whose
// cursor the console keeps for both. Never on POSIX, where the terminal is given back
// first and the line follows the run's text.
bool standardErrorIsTheConsole();

// Standard output as the console's sink, which hands over its bytes in large pieces: each
// goes out as it comes. After a write fails (a closed pipe, a full disk) the rest of the
// messages are dropped; the conversion goes on.
class StandardOutputSink final : public OutputSink {
  public:
    void write(std::string_view bytes) override {
        if (!failed_) failed_ = !writeStandardOutput(bytes).succeeded();
    }

  private:
    bool failed_ = false;
};

// Whether the program has a console window of its own, which closes the moment the program
// ends: on Windows, the console Explorer opens for a program started by a double-click, a
// drop on it or a shortcut, with nothing else attached to it and neither standard input
// nor output redirected. Never on POSIX, where a terminal outlives what runs in it.
bool hasConsoleOfItsOwn();

// Drops what was typed so far: called before a question is shown, so that a key pressed
// before it was on the screen is no answer to it, and none typed after it is lost.
void forgetTypeAhead();

// Reads one key press from that console: the character it types, 0 for one that types none
// (an arrow key) or when the console is gone. Shift, Ctrl and Alt alone are no key press.
char32_t readKey();

} // namespace tarnwick::platform
