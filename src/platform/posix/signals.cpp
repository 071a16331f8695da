// Signals on POSIX systems: the handlers only undo an unfinished output, give the terminal
// back and take the signal's own action, or set a flag.
#include "platform/signals.h"

#include "platform/files.h"
#include "platform/posix/signals_held.h"
#include "platform/posix/system.h"
#include "platform/posix/write_all.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace tarnwick::platform {

using posix::FaultStackSize;
using posix::SignalsHeld;

namespace {

// The standard signals whose default action ends the program: those POSIX names, which a
// user (a key, kill), a shell or a limit sends, and those of a fault, which may come from
// outside too; then the system's own (system.h). The real-time ones, SIGRTMIN to SIGRTMAX,
// end it as well; those below SIGRTMIN, and FreeBSD's SIGTHR and SIGLIBRT, are the C
// library's own. SIGPIPE and SIGXFSZ are ignored (keepRunningWhenWritesFail). A signal
// whose default is to be ignored is left alone: a handler's re-raise would do nothing, and
// the run would go on with its file beside gone.
constexpr int EndingSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF,
    SIGXCPU, SIGABRT, SIGSEGV, SIGBUS,  SIGILL,  SIGFPE,  SIGTRAP, SIGSYS,
};

// Those a fault of the program's own raises: their handler runs on the alternate stack of
// the thread that faulted (the main thread's is set up here, the copy thread's in
// process.cpp), so that an overflow of a thread's stack is handled too.
constexpr int FaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

template <typename Action> void forEachEndingSignal(Action action) {
    for (int signal : EndingSignals)
        action(signal);
    for (int signal : posix::system::ownEndingSignals())
        action(signal);
#ifdef SIGRTMIN
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        action(signal);
#endif
}

// How long a handler waits for the terminal to take the restore bytes: a paused terminal
// (Ctrl-S) takes nothing until Ctrl-Q, and must not hold up the end.
constexpr int RestoreWaitMilliseconds = 500;

// What the handlers use, set up before they are installed.
char restoreBytes[LongestTerminalRestore];
std::size_t restoreLength = 0;
sigset_t handledSignals;
struct sigaction stopAction {};
std::atomic<bool> continued{false};
std::atomic<bool> resized{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flags are set in signal handlers");

void writeRestoreBytes() {
    (void)posix::writeToDescriptor(STDOUT_FILENO, restoreBytes, restoreLength,
                                   RestoreWaitMilliseconds);
}

// Lets a signal that is blocked in its own handler take its default action now.
void takeDefaultAction(int signal) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
}

extern "C" void restoreAndEnd(int signal) {
    undoPendingOutput();
    writeRestoreBytes();
    takeDefaultAction(signal); // the program ends here
}

extern "C" void restoreAndStop(int) {
    const int savedErrno = errno;
    writeRestoreBytes();
    takeDefaultAction(SIGTSTP); // the program stops here, until fg (SIGCONT)
    ::sigaction(SIGTSTP, &stopAction, nullptr);
    continued.store(true);
    errno = savedErrno;
}

extern "C" void noteContinued(int) {
    continued.store(true);
}

extern "C" void noteResized(int) {
    resized.store(true);
}

// Installs a handler unless the signal was ignored at start (nohup, a background job):
// then it stays ignored. One call each: the handler goes in and the one before comes out,
// and an ignored one is put back. The signals are held meanwhile (SignalsHeld), so
// none reaches a handler it was to be kept from; one that comes then is discarded as the
// ignored signal it is.
void handle(int signal, void (*handler)(int), int flags = 0) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = handledSignals;
    action.sa_flags = flags;
    struct sigaction previous {};
    if (::sigaction(signal, &action, &previous) == 0 && previous.sa_handler == SIG_IGN) {
        ::sigaction(signal, &previous, nullptr);
    }
}

// The stack a fault's handler runs on. Its memory is static: a fault may come when no
// more can be had.
alignas(16) char faultStack[FaultStackSize];

// ThreadSanitizer's runtime maps each thread's signal state at the thread's first blocking
// call. A signal that comes during that map is lost: its handler, finding no state yet,
// maps a second one and notes the signal there, and the first then takes its place. The
// main thread, which takes the signals, first waits when the copy does (its first wait for
// progress), which is just when a user interrupts a stalled run: that run would not end.
// Under ThreadSanitizer the state is made here, by a call that returns at once, before any
// handler is in.
#if defined(__SANITIZE_THREAD__)
#define TARNWICK_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARNWICK_THREAD_SANITIZER 1
#endif
#endif

void makeSanitizerSignalState() {
#ifdef TARNWICK_THREAD_SANITIZER
    (void)::poll(nullptr, 0, 0);
#endif
}

} // namespace

void keepRunningWhenWritesFail() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

void endCleanlyOnSignals(std::string_view terminalRestore) {
    makeSanitizerSignalState();
    restoreLength = std::min(terminalRestore.size(), sizeof restoreBytes);
    std::memcpy(restoreBytes, terminalRestore.data(), restoreLength);
    sigemptyset(&handledSignals);
    forEachEndingSignal([](int signal) { sigaddset(&handledSignals, signal); });
    sigaddset(&handledSignals, SIGTSTP);
    sigaddset(&handledSignals, SIGCONT);
    sigaddset(&handledSignals, SIGWINCH);
    // Without an alternate stack (the system refused it), a handler runs on the thread's
    // own, as SA_ONSTACK then has it.
    (void)posix::setAlternateStack(faultStack, sizeof faultStack);
    const SignalsHeld held;
    forEachEndingSignal([](int signal) {
        const bool fault = std::find(std::begin(FaultSignals), std::end(FaultSignals), signal) !=
                           std::end(FaultSignals);
        handle(signal, restoreAndEnd, fault ? SA_ONSTACK : 0);
    });
    // Without a terminal to give back, stopping and continuing keep their default actions.
    if (terminalRestore.empty()) return;
    // These handlers return: a call they interrupt goes on (SA_RESTART), and what the
    // system still interrupts the program retries (a resize, Ctrl-Z and fg never fail it).
    stopAction.sa_handler = restoreAndStop;
    stopAction.sa_mask = handledSignals;
    stopAction.sa_flags = SA_RESTART;
    handle(SIGTSTP, restoreAndStop, SA_RESTART);
    handle(SIGCONT, noteContinued, SA_RESTART);
    handle(SIGWINCH, noteResized, SA_RESTART);
}

void endInterruptionsWith(int) {}

void giveTerminalBackNow() {
    writeRestoreBytes();
}

bool continuedSinceLastCall() {
    return continued.load(std::memory_order_relaxed) && continued.exchange(false);
}

bool windowChangedSinceLastCall() {
    return resized.load(std::memory_order_relaxed) && resized.exchange(false);
}

} // namespace tarnwick::platform
