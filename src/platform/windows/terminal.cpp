// Standard output and the console on Windows: the console, or a file or pipe; its size; a
// console window of the program's own (Explorer's, for a double-click, a drop or a
// shortcut).
#include "platform/terminal.h"
#include "platform/windows/console.h"

#include <algorithm>

namespace tarnwick::platform {

StandardOutput prepareStandardOutput() {
    StandardOutput out;
    if (const std::optional<WindowSize> size = console::take()) {
        out.isTerminal = out.isScreen = true;
        out.size = *size;
    }
    return out;
}

Result<WindowSize> windowSize() {
    return console::windowSize();
}

namespace {

// The code page of a log redirected from cmd: the console's output code page (chcp), in
// which cmd writes its own echo lines into the same log; the OEM code page where there is
// no console.
UINT logCodePage() {
    const UINT page = GetConsoleOutputCP();
    return page != 0 ? page : GetOEMCP();
}

bool isAscii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// UTF-8 text in a code page, each character on its own: one the code page lacks becomes
// "?", so that it still takes one column, as the console laid it out.
std::string inCodePage(std::string_view utf8, UINT page) {
    const std::wstring text = wide(utf8);
    std::string converted;
    converted.reserve(utf8.size());
    for (std::size_t at = 0; at < text.size();) {
        const int units =
            IS_HIGH_SURROGATE(text[at]) && at + 1 < text.size() && IS_LOW_SURROGATE(text[at + 1])
                ? 2
                : 1;
        char bytes[8];
        BOOL lacked = FALSE;
        int length = WideCharToMultiByte(page, WC_NO_BEST_FIT_CHARS, &text[at], units, bytes,
                                         sizeof bytes, "?", &lacked);
        // A code page that takes no such flags (ISO-2022, GB18030) converts without them.
        if (length <= 0 && GetLastError() == ERROR_INVALID_FLAGS) {
            length = WideCharToMultiByte(page, 0, &text[at], units, bytes, sizeof bytes, nullptr,
                                         nullptr);
        }
        if (length <= 0 || lacked) {
            converted += '?';
        } else {
            converted.append(bytes, static_cast<std::size_t>(length));
        }
        at += static_cast<std::size_t>(units);
    }
    return converted;
}

bool writeAll(std::string_view bytes) {
    return writeToHandle(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), bytes.size()) ==
           bytes.size();
}

} // namespace

Result<> writeStandardOutput(std::string_view bytes) {
    if (console::present()) return console::write(bytes);
    static const UINT page = logCodePage();
    // The progress text is ASCII, the same in every code page: it goes out as it is.
    const bool written =
        page == CP_UTF8 || isAscii(bytes) ? writeAll(bytes) : writeAll(inCodePage(bytes, page));
    if (!written) return failed;
    return {};
}

bool standardErrorIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool standardErrorIsTheConsole() {
    return console::present() && standardErrorIsTerminal();
}

void writeStandardError(std::string_view line) {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(error, &mode)) {
        const std::wstring text = wide(std::string(line) + "\r\n");
        DWORD written = 0;
        WriteConsoleW(error, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    const std::string text = std::string(line) + "\r\n";
    const UINT page = logCodePage();
    const std::string bytes = page == CP_UTF8 || isAscii(text) ? text : inCodePage(text, page);
    (void)writeToHandle(error, bytes.data(), bytes.size());
}

std::size_t writeToHandle(void *handle, const void *data, std::size_t size) noexcept {
    const char *next = static_cast<const char *>(data);
    std::size_t left = size;
    while (left > 0) {
        DWORD done = 0;
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(left, LargestTransfer));
        if (!WriteFile(handle, next, piece, &done, nullptr) || done == 0) break;
        next += done;
        left -= done;
    }
    return size - left;
}

bool hasConsoleOfItsOwn() {
    DWORD processes[2];
    DWORD mode = 0;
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
            return record.Event.KeyEvent.uChar.UnicodeChar;
        }
    }
}

} // namespace tarnwick::platform
