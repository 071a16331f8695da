// libFuzzer target: the conversion on in-memory input, checked against its layout rules.
#include "convert/repeating_voc.h"
#include "support/memory_streams.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace tarnwick;
using tarnwick::testing::MemorySink;
using tarnwick::testing::MemorySource;
using tarnwick::testing::RecordedProgress;

const std::string Marker = "\x0A\x01\x29\x11";
const std::string RepeatStartBytes("\x06\x02\x00\x00\xFF\xFF", 6);
const std::string Closing("\x07\x00\x00\x00\x00", 5);

void check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string input(reinterpret_cast<const char *>(data), size);
    // Read sizes and the working buffer vary with the input, so that block edges fall
    // everywhere.
    const std::size_t chunk =
        size == 0 ? 1 : 1 + static_cast<unsigned char>(input[size / 2]) % 64 * 7;
    const std::size_t bufferSize = size % 3 == 0 ? 512 : size % 3 == 1 ? 1000 : 4096;

    MemorySource source(input, chunk);
    MemorySink sink;
    RecordedProgress progress;
    std::vector<std::byte> buffer(bufferSize);
    const bool failed = !writeRepeatingVoc(source, size, sink, progress, buffer).succeeded();
    const std::string &output = sink.bytes();

    // Where the marker ends (1-based), if it ends within the first 201 bytes.
    const std::size_t found = input.substr(0, 201).find(Marker);
    const bool hasMarker = found != std::string::npos;
    const std::size_t markerEnd = hasMarker ? found + 4 : 0;

    check(failed == !(hasMarker && markerEnd < size));
    if (!failed) {
        // The last byte is held back as the terminator when it is 00, and kept as a sample
        // otherwise.
        const bool terminated = input.back() == '\0';
        check(output.size() == size + (terminated ? 10 : 11));
        const std::uint64_t body = size - markerEnd - (terminated ? 1 : 0);
        check(output == input.substr(0, markerEnd) + RepeatStartBytes +
                            input.substr(markerEnd, body) + Closing);
        check(body == 0 ? progress.reports.empty() : progress.reports.back() == body);
    } else if (hasMarker) {
        check(output == input + RepeatStartBytes); // the marker on the last byte
    } else {
        std::string scanned = input.substr(0, 201);
        scanned.resize(201, '\0');
        check(output == scanned);
    }
    check(output.size() <= 201 + RepeatStartBytes.size() || !failed);
    for (std::size_t i = 1; i < progress.reports.size(); ++i)
        check(progress.reports[i - 1] < progress.reports[i]);

    // With the game's walk: the same bytes, but a last byte the walk finds where a block
    // would start is held back too; and the walk's view is the same as that of a walk fed
    // the whole output at once.
    MemorySource again(input, chunk);
    MemorySink walked;
    RecordedProgress quiet;
    GameWalk walk;
    const bool failedToo =
        !writeRepeatingVoc(again, size, walked, quiet, buffer, &walk).succeeded();
    check(failedToo == failed);
    if (!failed) {
        const bool same = walked.bytes() == output;
        const bool heldBack = output.size() == size + 11 && walked.bytes().size() == size + 10 &&
                              walked.bytes().substr(0, size + 5) == output.substr(0, size + 5);
        check(same || heldBack);
        GameWalk whole;
        whole.repeatStartsAt(markerEnd);
        whole.feed(std::as_bytes(std::span(walked.bytes())));
        const GameView a = walk.finish(), b = whole.finish();
        check(a.loopStart == b.loopStart && a.loopEnd == b.loopEnd && a.rate == b.rate &&
              a.warnings == b.warnings);
    }
    return 0;
}
