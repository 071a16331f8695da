// The repeating-VOC layout, written from a byte source to a byte sink in large blocks.
#pragma once

#include "convert/conversion_fault.h"
#include "convert/game_walk.h"
#include "platform/result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tarnwick {

// A VOC file: a 26-byte header, then blocks of a type byte, a 24-bit length and data, and
// a terminator block, the single byte 00. The header ends with the format version 1.10
// (0A 01) and its check word 1129 hex (29 11); those four bytes are the landmark where
// the repeat loop begins.
inline constexpr std::array<std::byte, 4> VersionMarker = {std::byte{0x0A}, std::byte{0x01},
                                                           std::byte{0x29}, std::byte{0x11}};
// The marker is looked for in the first HeaderScanLimit + 1 bytes only.
inline constexpr std::uint64_t HeaderScanLimit = 200;
// Block 6, length 2, repeat count FFFF hex: repeat without end.
inline constexpr std::array<std::byte, 6> RepeatStart = {std::byte{0x06}, std::byte{0x02},
                                                         std::byte{0x00}, std::byte{0x00},
                                                         std::byte{0xFF}, std::byte{0xFF}};
// Block 7 (repeat end, length 0), then the terminator block.
inline constexpr std::array<std::byte, 5> RepeatEndAndTerminator = {
    std::byte{0x07}, std::byte{0x00}, std::byte{0x00}, std::byte{0x00}, std::byte{0x00}};

// How writing the layout ends: done, or failed: reading (ReadingInput), writing (Writing),
// or the input's layout (CheckingInput, and which rule it breaks). The system's error of a
// failed read or write is the source's or the sink's to tell.
using ConversionResult = Result<>;

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Up to buffer.size() bytes; 0 at the end; nullopt on an error.
    [[nodiscard]] virtual std::optional<std::size_t> read(std::span<std::byte> buffer) = 0;
};

class ByteSink {
  public:
    virtual ~ByteSink() = default;
    // Writes all bytes; returns how many were written, fewer only when writing failed.
    [[nodiscard]] virtual std::size_t write(std::span<const std::byte> bytes) = 0;
    // Told once the last byte is written, by a copy on a thread of its own: a file starts
    // writing back to its disk there, while the progress text is still being written.
    virtual void allWritten() {}
};

// Told how many body bytes (those between the repeat start and the repeat end) have been
// written so far, after each block.
class BodyProgress {
  public:
    virtual ~BodyProgress() = default;
    virtual void bodyWritten(std::uint64_t total) = 0;
};

// The 1-based position of the last byte of the first VersionMarker that ends within the
// first HeaderScanLimit + 1 bytes of the file; the bytes past its end count as 00.
std::optional<std::uint64_t> findVersionMarker(std::span<const std::byte> head);

// Writes the repeating VOC for an input of `length` bytes: input bytes 1 to k (k: the
// end of the marker), the repeat start, input bytes k+1 to length-1, the repeat end and
// the terminator; length + 10 bytes in all. The input's last byte is its terminator and is
// not copied when it is 00, nor when it stands where a block would start (after whole
// blocks, as `walk` finds them), whatever its value: the game's reader would stop at it,
// before the loop's end. Any other last byte is a sample of a file that lacks its
// terminator, and is copied before the repeat end (length + 11 bytes). Every byte written
// is fed to `walk`, where there is one. Fails when the
// marker is missing (after writing the first HeaderScanLimit + 1 bytes, 00 past the
// input's end), when it ends on the input's very last byte (after writing the input and
// the repeat start), when the input ends early or cannot be read, and when a write fails.
// `buffer` is the working memory for the copy; it must hold at least twice the scanned
// header, 2 * (HeaderScanLimit + 1) = 402 bytes. Every block is read into it and written
// from it, so its place in memory decides how fast the system copies in and out (see
// convert_to_repeating.cpp).
ConversionResult writeRepeatingVoc(ByteSource &input, std::uint64_t length, ByteSink &output,
                                   BodyProgress &progress, std::span<std::byte> buffer,
                                   GameWalk *walk = nullptr);

} // namespace tarnwick
