// Standard output and the terminal on POSIX systems.
#include "platform/terminal.h"

#include "platform/posix/write_all.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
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
    if (posix::writeToDescriptor(STDOUT_FILENO, bytes.data(), bytes.size()) != bytes.size())
        return failed;
    return {};
}

bool standardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

bool standardErrorIsTheConsole() {
    return false;
}

void writeStandardError(std::string_view line) {
    // Without memory of its own: it may tell of too little memory.
    char text[512];
    if (line.size() < sizeof text) {
        std::memcpy(text, line.data(), line.size());
        text[line.size()] = '\n';
        (void)posix::writeToDescriptor(STDERR_FILENO, text, line.size() + 1);
        return;
    }
    if (posix::writeToDescriptor(STDERR_FILENO, line.data(), line.size()) == line.size())
        (void)posix::writeToDescriptor(STDERR_FILENO, "\n", 1);
}

bool hasConsoleOfItsOwn() {
    return false;
}

void forgetTypeAhead() {}

char32_t readKey() {
    return 0;
}

} // namespace tarnwick::platform
