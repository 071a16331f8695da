// Standard output, signals and the command line on Linux and other POSIX systems.
#include "platform/command_line.h"
#include "platform/terminal.h"
#include "platform/write_all.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tarnwick::platform {

namespace {

// Writes all bytes, retrying on EINTR; returns how many were written.
std::size_t writeFully(int descriptor, const void *data, std::size_t size) {
    return writeAll(data, size, [descriptor](const char *part, std::size_t left) {
        ssize_t n;
        do {
            n = ::write(descriptor, part, left);
        } while (n < 0 && errno == EINTR);
        return n < 0 ? std::nullopt : std::optional<std::size_t>(static_cast<std::size_t>(n));
    });
}

// The restore bytes, kept where a signal handler may read them.
char restoreBytes[32];
std::size_t restoreLength = 0;

extern "C" void restoreAndEnd(int signal) {
    writeFully(STDOUT_FILENO, restoreBytes, restoreLength);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

CommandLine commandLine(int argc, char **argv) {
    return CommandLine{{argv + 1, argv + argc}, std::nullopt};
}

StandardOutput prepareStandardOutput() {
    std::signal(SIGPIPE, SIG_IGN);
    StandardOutput out;
    const char *term = std::getenv("TERM");
    out.isScreen =
        ::isatty(STDOUT_FILENO) == 1 && !(term != nullptr && std::strcmp(term, "dumb") == 0);
    struct winsize size {};
    if (out.isScreen && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        out.width = size.ws_col;
    }
    return out;
}

void restoreTerminalOnSignal(std::string_view bytes) {
    restoreLength = std::min(bytes.size(), sizeof restoreBytes);
    std::memcpy(restoreBytes, bytes.data(), restoreLength);
    struct sigaction action {};
    action.sa_handler = restoreAndEnd;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal ignored at start (nohup, a background job) stays ignored.
        struct sigaction previous {};
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
}

bool writeStandardOutput(std::string_view bytes) {
    return writeFully(STDOUT_FILENO, bytes.data(), bytes.size()) == bytes.size();
}

} // namespace tarnwick::platform
