// A real terminal for tests: a program run in a tmux pane, its screen read back.
#include "support/tmux.h"

#include "support/leftovers.h"
#include "support/process.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace tarnwick::testing {

namespace {

std::string shellQuoted(const std::string &text) {
    std::string result = "'";
    for (char c : text)
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

} // namespace

std::vector<std::string> screenRows(const std::string &screen) {
    return linesOf(screen);
}

TmuxPane::TmuxPane(const std::string &commandLine, const std::filesystem::path &directory,
                   int width, int rows) {
    name(directory);
    // The status is written once tmux has drawn everything before it: it answers a cursor
    // position request only after it has read what came first.
    start("cd " + shellQuoted(directory.string()) + " && " + commandLine +
              "; s=$?; bash -c \"stty -echo -icanon; printf '\\033[6n'; IFS= read -r -s -d R _\" "
              "2>/dev/null; echo $s > " +
              shellQuoted(statusFile_.string()) + "; exec sleep 600",
          width, rows);
}

TmuxPane::TmuxPane(InteractiveShell, const std::filesystem::path &directory, int width, int rows) {
    name(directory);
    // No history file: what the tests type stays out of the user's home.
    start("cd " + shellQuoted(directory.string()) +
              " && PS1='$ ' HISTFILE= exec bash --norc --noprofile -i",
          width, rows);
    if (const ::testing::AssertionResult prompt = waitForText("$", std::chrono::seconds(10));
        !prompt)
        throw std::runtime_error(std::string("no prompt from bash: ") + prompt.message());
}

void TmuxPane::name(const std::filesystem::path &) {
    // The server's socket, the status and the configuration in a folder of the pane's own,
    // gone with it: nothing is left in tmux's shared folder, and no other run sees them.
    // A socket's name is short (108 bytes): where the temporary folder's name is too long,
    // /tmp holds it.
    std::filesystem::path base = std::filesystem::temp_directory_path();
    if (base.string().size() > 60) base = "/tmp";
    std::string pattern = (base / "tarnwick-tmux-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    socket_ = (folder_ / "socket").string();
    // The server first, then its folder.
    endTmuxWhenTheTestEnds(socket_);
    removeWhenTheTestEnds(folder_);
    statusFile_ = folder_ / "status";
    outputFile_ = folder_ / "output";
    configFile_ = folder_ / "tmux.conf";
}

void TmuxPane::start(const std::string &script, int width, int rows) {
    writeFile(configFile_, "set -g status off\n");
    RunResult started =
        runShell("TERM=xterm-256color tmux -S " + shellQuoted(socket_) + " -f " +
                 shellQuoted(configFile_.string()) + " new-session -d -x " + std::to_string(width) +
                 " -y " + std::to_string(rows) + " " + shellQuoted(script) + " \\; pipe-pane " +
                 shellQuoted("exec cat >> " + shellQuoted(outputFile_.string())));
    if (started.status != 0) throw std::runtime_error("tmux did not start: " + started.output);
}

TmuxPane::~TmuxPane() {
    tmux("kill-server");
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::optional<int> TmuxPane::waitForExit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::string status = readFile(statusFile_);
        if (!status.empty() && status.back() == '\n') return std::stoi(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

std::string TmuxPane::capture(bool escapes) const {
    return tmux(std::string("capture-pane -p") + (escapes ? " -e" : ""));
}

std::string TmuxPane::captureLines() const {
    return tmux("capture-pane -p -J");
}

std::string TmuxPane::output() const {
    return readFile(outputFile_);
}

bool TmuxPane::cursorVisible() const {
    return tmux("display-message -p '#{cursor_flag}'") == "1\n";
}
int TmuxPane::cursorColumn() const {
    return std::stoi(tmux("display-message -p '#{cursor_x}'")) + 1;
}
int TmuxPane::cursorRow() const {
    return std::stoi(tmux("display-message -p '#{cursor_y}'")) + 1;
}

void TmuxPane::sendKeys(const std::string &keys) const {
    tmux("send-keys " + keys);
}

bool TmuxPane::outputPaused() const {
    // A write that cannot go on: the terminal is stopped. Where it is not, the byte written,
    // a NUL, is one a terminal shows nothing for.
    const int terminal = ::open(shown("#{pane_tty}").c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    if (terminal < 0) return false;
    const bool stopped = ::write(terminal, "", 1) < 0 && errno == EAGAIN;
    ::close(terminal);
    return stopped;
}

void TmuxPane::resize(int width, int rows) const {
    tmux("resize-window -x " + std::to_string(width) + " -y " + std::to_string(rows));
    // tmux gives the pane's terminal its size a moment later; the kernel tells the program
    // (SIGWINCH) as it does. Done once the terminal has it.
    const std::string tty = shown("#{pane_tty}");
    const int terminal = ::open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (terminal < 0) throw std::runtime_error("cannot open the pane's terminal " + tty);
    const bool resized = waitUntil(
        [&] {
            winsize size{};
            return ::ioctl(terminal, TIOCGWINSZ, &size) == 0 && size.ws_col == width &&
                   size.ws_row == rows;
        },
        Patience);
    ::close(terminal);
    if (!resized) throw std::runtime_error("the pane's terminal was not resized");
}

void TmuxPane::typeLine(const std::string &text) const {
    tmux("send-keys -l " + shellQuoted(text));
    tmux("send-keys Enter");
}

::testing::AssertionResult TmuxPane::waitForText(const std::string &text,
                                                 std::chrono::milliseconds timeout) const {
    const ::testing::AssertionResult shown = waitWhileRunning(
        [&] { return capture().find(text) != std::string::npos; },
        [&]() -> std::optional<std::string> {
            const std::string status = readFile(statusFile_);
            if (status.empty() || status.back() != '\n') return std::nullopt;
            return "the pane's command ended with status " + status.substr(0, status.size() - 1);
        },
        "\"" + text + "\" on the screen", timeout);
    if (shown) return shown;
    return ::testing::AssertionFailure() << shown.message() << "; the screen:\n" << capture();
}

std::string TmuxPane::title() const {
    return shown("#{pane_title}");
}

std::string TmuxPane::shown(const std::string &format) const {
    std::string value = tmux("display-message -p '" + format + "'");
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

std::string TmuxPane::tmux(const std::string &arguments) const {
    return runShell("tmux -S " + shellQuoted(socket_) + " " + arguments).output;
}

} // namespace tarnwick::testing
