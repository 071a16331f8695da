// Runs the real tarnwick binary the way a user does, with standard output redirected.
#include "support/process.h"

#include "support/leftovers.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tarnwick::testing {

// A variable that is set but empty counts as unset, so the path fixed at build time is used then
// too.
std::filesystem::path windowsProgram() {
    const char *chosen = std::getenv("TARNWICK_WINDOWS_EXE");
    return chosen != nullptr && *chosen != '\0' ? chosen : TARNWICK_WINDOWS_EXE;
}

std::filesystem::path tarnwickBinary() {
    return TARNWICK_BINARY;
}

// Called in a forked child and never returns: either the command takes the process over, or it
// leaves with 126 (folder not entered) or 127 (program not started), the codes a shell uses. It
// leaves by _exit because exit would run the parent's atexit handlers and flush its copied stream
// buffers a second time.
void execInDirectory(const std::vector<std::string> &command,
                     const std::filesystem::path &directory) {
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    std::vector<char *> argv;
    // execvp wants pointers to non-const characters but doesn't change them. They point into the
    // strings of command, which must stay alive and unchanged until the exec.
    for (const std::string &word : command)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

namespace {

// A file of no name, in the run's temporary folder.
int unnamedFile() {
    // mkstemp writes the chosen name over the X's in place, so the string has to be a modifiable
    // one.
    std::string nameTemplate =
        (std::filesystem::temp_directory_path() / "tarnwick-output-XXXXXX").string();
    const int file = ::mkstemp(nameTemplate.data());
    if (file < 0) throw std::runtime_error("mkstemp failed");
    ::unlink(nameTemplate.c_str());
    return file;
}

// The child writes through a copy of this same open file, so the shared position stands at the end
// of its output; without going back to the start nothing would be read.
std::string everythingIn(int file) {
    std::string text;
    ::lseek(file, 0, SEEK_SET);
    char buffer[65536];
    for (ssize_t n; (n = ::read(file, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

} // namespace

// Output goes to files and not to pipes, so the child can write any amount before it is read and
// never waits for a reader. The wait has no deadline of its own: a program that hangs holds the
// test until something outside ends it.
RunResult runProgram(const std::vector<std::string> &command,
                     const std::filesystem::path &directory) {
    const int output = unnamedFile();
    const int errors = unnamedFile();
    pid_t child = ::fork();
    if (child == 0) {
        int input = ::open("/dev/null", O_RDONLY);
        ::dup2(input, STDIN_FILENO);
        ::dup2(output, STDOUT_FILENO);
        ::dup2(errors, STDERR_FILENO);
        execInDirectory(command, directory);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    RunResult result;
    // A death by signal is reported as a shell does it: SIGKILL, number 9, gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.output = everythingIn(output);
    result.errors = everythingIn(errors);
    ::close(output);
    ::close(errors);
    // Into the test's log too, where a sanitizer's report or a tool's complaint is read.
    std::cerr << result.errors;
    return result;
}

// Wine's usual Z: drive is the root of the file system, so /tmp/a.voc becomes Z:\tmp\a.voc. The
// path should be absolute, since a relative one would follow the colon directly.
std::string windowsName(const std::filesystem::path &path) {
    std::string name = "Z:" + path.string();
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

std::vector<std::string> tarnwickCommand() {
    const char *configured = std::getenv("TARNWICK_COMMAND");
    if (configured == nullptr || *configured == '\0') return {tarnwickBinary().string()};
    std::vector<std::string> command;
    std::string word;
    // Split at semicolons, so a word may hold blanks: "wine;/a b/x.exe" gives the two words "wine"
    // and "/a b/x.exe". The text is not empty here, so at least one word comes out, which the call
    // to back() in runTarnwick needs.
    for (std::istringstream words(configured); std::getline(words, word, ';');)
        command.push_back(word);
    return command;
}

RunResult runTarnwick(const std::vector<std::string> &arguments,
                      const std::filesystem::path &directory) {
    std::vector<std::string> command = tarnwickCommand();
    const std::filesystem::path program = command.back(); // under Wine, the Windows program
    command.insert(command.end(), arguments.begin(), arguments.end());
    RunResult run = runProgram(command, directory);
    // Under load, Wine now and then cannot start a program that is there: its loader hands
    // the file on to start.exe, which says "Application could not be started, ..." and
    // "ShellExecuteEx failed: ...". That failure of Wine's own, which the program never
    // writes, is worth one more try, as cmd's missed program is, where the program is there.
    if ((run.output + run.errors).find("ShellExecuteEx failed") != std::string::npos &&
        std::filesystem::exists(program))
        run = runProgram(command, directory);
    return run;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string> &command,
                                     const std::filesystem::path &directory,
                                     const StandardOutputTo &output) {
    int ends[2] = {-1, -1};
    if (output.pipe) {
        if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
        // The flag belongs to the open pipe end and not to the descriptor, so set before the fork
        // it also holds for the child's standard output: a write to a full pipe then fails with
        // EAGAIN instead of waiting.
        if (output.nonBlocking) ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    }
    // Kept so that howItEnded can quote the output; it stays empty for a pipe, whose contents are
    // left to the test.
    if (!output.pipe) file_ = output.file;
    pid_ = ::fork();
    if (pid_ == 0) {
        const int out =
            output.pipe ? ends[1] : ::open(output.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ::dup2(out, STDOUT_FILENO);
        // Standard output is now the child's copy of the writing end. A reading end kept open here
        // would hide from the child that the test had closed its own.
        if (output.pipe) {
            ::close(ends[0]);
            ::close(ends[1]);
        }
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, STDIN_FILENO);
        // An ignored signal stays ignored across exec, and a shell may start background jobs with
        // these two ignored; the default makes them work on the program again.
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGQUIT, SIG_DFL);
        // Runs after the streams and signals are set, so it can still change them for the program.
        if (output.inChild) output.inChild();
        execInDirectory(command, directory);
    }
    if (pid_ < 0) throw std::runtime_error("fork failed");
    // The parent must give up its writing end, or reading output_ would never reach the end of the
    // file once the child is gone.
    if (output.pipe) {
        ::close(ends[1]);
        output_ = ends[0];
    }
}

// An empty status_ means the child has not been reaped, so its pid can't have passed to another
// process and may be killed. The wait after the kill keeps a zombie from staying behind.
BackgroundProcess::~BackgroundProcess() {
    if (!status_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) ::close(output_);
}

void BackgroundProcess::signal(int signal) const {
    // Once reaped, the pid may belong to a stranger, so nothing is sent.
    if (!status_) ::kill(pid_, signal);
}

// Polls without blocking; the poll that finds the child ended also reaps it and records its
// status. An empty result means it was still running at the deadline, and it is left running.
std::optional<int> BackgroundProcess::waitForExit(std::chrono::milliseconds deadline) {
    waitUntil(
        [&] {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        },
        deadline);
    return status_;
}

// Gives nothing while the child runs. It may be the call that reaps it, and so it stores the
// status for the destructor and signal() to see.
std::optional<std::string> BackgroundProcess::howItEnded() {
    if (!status_) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string said = "it ended with status " + std::to_string(*status_);
    if (!file_.empty() && file_ != "/dev/null") {
        const std::string output = readFile(file_);
        // The end, where a failure's message is.
        said += "; the end of its output:\n" +
                output.substr(output.size() - std::min<std::size_t>(output.size(), 2000));
    }
    return said;
}

::testing::AssertionResult BackgroundProcess::waitFor(const std::function<bool()> &ready,
                                                      const std::string &what) {
    return waitWhileRunning(
        ready, [&] { return howItEnded(); }, what);
}

char processState(int pid) {
    // "pid (name) state ...": the name may hold blanks and parentheses, the state follows
    // the last ')'.
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // In "7 (a b) S 1" the last ')' is at 6 and the state at 8, past the blank. A process that is
    // gone reads as empty text and gives 0.
    const std::size_t end = stat.rfind(')');
    return end == std::string::npos || end + 2 >= stat.size() ? 0 : stat[end + 2];
}

bool signalsPending(int pid) {
    const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    // One mask is for signals sent to the whole process, the other for those sent to its main
    // thread. The newline in front ties the name to the start of a line.
    for (const char *field : {"\nShdPnd:", "\nSigPnd:"}) {
        const std::size_t at = status.find(field);
        // The masks are hexadecimal with signal n at bit n-1, so a pending SIGINT, number 2, reads
        // as 2.
        if (at != std::string::npos &&
            std::strtoull(status.c_str() + at + std::strlen(field), nullptr, 16) != 0) {
            return true;
        }
    }
    return false;
}

bool writingStandardOutput(int pid) {
    // The call's number and its arguments, in hexadecimal: "1 0x1 0x7ff... 0x20 ...".
    std::istringstream call(readFile("/proc/" + std::to_string(pid) + "/syscall"));
    long number = -1;
    std::string descriptor;
    // For a process not inside a call the file says "running": the number fails to parse,
    // descriptor stays empty and the answer is false.
    call >> number >> descriptor;
    return number == SYS_write && descriptor == "0x1";
}

bool waitUntil(const std::function<bool()> &ready, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    // The condition is tested before the clock, so even a deadline of zero gets one look, and each
    // sleep is followed by another.
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

::testing::AssertionResult
waitWhileRunning(const std::function<bool()> &ready,
                 const std::function<std::optional<std::string>()> &ended, const std::string &what,
                 std::chrono::milliseconds deadline) {
    std::optional<std::string> how;
    const bool came = waitUntil(
        [&] {
            // The condition goes first, so ended(), which may reap the process, is asked only
            // while what is awaited hasn't come.
            if (ready()) return true;
            how = ended();
            return how.has_value();
        },
        deadline);
    // Looked at once more after the end: what the process did last may be what was awaited.
    if ((came && !how) || (how && ready())) return ::testing::AssertionSuccess();
    if (how) return ::testing::AssertionFailure() << "before " << what << ", " << *how;
    return ::testing::AssertionFailure()
           << "no " << what << " within " << deadline.count() / 1000.0 << " s";
}

RunResult runShell(const std::string &commandLine) {
    return runProgram({"/bin/sh", "-c", commandLine}, std::filesystem::current_path());
}

bool haveProgram(const std::string &name) {
    return runShell("command -v " + name + " >/dev/null 2>&1").status == 0;
}

TemporaryDirectory::TemporaryDirectory()
    : TemporaryDirectory(std::filesystem::temp_directory_path()) {}

// The folder is registered with the watchdog as soon as it exists, for a test killed before the
// destructor can run.
TemporaryDirectory::TemporaryDirectory(const std::filesystem::path &parent) {
    std::string pattern = (parent / "tarnwick-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    removeWhenTheTestEnds(path_);
}

TemporaryDirectory::~TemporaryDirectory() {
    // With an error code remove_all reports failure without throwing, which in a destructor would
    // end the program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// Scans /proc until a process has exactly this program as its first word and the argument among
// the later ones; an empty workingDirectory matches any. The first scan is made even with a
// timeout of zero.
std::optional<int> waitForProcess(const std::string &program, const std::string &argument,
                                  std::chrono::milliseconds timeout,
                                  const std::filesystem::path &workingDirectory) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            // Only the all-digit names are processes, which also lets stoi take the name below.
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            // The arguments, each ended by a NUL.
            std::vector<std::string> words;
            std::istringstream arguments(readFile(entry.path() / "cmdline"));
            for (std::string word; std::getline(arguments, word, '\0');)
                words.push_back(word);
            // A process may end during the scan, or its folder may be unreadable: equivalent then
            // gives false instead of throwing, and the scan goes on.
            std::error_code unreadable;
            if (!words.empty() && words[0] == program &&
                std::find(words.begin() + 1, words.end(), argument) != words.end() &&
                (workingDirectory.empty() ||
                 std::filesystem::equivalent(entry.path() / "cwd", workingDirectory, unreadable))) {
                return std::stoi(name);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

// A file that can't be opened gives an empty string and no error; the /proc readers above rely on
// this for processes that have ended.
std::string readFile(const std::filesystem::path &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    // Only '\n' is taken off, so "a\r\nb\n" gives "a\r" and "b", with no empty line for the last
    // newline.
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> entries(const std::filesystem::path &directory) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no set order; sorting lets tests compare the names directly.
    std::sort(names.begin(), names.end());
    return names;
}

void writeFile(const std::filesystem::path &path, const std::string &bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed and checked: a full disk often says so only when the buffer is flushed.
    file.close();
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

} // namespace tarnwick::testing
