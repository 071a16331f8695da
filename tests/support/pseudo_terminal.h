// A program on a pseudo-terminal of the test's own: what it writes, recorded byte for byte
// with the resizes the test makes, for a terminal emulator to replay; and what it cost.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::testing {

class PseudoTerminal {
  public:
    // Runs `command` in `directory` with the pseudo-terminal as its controlling terminal,
    // standard input and output (standard error goes to /dev/null), of the given size;
    // `environment` is added to the test's own ("TERM=vt100").
    PseudoTerminal(const std::vector<std::string> &command, const std::filesystem::path &directory,
                   int width, int rows, const std::vector<std::string> &environment = {});
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    // Reads what the program writes until `text` is among it; false if it is not within
    // the timeout.
    bool readUntil(std::string_view text, std::chrono::milliseconds timeout);
    // Gives the window a new size; the kernel tells the program (SIGWINCH).
    void resize(int width, int rows);
    void signal(int signal);
    int pid() const { return pid_; }
    // Reads to the end and waits for the program: its exit status, 128 + n after signal n;
    // nullopt if it runs longer than the timeout (it is killed then).
    std::optional<int> wait(std::chrono::milliseconds timeout);

    // Everything the program wrote.
    const std::string &output() const { return output_; }
    // The program's peak resident memory, once it has ended.
    long maxResidentKiB() const { return maxResidentKiB_; }
    // The output and the resizes in order, as tests/xterm/screen.js reads them.
    const std::string &replay() const { return replay_; }

  private:
    // Reads what is there, waiting up to `wait` for something; false at the end.
    bool readSome(std::chrono::milliseconds wait);

    int master_ = -1;
    int pid_ = -1;
    std::string output_;
    std::string replay_;
    long maxResidentKiB_ = 0;
    bool ended_ = false;
};

// The screen xterm.js shows after a replay, in a window of the given size at the start:
// its rows and then "cursor ROW COLUMN", one a line. nullopt when Node.js or xterm.js
// (tests/xterm, installed by npm) is missing.
std::optional<std::string> xtermScreen(const std::string &replay, int width, int rows);

} // namespace tarnwick::testing
