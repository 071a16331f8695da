// Whether standard output is a terminal that shows the program's screen, and its size.
#pragma once

#include <optional>

namespace tarnwick::platform {

struct WindowSize {
    int width = 80; // columns; 80 when unknown
    int rows = 0;   // rows; 0 when unknown
};

// What the program's standard output is.
struct StandardOutput {
    bool isTerminal = false; // a terminal of any kind
    bool isScreen = false;   // a terminal that understands VT sequences
    WindowSize size;         // a screen's size
};

// Looks at standard output once, at start, and prepares it for the program's bytes: a
// terminal is switched to UTF-8 and VT sequences where the system needs that. A terminal
// whose TERM names one without ANSI sequences (dumb, vt52 and the VT50 family) is no
// screen: it gets plain text.
StandardOutput prepareStandardOutput();

// The screen's size now; nullopt when the system cannot say.
std::optional<WindowSize> windowSize();

} // namespace tarnwick::platform
