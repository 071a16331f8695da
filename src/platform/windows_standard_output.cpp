// Standard output on Windows: the console, or a file or pipe.
#include "platform/standard_output.h"

#include "platform/windows_console.h"
#include "platform/windows_text.h"
#include "platform/write_all.h"

#include <algorithm>

namespace tarnwick::platform {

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

bool writeStandardOutput(std::string_view bytes) {
    if (console::present()) return console::write(bytes);
    static const UINT page = logCodePage();
    // The progress text is ASCII, the same in every code page: it goes out as it is.
    if (page == CP_UTF8 || isAscii(bytes)) return writeAll(bytes);
    return writeAll(inCodePage(bytes, page));
}

} // namespace tarnwick::platform
