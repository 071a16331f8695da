// A console window that is the program's alone, which closes the moment the program ends.
#pragma once

namespace tarnwick::platform {

// Whether the program has such a window: on Windows, the console Explorer opens for a
// program started by a double-click, a drop on it or a shortcut, with nothing else attached
// to it and neither standard input nor output redirected. Never on POSIX, where a terminal
// outlives what runs in it.
bool hasConsoleOfItsOwn();

// Drops what was typed so far: called before a question is shown, so that a key pressed
// before it was on the screen is no answer to it, and none typed after it is lost.
void forgetTypeAhead();

// Reads one key press from that console: the character it types, 0 for one that types none
// (an arrow key) or when the console is gone. Shift, Ctrl and Alt alone are no key press.
char32_t readKey();

} // namespace tarnwick::platform
