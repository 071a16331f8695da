// The command line as the system hands it over.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

} // namespace tarnwick::platform
