// The console's control events on Windows: Ctrl-C, Ctrl-Break and a closed console end the
// program the way signals do on POSIX.
#include "platform/signals.h"

#include "platform/files.h"
#include "platform/process.h"
#include "platform/windows/console.h"

#include <atomic>
#include <string>

namespace tarnwick::platform {

namespace {

std::string restoreBytes;

// The run's own status once it is over and only waits; -1 while it runs.
std::atomic<int> statusOnceOver{-1};

BOOL WINAPI restoreAndEnd(DWORD event) {
    undoPendingOutput();
    console::giveBack(restoreBytes);
    if (const int over = statusOnceOver.load(); over >= 0) ExitProcess(static_cast<UINT>(over));
    // An interrupted run never reports success: Ctrl-C and Ctrl-Break end it as SIGINT
    // would, and a closed console window, a logoff or a shutdown as SIGHUP would.
    ExitProcess(event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? ExitInterrupted
                                                                   : ExitConsoleClosed);
}

} // namespace

// Windows has no SIGPIPE or SIGXFSZ: a failed write is always an error the program sees.
void keepRunningWhenWritesFail() {}

void endCleanlyOnSignals(std::string_view terminalRestore) {
    restoreBytes = std::string(terminalRestore);
    SetConsoleCtrlHandler(restoreAndEnd, TRUE);
}

void endInterruptionsWith(int status) {
    statusOnceOver.store(status);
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
