// Standard output, signals and the command line on Linux and other POSIX systems.
#include "platform/command_line.h"
#include "platform/file.h"
#include "platform/terminal.h"
#include "platform/write_all.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tarnwick::platform {

namespace {

// Writes all bytes; returns how many were written. Retries on EINTR, and waits while a
// non-blocking output (a pipe an event loop set up) is full.
std::size_t writeFully(int descriptor, const void *data, std::size_t size) {
    return writeAll(data, size,
                    [descriptor](const char *part, std::size_t left) -> std::optional<std::size_t> {
                        for (;;) {
                            const ssize_t n = ::write(descriptor, part, left);
                            if (n >= 0) return static_cast<std::size_t>(n);
                            if (errno == EINTR) continue;
                            if (errno != EAGAIN && errno != EWOULDBLOCK) return std::nullopt;
                            pollfd writable{descriptor, POLLOUT, 0};
                            if (::poll(&writable, 1, -1) < 0 && errno != EINTR) return std::nullopt;
                        }
                    });
}

// The signals whose default action ends the program and that a user (a key, kill), a
// shell or a limit sends.
constexpr int EndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGALRM,
                                 SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU};

// How long a signal handler waits for the terminal to take the restore bytes: a paused
// terminal (Ctrl-S) takes nothing until Ctrl-Q, and must not hold up the end.
constexpr long RestoreWaitMilliseconds = 500;

// What the handlers use, set up before they are installed.
char restoreBytes[64];
std::size_t restoreLength = 0;
sigset_t handledSignals;
struct sigaction stopAction {};
std::atomic<bool> continued{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set in a signal handler");

long millisecondsSince(const timespec &start) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1'000'000;
}

// Writes the restore bytes as far as the terminal takes them within the wait; only calls
// that are safe in a signal handler.
void writeRestoreBytes() {
    const int savedErrno = errno;
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    const char *next = restoreBytes;
    std::size_t left = restoreLength;
    while (left > 0) {
        const long wait = RestoreWaitMilliseconds - millisecondsSince(start);
        pollfd writable{STDOUT_FILENO, POLLOUT, 0};
        if (wait <= 0) break;
        const int ready = ::poll(&writable, 1, static_cast<int>(wait));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (writable.revents & POLLOUT) == 0) break;
        const ssize_t n = ::write(STDOUT_FILENO, next, left);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        next += n;
        left -= static_cast<std::size_t>(n);
    }
    errno = savedErrno;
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
    ::sigprocmask(SIG_UNBLOCK, &just, nullptr);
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

// Installs a handler unless the signal was ignored at start (nohup, a background job):
// then it stays ignored.
void handle(int signal, void (*handler)(int)) {
    struct sigaction previous {};
    if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = handledSignals;
    ::sigaction(signal, &action, nullptr);
}

} // namespace

CommandLine commandLine(int argc, char **argv) {
    return CommandLine{{argv + 1, argv + argc}, std::nullopt};
}

void keepRunningWhenWritesFail() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

StandardOutput prepareStandardOutput() {
    StandardOutput out;
    const char *term = std::getenv("TERM");
    out.isTerminal = ::isatty(STDOUT_FILENO) == 1;
    out.isScreen = out.isTerminal && !(term != nullptr && std::strcmp(term, "dumb") == 0);
    struct winsize size {};
    if (out.isScreen && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) {
        if (size.ws_col > 0) out.width = size.ws_col;
        out.rows = size.ws_row;
    }
    return out;
}

void endCleanlyOnSignals(std::string_view terminalRestore) {
    restoreLength = std::min(terminalRestore.size(), sizeof restoreBytes);
    std::memcpy(restoreBytes, terminalRestore.data(), restoreLength);
    sigemptyset(&handledSignals);
    for (int signal : EndingSignals)
        sigaddset(&handledSignals, signal);
    sigaddset(&handledSignals, SIGTSTP);
    sigaddset(&handledSignals, SIGCONT);
    for (int signal : EndingSignals)
        handle(signal, restoreAndEnd);
    // Without a terminal to give back, stopping and continuing keep their default actions.
    if (terminalRestore.empty()) return;
    stopAction.sa_handler = restoreAndStop;
    stopAction.sa_mask = handledSignals;
    handle(SIGTSTP, restoreAndStop);
    handle(SIGCONT, noteContinued);
}

void giveTerminalBackNow() {
    writeRestoreBytes();
}

std::thread startThreadWithoutSignals(std::function<void()> work) {
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &before);
    // The mask as it was afterwards, also when no thread can be started.
    struct Restored {
        const sigset_t &mask;
        ~Restored() { ::pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
    } restored{before};
    return std::thread(std::move(work)); // takes the mask it starts with
}

bool continuedSinceLastCall() {
    return continued.load(std::memory_order_relaxed) && continued.exchange(false);
}

bool writeStandardOutput(std::string_view bytes) {
    return writeFully(STDOUT_FILENO, bytes.data(), bytes.size()) == bytes.size();
}

} // namespace tarnwick::platform
