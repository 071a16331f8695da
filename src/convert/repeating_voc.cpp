// The repeating-VOC layout, written from a byte source to a byte sink in large blocks.
#include "convert/repeating_voc.h"

#include <algorithm>
#include <cassert>
#include <string_view>

namespace tarnwick {

namespace {

constexpr std::size_t ScannedBytes = HeaderScanLimit + 1;
constexpr int SmallBlocks = 16;

// Reads past the input's end give 00; since no marker byte is 00, the marker can only be
// found among bytes the input really has.
static_assert(std::find(VersionMarker.begin(), VersionMarker.end(), std::byte{0}) ==
              VersionMarker.end());

// The failures the layout meets: the system's error, where there is one, is the source's
// or the sink's to know.
const Failed WriteFailed = failure(Step::Writing);
const Failed ReadFailed = failure(Step::ReadingInput);

// Writes bytes, and feeds what was written to the walk.
std::size_t writeSome(ByteSink &output, std::span<const std::byte> bytes, GameWalk *walk) {
    const std::size_t written = output.write(bytes);
    if (walk) walk->feed(bytes.first(written));
    return written;
}

Result<> writeAll(ByteSink &output, std::span<const std::byte> bytes, GameWalk *walk) {
    if (writeSome(output, bytes, walk) != bytes.size()) return WriteFailed;
    return {};
}

// Reads until the buffer is full or the input ends.
Result<std::size_t> readFully(ByteSource &input, std::span<std::byte> buffer) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        std::optional<std::size_t> got = input.read(buffer.subspan(filled));
        if (!got) return ReadFailed;
        if (*got == 0) break;
        filled += *got;
    }
    return filled;
}

// What a file without a version mark is, by how it starts: a VOC file of version 1.20
// (ffmpeg's), a WAV file, or no VOC file at all.
ConversionFault withoutMark(std::span<const std::byte> head) {
    auto startsWith = [&](std::string_view text, std::size_t at = 0) {
        return head.size() >= at + text.size() &&
               std::equal(text.begin(), text.end(), head.begin() + static_cast<std::ptrdiff_t>(at),
                          [](char c, std::byte b) { return static_cast<std::byte>(c) == b; });
    };
    if (startsWith("RIFF") && startsWith("WAVE", 8)) return ConversionFault::NoVersionMarkInAWav;
    if (!startsWith("Creative Voice File\x1a")) return ConversionFault::NoVersionMarkNorHeader;
    if (startsWith("\x14\x01\x1f\x11", 22)) return ConversionFault::NoVersionMarkInAVoc120;
    return ConversionFault::NoVersionMark;
}

} // namespace

std::optional<std::uint64_t> findVersionMarker(std::span<const std::byte> head) {
    std::size_t scanned = std::min(head.size(), ScannedBytes);
    auto found = std::search(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(scanned),
                             VersionMarker.begin(), VersionMarker.end());
    if (found == head.begin() + static_cast<std::ptrdiff_t>(scanned)) return std::nullopt;
    return static_cast<std::uint64_t>(found - head.begin()) + VersionMarker.size();
}

ConversionResult writeRepeatingVoc(ByteSource &input, std::uint64_t length, ByteSink &output,
                                   BodyProgress &progress, std::span<std::byte> buffer,
                                   GameWalk *walk) {
    assert(buffer.size() >= 2 * ScannedBytes);

    // Blocks are a quarter of the buffer at first, and the whole buffer once the output
    // has SmallBlocks of them: a small file touches little memory, a large one makes few
    // system calls. The first block holds the whole header scan and the first body bytes
    // with it; it is six bytes short, so that with the repeat start inserted the output
    // has whole blocks behind it, and every later block lands on the output's page
    // boundaries, which file systems store fastest.
    const std::size_t smallBlock = std::max(buffer.size() / 4, 2 * ScannedBytes);
    const std::uint64_t smallBlocksEnd = std::uint64_t{SmallBlocks} * smallBlock;
    const std::size_t firstBlockSize = smallBlock - RepeatStart.size();
    const Result<std::size_t> firstBlock = readFully(
        input,
        buffer.first(static_cast<std::size_t>(std::min<std::uint64_t>(length, firstBlockSize))));
    if (!firstBlock) return firstBlock.failure();
    std::span<const std::byte> head = buffer.first(*firstBlock);

    std::optional<std::uint64_t> markerEnd = findVersionMarker(head);
    if (!markerEnd) {
        // The scan has moved its bytes before it gives up: 201 of them, 00 past the end.
        std::array<std::byte, ScannedBytes> scanned{};
        std::copy_n(head.begin(), std::min(head.size(), ScannedBytes), scanned.begin());
        (void)writeAll(output, scanned, walk); // failed either way
        Failed noMark = failure(Step::CheckingInput, withoutMark(head));
        noMark.bytesLookedAt = static_cast<std::uint32_t>(std::min(head.size(), ScannedBytes));
        return noMark;
    }
    const auto headerLength = static_cast<std::size_t>(*markerEnd);
    if (walk) walk->repeatStartsAt(headerLength);
    if (!writeAll(output, head.first(headerLength), walk)) return WriteFailed;
    if (!writeAll(output, RepeatStart, walk)) return WriteFailed;
    // A marker on the very last byte leaves no terminator to hold back: not a VOC file.
    if (*markerEnd == length)
        return failure(Step::CheckingInput, ConversionFault::NothingAfterTheMark);

    // The body: everything after the marker up to the input's last byte, and that byte too
    // unless it is a terminator (00) or stands where a block would start. A file that ends
    // without its terminator ends with a sample, which the loop must keep.
    std::uint64_t read = head.size();
    std::uint64_t written = 0;
    // Writes bytes of the body that were read; the last block of the input drops its
    // terminator.
    auto moveBody = [&](std::span<const std::byte> bytes) {
        std::size_t count = 0;
        if (read == length && !bytes.empty()) {
            // The walk takes all but the last byte first, to tell where that one stands;
            // the bytes then go out in one write, as every other block (a failed write
            // fails the run, whatever the walk has seen).
            const std::span<const std::byte> body = bytes.first(bytes.size() - 1);
            if (walk) walk->feed(body);
            const bool heldBack =
                bytes.back() == std::byte{0} || (walk && walk->nextIsABlockStart());
            if (heldBack) {
                bytes = body;
            } else if (walk) {
                walk->feed(bytes.last(1));
            }
            count = output.write(bytes);
        } else {
            count = writeSome(output, bytes, walk);
        }
        written += count;
        if (count > 0) progress.bodyWritten(written);
        return count == bytes.size();
    };

    if (!moveBody(head.subspan(headerLength))) return WriteFailed;
    while (read < length) {
        const std::uint64_t outputAt = headerLength + RepeatStart.size() + written;
        const std::size_t block = outputAt < smallBlocksEnd ? smallBlock : buffer.size();
        const std::uint64_t wanted = std::min<std::uint64_t>(length - read, block);
        std::optional<std::size_t> got = input.read(buffer.first(static_cast<std::size_t>(wanted)));
        if (!got) return ReadFailed;
        // An input that ends before its length is not the file that was opened.
        if (*got == 0) return failure(Step::ReadingInput, Fault::ChangedMeanwhile);
        read += *got;
        if (!moveBody(buffer.first(*got))) return WriteFailed;
    }

    if (!writeAll(output, RepeatEndAndTerminator, walk)) return WriteFailed;
    return {};
}

} // namespace tarnwick
