// The one narrow channel through which the console's bytes leave the program, and the
// terms of the bytes it carries.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarnwick {

// Receives the console's bytes. The real sink writes them to standard output; a test sink
// keeps them so that they can be compared byte for byte.
class OutputSink {
  public:
    virtual ~OutputSink() = default;
    virtual void write(std::string_view bytes) = 0;
    // Hands everything written so far on; the console calls it where the reader should
    // see the text now.
    virtual void flush() = 0;
    // Whether the terminal was another program's since the last call (the program was
    // stopped and continued), so that what the console drew may no longer be where it
    // was. A sink that is no terminal says no.
    virtual bool resumedSinceLastCall() { return false; }
};

// In screen mode the bytes are UTF-8 text, CR LF and a few VT control sequences. A sink
// that carries them out itself (the Windows console API) reads them by these rules.

// The length of the UTF-8 sequence that a byte starts by its form alone: 1 for ASCII and
// for bytes that start no sequence (continuation bytes, C0, C1, F5 to FF), else 2 to 4.
constexpr std::size_t utf8LeadLength(unsigned char lead) {
    return lead < 0xC2 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 1;
}

// VT colour numbers hold red, green and blue in bits 0 to 2; the text palette (and the
// Windows console's attributes) hold blue, green and red. Swapping bits 0 and 2 maps
// either way; the intensity bit is left alone.
constexpr int swapRedAndBlue(int colour) {
    return (colour & ~5) | (colour & 1) << 2 | (colour & 4) >> 2;
}

} // namespace tarnwick
