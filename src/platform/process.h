// The process: its command line as the system hands it over, the thread a large body is
// copied on, and the exit statuses it ends with.
#pragma once

#include "platform/result.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace tarnwick {

// Every exit status the program ends with.
inline constexpr int ExitSuccess = 0;           // usage shown, or conversion done
inline constexpr int ExitConversionFailed = 1;  // "Invalid file or file does not exist"
inline constexpr int ExitSecondNameMissing = 2; // "You have to specify two filenames!"
// Ended by a signal. On POSIX the signal itself ends the program (its handler raises it
// again with the default action), which a shell reports as 128 plus its number; Windows
// has no signals, and its console's events end the program with the status of the signal
// each stands for.
constexpr int exitStatusOfSignal(int signalNumber) {
    return 128 + signalNumber;
}
inline constexpr int ExitConsoleClosed = exitStatusOfSignal(1); // SIGHUP's: 129
inline constexpr int ExitInterrupted = exitStatusOfSignal(2);   // SIGINT's: 130

} // namespace tarnwick

namespace tarnwick::platform {

// Separate arguments (POSIX), or the raw text after the program's name (Windows) with the
// arguments that the system's own rules find in it. Both in UTF-8.
struct CommandLine {
    std::vector<std::string> arguments;
    std::optional<std::string> tail;
};

CommandLine commandLine(int argc, char **argv);

// What separates the parts of a file name (on Windows also a drive from what follows it).
#ifdef _WIN32
inline constexpr std::string_view PathSeparators = "/\\:";
#else
inline constexpr std::string_view PathSeparators = "/";
#endif

// Starts work on a thread of its own that takes none of the signals the program handles,
// but the faults of its own instructions (SIGSEGV, SIGBUS, SIGILL, SIGFPE: on POSIX their
// handlers undo an unfinished output there too): the others all reach the thread that
// writes the terminal, whose handlers give it back. Throws std::system_error where the
// system gives no thread; the caller's signal mask is as it was either way.
std::thread startThreadWithoutSignals(std::function<void()> work);

// The same, with the system's refusal (a limit on processes or on memory) as a failure.
inline Result<std::thread> threadWithoutSignals(std::function<void()> work) {
    try {
        return startThreadWithoutSignals(std::move(work));
    } catch (const std::system_error &) {
        return failed;
    }
}

} // namespace tarnwick::platform
