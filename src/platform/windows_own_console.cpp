// A console window of the program's own, on Windows: Explorer's console for a double-click,
// a drop or a shortcut.
#include "platform/own_console.h"

#include "platform/windows_console.h"
#include "platform/windows_text.h"

namespace tarnwick::platform {

// Detects a console that no other process shares and takes single key presses from its input
// buffer, which forgetTypeAhead empties so that readKey waits for a new one.
bool hasConsoleOfItsOwn() {
    DWORD processes[2];
    DWORD mode = 0;
    // The call counts all attached processes, even beyond the array's two: 1 means this one alone,
    // 0 a failure.
    return GetConsoleProcessList(processes, 2) == 1 && console::present() &&
           GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode);
}

void forgetTypeAhead() {
    FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE));
}

char32_t readKey() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    for (;;) {
        INPUT_RECORD record{};
        DWORD read = 0;
        if (!ReadConsoleInputW(input, &record, 1, &read) || read == 0) return 0;
        if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
        switch (record.Event.KeyEvent.wVirtualKeyCode) {
        // Pressing Shift for "A" sends its own key-down first, which would otherwise end the wait.
        case VK_SHIFT:
        case VK_CONTROL:
        case VK_MENU:
        case VK_CAPITAL:
        case VK_NUMLOCK:
        case VK_SCROLL:
        case VK_LWIN:
        case VK_RWIN:
            continue;
        default:
            // F1 or an arrow has no character and gives 0, like a failed read.
            return record.Event.KeyEvent.uChar.UnicodeChar;
        }
    }
}

} // namespace tarnwick::platform
