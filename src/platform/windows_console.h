// The console, when standard output is one, as the Windows parts of the platform layer
// share it.
#pragma once

#include "platform/terminal.h"

#include <optional>
#include <string_view>

namespace tarnwick::platform::console {

// Takes standard output's console for the program: VT sequences where the console carries
// them out (it checks that it does), the console API otherwise. The window's size, or
// nullopt when standard output is no console.
std::optional<WindowSize> take();

// Whether standard output is a console that take() took.
bool present();

// Writes the console's bytes (UTF-8 text and its VT sequences); false if the console
// refuses them.
[[nodiscard]] bool write(std::string_view bytes);

// The window's size now.
std::optional<WindowSize> windowSize();

// Puts the console back as the program found it: the restore bytes on a console that reads
// VT sequences, their effect through the console API otherwise, and the console's mode.
// Waits a second at most for a write in progress. For the control handler and the end.
void giveBack(std::string_view restoreBytes);

} // namespace tarnwick::platform::console
