// Whether standard output is a console that shows the program's screen, and its size, on
// Windows.
#include "platform/terminal.h"

#include "platform/windows_console.h"

namespace tarnwick::platform {

StandardOutput prepareStandardOutput() {
    StandardOutput out;
    if (const std::optional<WindowSize> size = console::take()) {
        out.isTerminal = out.isScreen = true;
        out.size = *size;
    }
    return out;
}

std::optional<WindowSize> windowSize() {
    return console::windowSize();
}

} // namespace tarnwick::platform
