// A real terminal for tests: a program run in a tmux pane, its screen read back.
#include "support/tmux.h"

#include "support/process.h"

#include <atomic>
#include <sstream>
#include <stdexcept>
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
    std::vector<std::string> rows;
    std::istringstream lines(screen);
    for (std::string line; std::getline(lines, line);)
        rows.push_back(line);
    return rows;
}

TmuxPane::TmuxPane(const std::string &commandLine, const std::filesystem::path &directory,
                   int width, int rows) {
    name(directory);
    start("cd " + shellQuoted(directory.string()) + " && " + commandLine + "; echo $? > " +
              shellQuoted(statusFile_.string()) + "; exec sleep 600",
          width, rows);
}

TmuxPane::TmuxPane(InteractiveShell, const std::filesystem::path &directory, int width, int rows) {
    name(directory);
    start("cd " + shellQuoted(directory.string()) + " && PS1='$ ' exec bash --norc --noprofile -i",
          width, rows);
    if (!waitForText("$", std::chrono::seconds(10)))
        throw std::runtime_error("no prompt from bash");
}

void TmuxPane::name(const std::filesystem::path &directory) {
    static std::atomic<int> counter{0};
    socket_ = "tarnwick-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    statusFile_ = directory / (".status-" + socket_);
    configFile_ = directory / (".tmux-" + socket_);
}

void TmuxPane::start(const std::string &script, int width, int rows) {
    writeFile(configFile_, "set -g status off\n");
    RunResult started =
        runShell("TERM=xterm-256color tmux -L " + socket_ + " -f " +
                 shellQuoted(configFile_.string()) + " new-session -d -x " + std::to_string(width) +
                 " -y " + std::to_string(rows) + " " + shellQuoted(script));
    if (started.status != 0) throw std::runtime_error("tmux did not start: " + started.output);
}

TmuxPane::~TmuxPane() {
    tmux("kill-server");
    std::error_code ignored;
    std::filesystem::remove(statusFile_, ignored);
    std::filesystem::remove(configFile_, ignored);
}

std::optional<int> TmuxPane::waitForExit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::string status = readFile(statusFile_);
        if (!status.empty() && status.back() == '\n') {
            // let tmux draw the last bytes
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return std::stoi(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

std::string TmuxPane::capture(bool escapes) const {
    return tmux(std::string("capture-pane -p") + (escapes ? " -e" : ""));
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

void TmuxPane::resize(int width, int rows) const {
    tmux("resize-window -x " + std::to_string(width) + " -y " + std::to_string(rows));
}

void TmuxPane::typeLine(const std::string &text) const {
    tmux("send-keys -l " + shellQuoted(text));
    tmux("send-keys Enter");
}

bool TmuxPane::waitForText(const std::string &text, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (capture().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string TmuxPane::title() const {
    std::string title = tmux("display-message -p '#{pane_title}'");
    if (!title.empty() && title.back() == '\n') title.pop_back();
    return title;
}

std::string TmuxPane::tmux(const std::string &arguments) const {
    return runShell("tmux -L " + socket_ + " " + arguments).output;
}

} // namespace tarnwick::testing
