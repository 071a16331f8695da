// A program on a pseudo-terminal of the test's own.
#include "support/pseudo_terminal.h"

#include "support/process.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace tarnwick::testing {

// Runs a program on the far side of a pseudo-terminal and records what comes out of the near side,
// master_. All recording of output happens in readSome, which adds the same bytes to output_ and,
// with a length in front, to replay_; readUntil, resize and wait go through it. Resizes are put
// into replay_ between those pieces, so their order against the output is kept. A test reads or
// waits until the program is done, then may hand the replay to xtermScreen.
PseudoTerminal::PseudoTerminal(const std::vector<std::string> &command,
                               const std::filesystem::path &directory, int width, int rows,
                               const std::vector<std::string> &environment) {
    // O_NOCTTY keeps this from becoming the test's own controlling terminal. The other side can be
    // opened only after unlockpt.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    const std::string slave = ::ptsname(master_);
    // Set before the fork, so the program finds the right size at its first look. The structure
    // takes the rows first.
    const winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(width), 0, 0};
    ::ioctl(master_, TIOCSWINSZ, &size);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setsid();
        // After setsid the child leads a session without a terminal, and the first one it opens
        // becomes its controlling terminal.
        const int terminal = ::open(slave.c_str(), O_RDWR); // the controlling terminal
        const int nothing = ::open("/dev/null", O_WRONLY);
        ::dup2(terminal, STDIN_FILENO);
        ::dup2(terminal, STDOUT_FILENO);
        ::dup2(nothing, STDERR_FILENO);
        ::close(master_);
        // putenv keeps the pointer instead of copying, which is fine as the strings last until
        // exec.
        for (const std::string &setting : environment)
            ::putenv(const_cast<char *>(setting.c_str()));
        execInDirectory(command, directory);
    }
}

PseudoTerminal::~PseudoTerminal() {
    // Only a wait that saw the program end sets ended_, so one that timed out leaves the program
    // to be killed here.
    if (!ended_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
}

bool PseudoTerminal::readSome(std::chrono::milliseconds wait) {
    pollfd readable{master_, POLLIN, 0};
    // True means "not at the end", so a wait in which nothing came gives true as well.
    if (::poll(&readable, 1, static_cast<int>(wait.count())) <= 0) return true;
    char buffer[65536];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return false; // EIO: no program has the terminal open any more
    output_.append(buffer, static_cast<std::size_t>(n));
    // "hello" is recorded as "B 5", a newline and the five bytes. The length lets the bytes hold
    // newlines or anything else.
    replay_ += "B " + std::to_string(n) + "\n";
    replay_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool PseudoTerminal::readUntil(std::string_view text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Searches everything recorded so far, so a text split over two reads is found, and one that
    // came earlier succeeds at once.
    while (output_.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (!readSome(std::chrono::milliseconds(20)))
            return output_.find(text) != std::string::npos;
    }
    return true;
}

void PseudoTerminal::resize(int width, int rows) {
    // What the program wrote before the resize comes first.
    while (true) {
        pollfd readable{master_, POLLIN, 0};
        if (::poll(&readable, 1, 0) <= 0 || !readSome(std::chrono::milliseconds(0))) break;
    }
    const winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(width), 0, 0};
    ::ioctl(master_, TIOCSWINSZ, &size);
    // resize(100, 30) adds the line "R 100 30".
    replay_ += "R " + std::to_string(width) + " " + std::to_string(rows) + "\n";
}

void PseudoTerminal::signal(int signal) {
    ::kill(pid_, signal);
}

std::optional<int> PseudoTerminal::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = ::wait4(pid_, &status, WNOHANG, &usage);
        if (done == pid_) break;
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        // Reading has to go on while waiting: a program held in a write to a full terminal would
        // never end.
        readSome(std::chrono::milliseconds(20));
    }
    ended_ = true;
    maxResidentKiB_ = usage.ru_maxrss;
    // What was written just before the end may still be in the terminal, so it is emptied after
    // the status is known.
    while (readSome(std::chrono::milliseconds(50))) {
        pollfd readable{master_, POLLIN, 0};
        if (::poll(&readable, 1, 0) <= 0) break;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::optional<std::string> xtermScreen(const std::string &replay, int width, int rows) {
    const std::filesystem::path xterm = std::filesystem::path(TARNWICK_TEST_DATA) / "xterm";
    if (!haveProgram("node") || !std::filesystem::exists(xterm / "node_modules" / "@xterm")) {
        return std::nullopt;
    }
    TemporaryDirectory directory;
    writeFile(directory / "replay", replay);
    // The shell's '<' replaces the /dev/null that runProgram gives as standard input. The quotes
    // keep paths with blanks whole.
    RunResult shown =
        runShell("node '" + (xterm / "screen.js").string() + "' " + std::to_string(width) + " " +
                 std::to_string(rows) + " < '" + (directory / "replay").string() + "'");
    if (shown.status != 0) throw std::runtime_error("xterm.js failed: " + shown.output);
    return shown.output;
}

} // namespace tarnwick::testing
