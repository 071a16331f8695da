// A real terminal for tests: a program run in a tmux pane, its screen read back.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

// A screen's text as capture() gives it, row by row.
std::vector<std::string> screenRows(const std::string &screen);

class TmuxPane {
  public:
    // Runs a shell command line in a new pane of width x rows, in `directory`. When the
    // command ends, the pane's shell records its exit status and the pane stays open.
    TmuxPane(const std::string &commandLine, const std::filesystem::path &directory, int width = 80,
             int rows = 25);
    // An interactive bash with job control in a new pane, its prompt "$ ", for typing
    // command lines into.
    struct InteractiveShell {};
    TmuxPane(InteractiveShell, const std::filesystem::path &directory, int width = 80,
             int rows = 25);
    ~TmuxPane();
    TmuxPane(const TmuxPane &) = delete;
    TmuxPane &operator=(const TmuxPane &) = delete;

    // The command's exit status, once it has ended; nullopt if it runs longer than timeout.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    // The screen as text, rows separated by "\n"; with escapes, with tmux's SGR sequences.
    std::string capture(bool escapes = false) const;
    // The screen as text with the rows the terminal wrapped joined again, one line each.
    std::string captureLines() const;
    bool cursorVisible() const;
    // The tmux server's socket.
    const std::string &socket() const { return socket_; }
    // Whether the pane's terminal takes no output (paused by Ctrl-S).
    bool outputPaused() const;
    int cursorColumn() const; // 1-based
    int cursorRow() const;    // 1-based
    void sendKeys(const std::string &keys) const;
    // Gives the window a new size, as a user dragging its edge does; returns once the
    // pane's terminal has it (and the program in it has been told).
    void resize(int width, int rows) const;
    // Types a line of text into the pane and presses Enter.
    void typeLine(const std::string &text) const;
    // Waits until the screen's text holds `text`: a failure, with the screen, when it does not
    // within the timeout, and at once when the pane's command ends without showing it.
    ::testing::AssertionResult waitForText(const std::string &text,
                                           std::chrono::milliseconds timeout) const;
    // The title the program in the pane has set (tmux's default is the host name).
    std::string title() const;
    // The bytes the pane's programs wrote to its terminal, escapes and all, for a failure to
    // show what drew the screen (from tmux's start of the log, just after the pane's).
    std::string output() const;

  private:
    void name(const std::filesystem::path &directory);
    void start(const std::string &script, int width, int rows);
    std::string tmux(const std::string &arguments) const;
    // What tmux says of the pane for a format such as "#{pane_tty}".
    std::string shown(const std::string &format) const;
    std::filesystem::path folder_;
    std::string socket_;
    std::filesystem::path statusFile_;
    std::filesystem::path outputFile_;
    std::filesystem::path configFile_;
};

} // namespace tarnwick::testing
