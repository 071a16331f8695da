// Standard output and the terminal on POSIX systems.
#include "platform/terminal.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tarnwick::platform {

namespace {

// Terminals that have no ANSI sequences at all: a dumb one, and DEC's VT50 family (vt50,
// vt50h, vt52, vt55), whose escape sequences are of another kind. Every other name, known
// or not, is taken for an ANSI terminal, which is what terminals have been since the
// VT100; no terminal database is read.
bool withoutAnsiSequences(const char *term) {
    if (term == nullptr) return false;
    const std::string_view name = term;
    return name == "dumb" || name.starts_with("vt5");
}

} // namespace

StandardOutput prepareStandardOutput() {
    StandardOutput out;
    out.isTerminal = ::isatty(STDOUT_FILENO) == 1;
    out.isScreen = out.isTerminal && !withoutAnsiSequences(std::getenv("TERM"));
    if (out.isScreen) {
        if (const Result<WindowSize> size = windowSize()) out.size = *size;
    }
    return out;
}

Result<WindowSize> windowSize() {
    struct winsize size {};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return failed;
    WindowSize result;
    if (size.ws_col > 0) result.width = size.ws_col;
    result.rows = size.ws_row;
    return result;
}

Result<> writeStandardOutput(std::string_view bytes) {
    if (writeToDescriptor(STDOUT_FILENO, bytes.data(), bytes.size()) != bytes.size()) return failed;
    return {};
}

bool standardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

bool standardErrorIsTheConsole() {
    return false;
}

void writeStandardError(std::string_view line) {
    const std::string text = std::string(line) + "\n";
    (void)writeToDescriptor(STDERR_FILENO, text.data(), text.size());
}

namespace {

long millisecondsSince(const timespec &start) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1'000'000;
}

} // namespace

std::size_t writeToDescriptor(int descriptor, const void *data, std::size_t size,
                              int waitMilliseconds, int *error) noexcept {
    const int savedErrno = errno;
    const bool limited = waitMilliseconds >= 0;
    timespec start{};
    if (limited) ::clock_gettime(CLOCK_MONOTONIC, &start);
    const char *next = static_cast<const char *>(data);
    std::size_t left = size;
    while (left > 0) {
        // Within a limit, a write must not block: it waits for room first.
        if (limited) {
            const long wait = waitMilliseconds - millisecondsSince(start);
            if (wait <= 0) break;
            pollfd writable{descriptor, POLLOUT, 0};
            const int ready = ::poll(&writable, 1, static_cast<int>(wait));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0 || (writable.revents & POLLOUT) == 0) break;
        }
        const ssize_t n = ::write(descriptor, next, left);
        if (n > 0) {
            next += n;
            left -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A non-blocking descriptor (a pipe an event loop set up) that is full.
            if (limited) continue;
            pollfd writable{descriptor, POLLOUT, 0};
            if (::poll(&writable, 1, -1) < 0 && errno != EINTR) break;
            continue;
        }
        break; // an error, or nothing taken
    }
    if (error != nullptr && left > 0) *error = errno;
    errno = savedErrno;
    return size - left;
}

bool hasConsoleOfItsOwn() {
    return false;
}

void forgetTypeAhead() {}

char32_t readKey() {
    return 0;
}

} // namespace tarnwick::platform
