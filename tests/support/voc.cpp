// VOC files for tests, and the conversion worked through byte by byte as a reference.
#include "support/voc.h"

#include "support/messages.h"

#include "console/text_console.h"
#include "support/string_sink.h"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace tarnwick::testing {

namespace {
const std::string Marker = "\x0A\x01\x29\x11";
}

std::string vocHeader() {
    return std::string("Creative Voice File\x1A\x1A\x00", 22) + Marker;
}

std::string vocWithBody(std::uint64_t bodyLength) {
    std::string voc = vocHeader();
    voc.reserve(voc.size() + bodyLength + 1);
    for (std::uint64_t i = 0; i < bodyLength; ++i)
        voc += static_cast<char>(0x80 + (i * 7) % 101);
    // Sound blocks over the pattern, as the game reads them: a block 1 (11025 Hz, 8-bit
    // unsigned), then blocks 2 of at most 16 MB each; a body too short for one stays as
    // it is.
    std::uint64_t at = vocHeader().size(), left = bodyLength;
    for (bool first = true; left >= (first ? 6u : 5u); first = false) {
        std::uint64_t length = std::min<std::uint64_t>(left - 4, 0xFF0000);
        // No piece too short for a block of its own after it.
        if (left - 4 - length > 0 && left - 4 - length < 5) length -= 8;
        voc[at] = first ? '\x01' : '\x02';
        for (int i = 0; i < 3; ++i)
            voc[at + 1 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
        if (first) {
            voc[at + 4] = '\xA5';
            voc[at + 5] = '\0';
        }
        at += 4 + length;
        left -= 4 + length;
    }
    voc += '\0';
    return voc;
}

void writeSparseVoc(const std::filesystem::path &path, std::uint64_t length) {
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << vocHeader();
    }
    std::filesystem::resize_file(path, length);
}

std::string bytesWithMarkerEndingAt(std::size_t markerEnd, std::size_t length) {
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i)
        bytes += static_cast<char>(0x40 + i % 61);
    bytes.replace(markerEnd - 4, 4, Marker);
    return bytes;
}

ReferenceConversion referenceConversion(std::string_view input) {
    StringSink sink;
    TextConsole console(sink, {TextConsole::Mode::Stream, 80, std::chrono::nanoseconds(0)});
    ReferenceConversion result;
    auto fail = [&] {
        console.writeLine("Invalid file or file does not exist");
        console.writeLine("");
        result.messages = sink.bytes();
        return result;
    };
    if (input.empty()) return fail();

    std::size_t next = 0; // 0-based position of the next byte to read
    auto readByte = [&] { return next < input.size() ? input[next++] : '\0'; };

    console.writeText(ProgressLabel);
    float headerCount = 0;
    std::string window;
    for (;;) {
        headerCount += 1;
        char byte = readByte();
        result.output += byte;
        window += byte;
        if (window.size() > 4) window.erase(0, 1);
        if (window == Marker) break;
        if (headerCount > 200) return fail();
    }
    result.output += std::string("\x06\x02\x00\x00\xFF\xFF", 6);
    if (next == input.size()) return fail(); // the marker ends on the last byte

    // The last byte is held back when it is a terminator (00); any other value is a sample
    // of a file without a terminator, and is copied.
    const std::size_t bodyEnd = input.back() == '\0' ? input.size() - 1 : input.size();
    float bodyCount = 0;
    while (next != bodyEnd) {
        result.output += readByte();
        bodyCount += 1;
        if (bodyCount / ProgressStep == std::floor(bodyCount / ProgressStep)) {
            console.moveToColumn(ProgressColumn);
            console.writeNumber(bodyCount);
            console.writeText(BytesWritten);
        }
    }
    result.output += std::string("\x07\x00\x00\x00\x00", 5);
    console.moveToColumn(ProgressColumn);
    console.writeLine("Done                                        ");
    console.writeLine(Success);
    console.writeLine("");
    result.messages = sink.bytes();
    result.succeeded = true;
    return result;
}

} // namespace tarnwick::testing
