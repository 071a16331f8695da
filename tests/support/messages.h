// The program's texts as a redirected standard output shows them, for comparisons.
#pragma once

#include "support/process.h"

#include <string>

namespace tarnwick::testing {

inline const std::string Failure = "Invalid file or file does not exist\r\n\r\n";

// The progress row: its label, the unit after each count, the step between counts and the
// column they are written at, and the row once it is done; then the success line.
inline const std::string ProgressLabel = "Progress, please wait...";
inline const std::string BytesWritten = "bytes written";
inline constexpr int ProgressStep = 27;
inline constexpr int ProgressColumn = 26;
inline const std::string ProgressDone = ProgressLabel + " Done";
inline const std::string Success = "Conversion successful";
inline const std::string Notice = "The output file already exists; it will be overwritten\r\n\r\n";

// An expected-output file of tests/expected, with the version of this build where it
// says @VERSION@.
inline std::string expectedOutput(const std::string &name) {
    std::string text = readFile(std::filesystem::path(TARNWICK_TEST_DATA) / "expected" / name);
    const std::string placeholder = "@VERSION@";
    for (std::size_t at; (at = text.find(placeholder)) != std::string::npos;)
        text.replace(at, placeholder.size(), TARNWICK_VERSION);
    return text;
}

// The four banner lines every run starts with, from the expected-output files.
inline std::string banner() {
    return expectedOutput("banner.txt");
}

// The echo of the two names and the empty line after it.
inline std::string echo(const std::string &input, const std::string &output) {
    return "Input file:  " + input + "\r\nOutput file: " + output + "\r\n\r\n";
}

} // namespace tarnwick::testing
