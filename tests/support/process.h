// Runs the real tarnwick binary the way a user does, with standard output redirected.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

// How long a test waits for what it waits for (a screen, a file, a process): long enough
// for a machine under heavy load, and reached only when something is wrong.
inline constexpr std::chrono::milliseconds Patience = std::chrono::minutes(2);

struct RunResult {
    int status = -1;    // exit status; 128 + n after signal n
    std::string output; // everything written to standard output
    std::string errors; // everything written to standard error
};

// The program under test: the tarnwick binary of this build.
std::filesystem::path tarnwickBinary();

// The Windows program the tests run under Wine: what the environment variable
// TARNWICK_WINDOWS_EXE names (the 32-bit program, run with the same tests), or the one
// this build was configured with; empty for none. Its console_helper.exe is beside it.
std::filesystem::path windowsProgram();
// A path by the name Wine's programs know it by: Z: is the root of the file system.
std::string windowsName(const std::filesystem::path &path);

// In a child process after fork(): goes to the directory and runs the command there (a
// program's name is looked up on PATH). Never returns: the child ends with 127 when the
// program cannot be run, 126 when the directory cannot be entered.
[[noreturn]] void execInDirectory(const std::vector<std::string> &command,
                                  const std::filesystem::path &directory);

// Runs a program in a directory with standard output and standard error going to files,
// standard input from /dev/null, and returns its exit status and both outputs (standard
// error's also written to the test's own).
RunResult runProgram(const std::vector<std::string> &command,
                     const std::filesystem::path &directory);

// The command that runs the program under test: the binary of this build, or what the
// environment variable TARNWICK_COMMAND says, words separated by ';' (such as
// "wine;tarnwick.exe" to run the same tables against the Windows program).
std::vector<std::string> tarnwickCommand();

// Runs tarnwick (tarnwickCommand()) with these arguments.
RunResult runTarnwick(const std::vector<std::string> &arguments,
                      const std::filesystem::path &directory);

// Where a program started in the background writes its standard output.
struct StandardOutputTo {
    std::filesystem::path file = "/dev/null";
    // A pipe instead, whose reading end BackgroundProcess::output() gives; its writing end
    // non-blocking, as an event loop hands one over.
    bool pipe = false;
    bool nonBlocking = false;
    // Done in the child before the program starts (a limit to set).
    std::function<void()> inChild = {};
};

// A program started in the background in a directory, standard output to a file or a
// pipe, standard input from /dev/null, with SIGINT and SIGQUIT at their defaults (a test
// runner started in the background may pass them on ignored). Killed and waited for when
// the value goes, if it is still running.
class BackgroundProcess {
  public:
    BackgroundProcess(const std::vector<std::string> &command,
                      const std::filesystem::path &directory, const StandardOutputTo &output = {});
    BackgroundProcess(const std::vector<std::string> &command,
                      const std::filesystem::path &directory, const std::filesystem::path &log)
        : BackgroundProcess(command, directory, StandardOutputTo{.file = log}) {}
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess &) = delete;
    BackgroundProcess &operator=(const BackgroundProcess &) = delete;

    int pid() const { return pid_; }
    // The reading end of the pipe standard output goes to; -1 without one.
    int output() const { return output_; }
    void signal(int signal) const;
    // The exit status (128 + n after signal n) once it has ended; nullopt if it has not
    // ended within the deadline.
    std::optional<int> waitForExit(std::chrono::milliseconds deadline);
    // Waits until `ready` holds while the process runs (waitWhileRunning): a failure that
    // says how the process ended, and what it wrote to its file, when it ends first.
    ::testing::AssertionResult waitFor(const std::function<bool()> &ready, const std::string &what);

  private:
    // Nothing while the process runs; once it has ended, its status and output.
    std::optional<std::string> howItEnded();
    int pid_ = -1;
    int output_ = -1;
    std::filesystem::path file_;
    std::optional<int> status_;
};

// A process's state as /proc shows it ('R' running, 'S' sleeping, 'T' stopped, 't' stopped
// by its tracer...); 0 when there is no such process.
char processState(int pid);

// Whether a signal sent to a process has yet to reach it (pending for it or its main
// thread, /proc's ShdPnd and SigPnd).
bool signalsPending(int pid);

// Whether the main thread of a process waits in a write to its standard output: a
// terminal that takes no more (paused with Ctrl-S) holds it there.
bool writingStandardOutput(int pid);

// Waits until `ready` holds, looking again every few milliseconds; false if it has not
// come within the deadline.
bool waitUntil(const std::function<bool()> &ready, std::chrono::milliseconds deadline);

// Waits until `ready` holds, for what a process is to do (`what`, for the message), as
// long as that process runs: `ended` gives nothing while it runs, and how it ended (its
// status, its output) once it has. It fails at once when the process ends first, saying
// how, and after the deadline when neither comes.
::testing::AssertionResult
waitWhileRunning(const std::function<bool()> &ready,
                 const std::function<std::optional<std::string>()> &ended, const std::string &what,
                 std::chrono::milliseconds deadline = Patience);

// Runs a shell command line; returns its exit status and output.
RunResult runShell(const std::string &commandLine);

// Whether a program is on PATH.
bool haveProgram(const std::string &name);

// A fresh directory under the system's temporary directory (or under `parent`), removed
// with everything in it when the value goes away.
class TemporaryDirectory {
  public:
    TemporaryDirectory();
    explicit TemporaryDirectory(const std::filesystem::path &parent);
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory &) = delete;
    TemporaryDirectory &operator=(const TemporaryDirectory &) = delete;
    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path operator/(const std::string &name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// The process that runs `program` with `argument` among its arguments (in the folder
// `workingDirectory`, where one is given), once one does; nullopt if none does within the
// timeout. The folder tells a test's own process from another test's that runs the same
// program on a relative name of the same spelling at the same time.
std::optional<int> waitForProcess(const std::string &program, const std::string &argument,
                                  std::chrono::milliseconds timeout,
                                  const std::filesystem::path &workingDirectory = {});

std::string readFile(const std::filesystem::path &path);
// A text's lines, without their line ends.
std::vector<std::string> linesOf(const std::string &text);
// The names in a directory, sorted.
std::vector<std::string> entries(const std::filesystem::path &directory);
void writeFile(const std::filesystem::path &path, const std::string &bytes);

} // namespace tarnwick::testing
