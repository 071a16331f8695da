// Standard output: whether it is a terminal, writing to it, and giving the terminal back.
#pragma once

#include "console/output_sink.h"

#include <functional>
#include <string_view>
#include <thread>

namespace tarnwick::platform {

// What the program's standard output is.
struct StandardOutput {
    bool isTerminal = false; // a terminal of any kind
    bool isScreen = false;   // a terminal that understands VT sequences
    int width = 80;          // its columns; 80 when unknown
    int rows = 0;            // its rows; 0 when unknown
};

// Makes a write that fails a failure the program reports, not the end of the program: a
// closed pipe only stops the messages (SIGPIPE), and a file over the file-size limit fails
// like a full disk (SIGXFSZ).
void keepRunningWhenWritesFail();

// Looks at standard output once, at start, and prepares it for the program's bytes: a
// terminal is switched to UTF-8 and VT sequences where the system needs that.
StandardOutput prepareStandardOutput();

// From now until the end, a signal that would end the program (Ctrl-C, Ctrl-\, kill, a
// CPU limit, a closed terminal; on Windows Ctrl-C, Ctrl-Break and a closed console) first
// undoes an unfinished output (undoPendingOutput) and writes these bytes to standard
// output, when there are any, then ends the program as it would have; with bytes to write,
// Ctrl-Z writes them before the program stops. A signal ignored at start stays ignored.
// The bytes are not waited on for long: a paused terminal does not hold up the end. On
// Windows an interrupted run ends with status 130 (Ctrl-C, Ctrl-Break) or 129 (the console
// closed), in either mode.
void endCleanlyOnSignals(std::string_view terminalRestore);

// Gives the terminal back at once, as endCleanlyOnSignals' handlers do, for a run that
// cannot end in the usual way.
void giveTerminalBackNow();

// Whether the program was stopped and continued (Ctrl-Z and fg) since the last call, so
// that the terminal was the shell's in between.
bool continuedSinceLastCall();

// Starts work on a thread of its own that takes none of the signals the program handles:
// they all reach the thread that writes the terminal, whose handlers give it back.
std::thread startThreadWithoutSignals(std::function<void()> work);

// Writes all bytes to standard output, finishing short writes; false if it cannot.
[[nodiscard]] bool writeStandardOutput(std::string_view bytes);

// Standard output as the console's sink, which hands over its bytes in large pieces:
// each goes out as it comes. After a write fails (a closed pipe, a full disk) the rest of
// the messages are dropped; the conversion goes on.
class StandardOutputSink final : public OutputSink {
  public:
    void write(std::string_view bytes) override;
    void flush() override;
    bool resumedSinceLastCall() override { return continuedSinceLastCall(); }

  private:
    bool failed_ = false;
};

} // namespace tarnwick::platform
