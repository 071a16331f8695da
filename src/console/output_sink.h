// The one narrow channel through which the console's bytes leave the program.
#pragma once

#include <string_view>

namespace tarnwick {

// Receives the console's bytes. The real sink writes them to standard output; a test sink
// keeps them so that they can be compared byte for byte.
//
// In stream mode the bytes are the text itself, with CR LF line ends. In screen mode they
// are UTF-8 text, CR LF, and these VT sequences: SGR colours (ESC [ fg ; bg m, ESC [ 0 m),
// cursor forward (ESC [ n C), cursor up (ESC [ A), erase to the end of the row (ESC [ K),
// top and bottom margins (ESC [ t ; b r, ESC [ r), cursor shown and hidden (ESC [ ? 25 h,
// ESC [ ? 25 l), saving and restoring the cursor (ESC 7, ESC 8), and CAN. Each write holds
// whole UTF-8 sequences: none is cut between two writes.
class OutputSink {
  public:
    virtual ~OutputSink() = default;
    virtual void write(std::string_view bytes) = 0;
};

} // namespace tarnwick
