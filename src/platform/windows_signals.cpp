// The console's control events on Windows: Ctrl-C, Ctrl-Break and a closed console end the
// program the way signals do on POSIX.
#include "platform/signals.h"

#include "platform/file.h"
#include "platform/windows_console.h"
#include "platform/windows_text.h"

#include <string>

namespace tarnwick::platform {

namespace {

std::string restoreBytes;

// An interrupted run never reports success: Ctrl-C and Ctrl-Break end it with 130, as a
// POSIX shell reports SIGINT, and a closed console window, a logoff or a shutdown with
// 129, as for SIGHUP.
constexpr UINT InterruptedStatus = 130;
constexpr UINT ClosedStatus = 129;

BOOL WINAPI restoreAndEnd(DWORD event) {
    undoPendingOutput();
    console::giveBack(restoreBytes);
    ExitProcess(event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? InterruptedStatus
                                                                   : ClosedStatus);
}

} // namespace

// Windows has no SIGPIPE or SIGXFSZ: a failed write is always an error the program sees.
void keepRunningWhenWritesFail() {}

void endCleanlyOnSignals(std::string_view terminalRestore) {
    restoreBytes = std::string(terminalRestore);
    SetConsoleCtrlHandler(restoreAndEnd, TRUE);
}

void giveTerminalBackNow() {
    console::giveBack(restoreBytes);
}

bool continuedSinceLastCall() {
    return false;
}

bool windowChangedSinceLastCall() {
    return true;
}

} // namespace tarnwick::platform
