// Signals (on Windows, the console's control events): what ends the program, what stops it,
// and what a failing write does.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarnwick::platform {

// Makes a write that fails a failure the program reports, not the end of the program: a
// closed pipe only stops the messages (SIGPIPE), and a file over the file-size limit fails
// like a full disk (SIGXFSZ).
void keepRunningWhenWritesFail();

// From now until the end, a signal that would end the program (Ctrl-C, Ctrl-\, kill, a
// CPU limit, a closed terminal; on Windows Ctrl-C, Ctrl-Break and a closed console) first
// undoes an unfinished output (undoPendingOutput) and writes these bytes to standard
// output, when there are any, then ends the program as it would have; with bytes to write,
// Ctrl-Z writes them before the program stops, and continuing and resizing the window set
// the flags below. A signal ignored at start stays ignored.
// The bytes are not waited on for long: a paused terminal does not hold up the end. On
// Windows an interrupted run ends with status 130 (Ctrl-C, Ctrl-Break) or 129 (the console
// closed), in either mode.
void endCleanlyOnSignals(std::string_view terminalRestore);
// The most restore bytes the handlers keep: they have no memory but what is set aside.
inline constexpr std::size_t LongestTerminalRestore = 64;

// From now on Ctrl-C, Ctrl-Break or closing the console window ends the program with
// `status`, the run's own: the run is over, and the program only waits for a key in a
// console window of its own (terminal.h). Nothing on POSIX, whose programs never wait so.
void endInterruptionsWith(int status);

// Gives the terminal back at once, as endCleanlyOnSignals' handlers do, for a run that
// cannot end in the usual way.
void giveTerminalBackNow();

// Whether the program was stopped and continued (Ctrl-Z and fg, SIGSTOP and SIGCONT) since
// the last call, so that the terminal was the shell's in between. Always false on Windows,
// which has no job control.
bool continuedSinceLastCall();

// Whether the window may have a new size since the last call (SIGWINCH). On Windows, whose
// console tells no program of a resize, always: the size is read each time.
bool windowChangedSinceLastCall();

} // namespace tarnwick::platform
