// The conversion's core on in-memory bytes: reads of any size, failing writes and reads
// at every position, progress reports.
#include "convert/repeating_voc.h"

#include "support/memory_streams.h"
#include "support/voc.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using namespace testing;

// Runs one conversion with a work buffer of its own, so the tests vary three things separately:
// how much the source gives per read, how much the sink takes, and how large the buffer is. The
// caller keeps the sink and the progress record and can inspect both after a failure too.
ConversionResult convert(MemorySource &source, std::uint64_t length, MemorySink &sink,
                         RecordedProgress &progress, std::size_t bufferSize = 4096) {
    std::vector<std::byte> buffer(bufferSize);
    return writeRepeatingVoc(source, length, sink, progress, buffer);
}

TEST(RepeatingVoc, SameBytesWhateverTheReadAndBufferSizes) {
    const std::string input = vocWithBody(5000);
    const std::string expected = referenceConversion(input).output;
    // The chunks run from single bytes to more than the whole input of 5027 bytes (a 26-byte
    // header, 5000 of body, a terminator); the buffers too lie on both sides of that size.
    for (std::size_t chunk : {1u, 3u, 27u, 200u, 4096u, 100000u}) {
        for (std::size_t bufferSize : {512u, 4096u, 65536u}) {
            MemorySource source(input, chunk);
            MemorySink sink;
            RecordedProgress progress;
            EXPECT_TRUE(convert(source, input.size(), sink, progress, bufferSize).succeeded())
                << chunk << " " << bufferSize;
            EXPECT_TRUE(sink.bytes() == expected) << chunk << " " << bufferSize;
            // An ASSERT, because back() on an empty list is undefined.
            ASSERT_FALSE(progress.reports.empty());
            // Progress counts body bytes alone: neither the header, the inserted blocks nor the
            // terminator is in the 5000.
            EXPECT_EQ(progress.reports.back(), 5000u);
            EXPECT_TRUE(std::is_sorted(progress.reports.begin(), progress.reports.end()));
        }
    }
}

TEST(RepeatingVoc, AWriteFailingAtAnyPositionFailsAndReportsOnlyWhatWasWritten) {
    const std::string input = vocWithBody(60);
    const std::string expected = referenceConversion(input).output;
    // Stops one short of the full output, so each sink lacks room for at least the last byte.
    for (std::size_t capacity = 0; capacity < expected.size(); ++capacity) {
        MemorySource source(input, 7);
        MemorySink sink(capacity);
        RecordedProgress progress;
        EXPECT_FALSE(convert(source, input.size(), sink, progress).succeeded()) << capacity;
        EXPECT_EQ(sink.bytes(), expected.substr(0, capacity));
        // The body starts at output offset 32, after the 26-byte header and the 6-byte repeat
        // start: a capacity of 40 holds 8 body bytes, one of 95 all 60. The test for more than 32
        // also keeps the unsigned subtraction from wrapping.
        const std::uint64_t bodyWritten =
            capacity > 32 ? std::min<std::size_t>(capacity - 32, 60) : 0;
        // A write that fails before any body is stored may leave no report at all.
        if (!progress.reports.empty()) {
            EXPECT_LE(progress.reports.back(), bodyWritten) << capacity;
        }
    }
}

TEST(RepeatingVoc, AnInputThatEndsEarlyOrCannotBeReadFails) {
    const std::string input = vocWithBody(10000);
    for (std::size_t failAt : {0u, 100u, 5000u, 8000u}) {
        MemorySource source(input, 1000, failAt);
        MemorySink sink;
        RecordedProgress progress;
        EXPECT_FALSE(convert(source, input.size(), sink, progress).succeeded()) << failAt;
    }
    // A file that is shorter than its length said when it was opened.
    MemorySource shortened(input.substr(0, 6000));
    MemorySink sink;
    RecordedProgress progress;
    EXPECT_FALSE(convert(shortened, input.size(), sink, progress).succeeded());
    // At most the 6000 bytes there were and the 6-byte repeat start: the 5 closing bytes after
    // them would exceed this.
    EXPECT_LE(sink.bytes().size(), 6000u + 6u);
}

// Where the header scan or the marker's place makes the input no VOC file: what is written
// before the failure (the file the conversion writes is then given up).
TEST(RepeatingVoc, AnInputWithoutPlaceForTheLoopFails) {
    struct Case {
        const char *name;
        std::string input;
        std::string written;
    } cases[] = {
        // The scan moves 201 bytes, 00 for every read past the end, before it gives up.
        {"FiftyBytesWithoutMarker", std::string(50, 'x'),
         std::string(50, 'x') + std::string(151, '\0')},
        // No byte is left after the marker: nothing to hold back, nothing to loop.
        {"MarkerOnTheLastByte", vocHeader(),
         vocHeader() + std::string("\x06\x02\x00\x00\xFF\xFF", 6)},
    };
    for (const Case &c : cases) {
        MemorySource source(c.input);
        MemorySink sink;
        RecordedProgress progress;
        EXPECT_FALSE(convert(source, c.input.size(), sink, progress).succeeded()) << c.name;
        EXPECT_EQ(sink.bytes(), c.written) << c.name;
        // Neither case gets as far as writing body bytes, so there is nothing to report.
        EXPECT_TRUE(progress.reports.empty()) << c.name;
    }
}

TEST(RepeatingVoc, TheLastByteIsHeldBackOnlyWhenItIsATerminator) {
    for (char last : {'\0', '\x01', '\x80'}) {
        std::string input = vocWithBody(1000);
        input.back() = last;
        MemorySource source(input, 333);
        MemorySink sink;
        RecordedProgress progress;
        ASSERT_TRUE(convert(source, input.size(), sink, progress, 512).succeeded());
        // The input is 1027 bytes. A final 00 is dropped, leaving 1000 of body; any other last
        // byte belongs to the sound and makes it 1001.
        const std::string body = input.substr(26, last == '\0' ? 1000 : 1001);
        // The explicit lengths 6 and 5 keep the zero bytes, at which a plain literal would be cut
        // off.
        EXPECT_TRUE(sink.bytes() == vocHeader() + std::string("\x06\x02\x00\x00\xFF\xFF", 6) +
                                        body + std::string("\x07\0\0\0\0", 5))
            << int(last);
        EXPECT_EQ(progress.reports.back(), body.size());
    }
}

std::optional<std::uint64_t> markerIn(const std::string &bytes) {
    return findVersionMarker(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

// The result is the offset just past the marker, where the body begins. A marker whose last byte
// is the 201st is found; one byte further it is not, though the input goes on to 300.
TEST(FindVersionMarker, LooksOnlyAtTheFirst201Bytes) {
    EXPECT_EQ(markerIn(vocHeader()), 26u);
    EXPECT_EQ(markerIn(bytesWithMarkerEndingAt(4, 10)), 4u);
    EXPECT_EQ(markerIn(bytesWithMarkerEndingAt(201, 300)), 201u);
    EXPECT_EQ(markerIn(bytesWithMarkerEndingAt(202, 300)), std::nullopt);
    // Input that ends before the marker is complete gives no match.
    EXPECT_EQ(markerIn("\x0A\x01\x29"), std::nullopt);
}

} // namespace
} // namespace tarnwick
