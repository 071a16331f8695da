// A disk that stops taking data, for tests: runs a program and holds the thread that is about
// to write to a file of a given name once that write would take the file past a given size,
// until told to go on.
//
//     stall_writes BYTES PART RELEASE program [argument ...]
//     stall_writes call NAME RELEASE program [argument ...]
//
// Every write(2) of the program to a file whose name holds PART is counted, and every
// copy_file_range(2) into one; the first one
// that would take the count past BYTES is held before it starts, and the file RELEASE.held
// is made, holding the id of the thread held. The second form holds the program's first call of the
// system call NAME (read, write, renameat, renameat2, linkat, fdatasync, fsync, unlinkat; or of any
// of several, "renameat,linkat") instead. The thread goes on once the file RELEASE exists and every
// signal sent to the program before has reached it (a resize, SIGCONT: a test that changes
// the window and then releases the write knows the program has been told first), or once
// a signal is sent to that thread itself that it does not block (it takes it after the
// call). The program's other threads run on meanwhile, and signals reach it as they would:
// SIGSTOP and SIGCONT stop and continue it. With STALL_FAIL=NAME:ERRNO (a number) in the
// environment, every call NAME fails with that error without being made, as on a file
// system that lacks it (x86-64 only); with STALL_FAIL=NAME:ERRNO:FILE, only those on a
// descriptor (the call's first argument; copy_file_range's third, the file it writes) of a
// file whose name holds FILE, such as the reads of one input and not those of the loader.
// NAME may be several, "write,copy_file_range". Exits with the program's status (128 + n after
// signal n). Linux only (ptrace).
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>

namespace {

// The name of the file a thread's descriptor is open on.
std::string fileOf(pid_t thread, std::uint64_t descriptor) {
    std::error_code error;
    const auto name = std::filesystem::read_symlink(
        "/proc/" + std::to_string(thread) + "/fd/" + std::to_string(descriptor), error);
    return error ? std::string() : name.string();
}

// The system calls a test may hold or fail, by name.
std::optional<long> callNumber(const std::string &name) {
    static const std::map<std::string, long> numbers = {
        {"read", SYS_read},
        {"renameat", SYS_renameat},
        {"renameat2", SYS_renameat2},
        {"linkat", SYS_linkat},
        {"fdatasync", SYS_fdatasync},
        {"fsync", SYS_fsync},
        {"unlinkat", SYS_unlinkat},
        {"write", SYS_write},
        {"copy_file_range", SYS_copy_file_range},
    };
    const auto found = numbers.find(name);
    if (found == numbers.end()) return std::nullopt;
    return found->second;
}

bool stopsTheProgram(int signal) {
    return signal == SIGSTOP || signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU;
}

// A signal mask that /proc/PID/status shows under `field` ("SigPnd:", in hexadecimal).
std::uint64_t maskIn(const std::string &status, const std::string &field) {
    const std::size_t at = status.find("\n" + field);
    return at == std::string::npos
               ? 0
               : std::strtoull(status.c_str() + at + field.size() + 1, nullptr, 16);
}

// Whether a signal sent to the program has yet to reach its main thread, the one that
// takes them: pending for the process or for that thread, and not blocked there.
bool signalsOnTheirWay(pid_t program) {
    std::ifstream file("/proc/" + std::to_string(program) + "/status");
    const std::string status((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
    return ((maskIn(status, "ShdPnd:") | maskIn(status, "SigPnd:")) & ~maskIn(status, "SigBlk:")) !=
           0;
}

// Whether a thread has a signal of its own (tgkill) that it does not block: it can only
// take it by running on.
bool signalledOnItsOwn(pid_t program, pid_t thread) {
    std::ifstream file("/proc/" + std::to_string(program) + "/task/" + std::to_string(thread) +
                       "/status");
    const std::string status((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
    return (maskIn(status, "SigPnd:") & ~maskIn(status, "SigBlk:")) != 0;
}

// Makes RELEASE.held, holding the held thread's id, whole once it is there.
void tellHeld(const std::filesystem::path &release, pid_t thread) {
    const std::string held = release.string() + ".held";
    std::ofstream(held + ".new") << thread << '\n';
    std::filesystem::rename(held + ".new", held);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: stall_writes BYTES PART RELEASE program [argument ...]\n");
        return 2;
    }
    // Holding a call: the calls' numbers; holding a write: the bytes let through first.
    const bool holdsACall = std::string(argv[1]) == "call";
    std::set<long> heldCalls;
    for (std::string names = holdsACall ? argv[2] : ""; !names.empty();) {
        const std::size_t comma = names.find(',');
        const std::string name = names.substr(0, comma);
        const std::optional<long> number = callNumber(name);
        if (!number) {
            std::fprintf(stderr, "stall_writes: no system call %s to hold\n", name.c_str());
            return 2;
        }
        heldCalls.insert(*number);
        names = comma == std::string::npos ? "" : names.substr(comma + 1);
    }
    const std::uint64_t limit = holdsACall ? 0 : std::strtoull(argv[1], nullptr, 10);
    const std::string part = argv[2];
    const std::filesystem::path release = argv[3];
    // The calls made to fail, and the error they fail with.
    std::set<long> failedCalls;
    long failure = 0;
    std::string failedFile; // where only the calls on a file of that name fail
    if (const char *fail = std::getenv("STALL_FAIL")) {
        const std::string callAndError = fail; // "renameat2:22"
        const std::size_t colon = callAndError.find(':');
        bool known = colon != std::string::npos;
#ifdef __x86_64__
        for (std::string names = callAndError.substr(0, colon); known && !names.empty();) {
            const std::size_t comma = names.find(',');
            const std::optional<long> number = callNumber(names.substr(0, comma));
            known = number.has_value();
            if (number) failedCalls.insert(*number);
            names = comma == std::string::npos ? "" : names.substr(comma + 1);
        }
#else
        known = false;
#endif
        if (!known || failedCalls.empty()) {
            std::fprintf(stderr, "stall_writes: cannot fail %s here\n", fail);
            return 2;
        }
        failure = std::strtol(callAndError.c_str() + colon + 1, nullptr, 10);
        const std::size_t second = callAndError.find(':', colon + 1);
        if (second != std::string::npos) failedFile = callAndError.substr(second + 1);
    }
    std::set<pid_t> failing; // threads inside a call made to fail

    const pid_t child = ::fork();
    if (child == 0) {
        // A sanitizer build's leak check cannot run under ptrace: it is left out.
        const char *options = std::getenv("ASAN_OPTIONS");
        const std::string leaksOff = (options ? std::string(options) + ":" : "") + "detect_leaks=0";
        ::setenv("ASAN_OPTIONS", leaksOff.c_str(), 1);
        ::raise(SIGSTOP); // until the tracer has seized it
        ::execvp(argv[4], argv + 4);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, WSTOPPED);
    // Seized, not traced by request: stops by signal (group-stops) are told apart from the
    // tracer's own stops, and can be let be until SIGCONT (PTRACE_LISTEN).
    ::ptrace(PTRACE_SEIZE, child, nullptr,
             PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL);
    ::kill(child, SIGCONT);

    std::uint64_t written = 0;
    bool stalled = false;
    std::optional<pid_t> held;
    int exitStatus = 1;
    for (;;) {
        if (held && ((std::filesystem::exists(release) && !signalsOnTheirWay(child)) ||
                     signalledOnItsOwn(child, *held))) {
            ::ptrace(PTRACE_SYSCALL, *held, nullptr, nullptr);
            held.reset();
        }
        const pid_t thread = ::waitpid(-1, &status, __WALL | (held ? WNOHANG : 0));
        if (thread == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (thread < 0) {
            if (errno == EINTR) continue;
            break; // no thread left
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (thread == child) {
                exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            continue;
        }
        if (!WIFSTOPPED(status)) continue;
        const int signal = WSTOPSIG(status);
        const int event = status >> 16;
        if (event == PTRACE_EVENT_STOP) {
            // A group-stop (SIGSTOP, Ctrl-Z) waits for SIGCONT; any other such stop (a new
            // thread's first, the end of a group-stop) goes on.
            ::ptrace(stopsTheProgram(signal) ? PTRACE_LISTEN : PTRACE_SYSCALL, thread, nullptr,
                     nullptr);
            continue;
        }
        if (event != 0) {
            ::ptrace(PTRACE_SYSCALL, thread, nullptr, nullptr); // a clone
            continue;
        }
        if (signal == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            ::ptrace(PTRACE_GET_SYSCALL_INFO, thread, sizeof info, &info);
#ifdef __x86_64__
            // A call made to fail: not made at all (no such call), and its result the error.
            const bool copies = info.entry.nr == SYS_copy_file_range;
            if (info.op == PTRACE_SYSCALL_INFO_ENTRY &&
                failedCalls.contains(static_cast<long>(info.entry.nr)) &&
                (failedFile.empty() ||
                 fileOf(thread, info.entry.args[copies ? 2 : 0]).find(failedFile) !=
                     std::string::npos)) {
                ::ptrace(PTRACE_POKEUSER, thread, offsetof(user_regs_struct, orig_rax), -1L);
                failing.insert(thread);
            } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && failing.erase(thread) != 0) {
                ::ptrace(PTRACE_POKEUSER, thread, offsetof(user_regs_struct, rax), -failure);
            }
#endif
            if (!stalled && holdsACall && info.op == PTRACE_SYSCALL_INFO_ENTRY &&
                heldCalls.contains(static_cast<long>(info.entry.nr))) {
                stalled = true;
                held = thread;
                tellHeld(release, thread);
                continue; // left stopped before the call
            }
            const bool copiesInto = info.entry.nr == SYS_copy_file_range;
            if (!stalled && !holdsACall && info.op == PTRACE_SYSCALL_INFO_ENTRY &&
                (info.entry.nr == SYS_write || copiesInto) &&
                fileOf(thread, info.entry.args[copiesInto ? 2 : 0]).find(part) !=
                    std::string::npos) {
                const std::uint64_t size = info.entry.args[copiesInto ? 4 : 2];
                if (written + size > limit) {
                    stalled = true;
                    held = thread;
                    tellHeld(release, thread);
                    continue; // left stopped before the write
                }
                written += size;
            }
            ::ptrace(PTRACE_SYSCALL, thread, nullptr, nullptr);
            continue;
        }
        // A signal on its way to the program: delivered.
        ::ptrace(PTRACE_SYSCALL, thread, nullptr, static_cast<long>(signal));
    }
    return exitStatus;
}
