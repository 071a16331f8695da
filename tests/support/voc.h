// VOC files for tests, and the conversion worked through byte by byte as a reference.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwick::testing {

// "Creative Voice File", 1A, the first block's offset 26, version 1.10 and its check word.
std::string vocHeader();

// A version 1.10 file whose body (everything between the header and the terminator
// byte) is `bodyLength` bytes of a repeating pattern in sound blocks (from 6 bytes on):
// N = 26 + bodyLength + 1.
std::string vocWithBody(std::uint64_t bodyLength);

// A sparse file of `length` bytes that starts with vocHeader(): a long conversion that
// costs no disk space.
void writeSparseVoc(const std::filesystem::path &path, std::uint64_t length);

// `length` bytes of a pattern that holds the version marker exactly once, ending at the
// 1-based position `markerEnd`, and no 00 byte, so that no other landmark appears.
std::string bytesWithMarkerEndingAt(std::size_t markerEnd, std::size_t length);

// What the conversion must give for an input, worked out one byte at a time with
// single-precision counters: the messages from "Progress, please wait..." on, as a
// redirected standard output shows them, the bytes the conversion writes (for a failure,
// those it writes before it fails: the output file itself is then left as it was), and
// the outcome.
struct ReferenceConversion {
    std::string messages;
    std::string output;
    bool succeeded = false;
};
ReferenceConversion referenceConversion(std::string_view input);

} // namespace tarnwick::testing
