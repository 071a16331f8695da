// Standard output, the console and the command line on Windows.
#include "platform/command_line.h"
#include "platform/terminal.h"
#include "platform/windows_text.h"
#include "platform/write_all.h"

#include <shellapi.h>

#include <algorithm>
#include <cstdlib>

namespace tarnwick::platform {

namespace {

// The console, when standard output is one.
struct Console {
    HANDLE output = INVALID_HANDLE_VALUE;
    bool present = false;
    bool virtualTerminal = false; // the console reads VT sequences itself
    DWORD originalMode = 0;
    WORD defaultAttributes = 0x07;
    CONSOLE_CURSOR_INFO originalCursor{};
    // The VT translation for consoles without VT support.
    std::string sequence; // an escape sequence read so far
    std::string partial;  // the start of a UTF-8 sequence cut off by the last write
};
Console console;

// Writes UTF-8 text to the console as UTF-16; false if the console refuses it.
bool writeConsoleText(std::string_view utf8) {
    std::string text = console.partial;
    text += utf8;
    console.partial.clear();
    // Keep a UTF-8 sequence that the end of this piece cuts off for the next one.
    const std::size_t end = text.size();
    std::size_t back = 0;
    while (back < 3 && back < end &&
           (static_cast<unsigned char>(text[end - 1 - back]) & 0xC0) == 0x80) {
        ++back;
    }
    if (back < end && utf8LeadLength(static_cast<unsigned char>(text[end - 1 - back])) > back + 1) {
        console.partial = text.substr(end - 1 - back);
        text.resize(end - 1 - back);
    }
    const std::wstring utf16 = wide(text);
    const std::size_t written = writeAll(
        utf16.data(), utf16.size() * sizeof(wchar_t), [](const char *part, std::size_t size) {
            DWORD done = 0;
            const DWORD chunk =
                static_cast<DWORD>(std::min<std::size_t>(size / sizeof(wchar_t), 8192));
            if (!WriteConsoleW(console.output, part, chunk, &done, nullptr)) {
                return std::optional<std::size_t>();
            }
            return std::optional<std::size_t>(done * sizeof(wchar_t));
        });
    return written == utf16.size() * sizeof(wchar_t);
}

WORD paletteAttribute(int code, WORD attributes) {
    if (code == 0) return console.defaultAttributes;
    auto colour = [](int vt) { return static_cast<WORD>(swapRedAndBlue(vt)); };
    if (code >= 30 && code <= 37) return static_cast<WORD>((attributes & 0xF0) | colour(code - 30));
    if (code >= 90 && code <= 97)
        return static_cast<WORD>((attributes & 0xF0) | colour(code - 90) | 8);
    if (code >= 40 && code <= 47)
        return static_cast<WORD>((attributes & 0x0F) | colour(code - 40) << 4);
    if (code >= 100 && code <= 107)
        return static_cast<WORD>((attributes & 0x0F) | (colour(code - 100) | 8) << 4);
    return attributes;
}

// Carries out one of the sequences the text console sends (SGR, CHA, cursor visibility)
// with the console API.
bool performSequence(const std::string &sequence) {
    const char final = sequence.back();
    const std::string body = sequence.substr(2, sequence.size() - 3);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(console.output, &info)) return false;
    if (final == 'm') {
        WORD attributes = info.wAttributes;
        std::size_t start = 0;
        do {
            const std::size_t end = body.find(';', start);
            attributes =
                paletteAttribute(std::atoi(body.substr(start, end - start).c_str()), attributes);
            start = end == std::string::npos ? end : end + 1;
        } while (start != std::string::npos);
        return SetConsoleTextAttribute(console.output, attributes) != 0;
    }
    if (final == 'G') {
        const SHORT column = static_cast<SHORT>(std::max(1, std::atoi(body.c_str())) - 1);
        return SetConsoleCursorPosition(console.output, COORD{column, info.dwCursorPosition.Y}) !=
               0;
    }
    if (body == "?25" && (final == 'l' || final == 'h')) {
        CONSOLE_CURSOR_INFO cursor = console.originalCursor;
        cursor.bVisible = final == 'h';
        return SetConsoleCursorInfo(console.output, &cursor) != 0;
    }
    return true;
}

bool writeToLegacyConsole(std::string_view bytes) {
    std::string text;
    bool ok = true;
    for (char c : bytes) {
        if (!console.sequence.empty()) {
            console.sequence += c;
            if (console.sequence.size() > 2 && c >= 0x40 && c <= 0x7E) {
                ok = performSequence(console.sequence) && ok;
                console.sequence.clear();
            }
        } else if (c == '\x1b') {
            ok = writeConsoleText(text) && ok;
            text.clear();
            console.sequence = c;
        } else if (c != '\x18') {
            text += c;
        }
    }
    return writeConsoleText(text) && ok;
}

void restoreConsole() {
    if (!console.present) return;
    SetConsoleMode(console.output, console.originalMode);
}

std::string restoreBytes;

BOOL WINAPI restoreAndEnd(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        (void)writeStandardOutput(restoreBytes);
        restoreConsole();
        ExitProcess(event == CTRL_C_EVENT ? 130 : 143);
    }
    return FALSE;
}

// The program's name ends at the closing quote when it starts with one, otherwise at the
// first blank or tab: the C runtime's rule for the first argument.
std::wstring_view afterProgramName(std::wstring_view line) {
    std::size_t end = 0;
    if (!line.empty() && line[0] == L'"') {
        end = line.find(L'"', 1);
        end = end == std::wstring_view::npos ? line.size() : end + 1;
    } else {
        end = line.find_first_of(L" \t");
        if (end == std::wstring_view::npos) end = line.size();
    }
    return line.substr(end);
}

} // namespace

bool writeStandardOutput(std::string_view bytes) {
    if (console.present) {
        return console.virtualTerminal ? writeConsoleText(bytes) : writeToLegacyConsole(bytes);
    }
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    return writeAll(bytes.data(), bytes.size(), [out](const char *part, std::size_t size) {
               DWORD written = 0;
               const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, LargestTransfer));
               if (!WriteFile(out, part, chunk, &written, nullptr))
                   return std::optional<std::size_t>();
               return std::optional<std::size_t>(written);
           }) == bytes.size();
}

// Windows has no SIGPIPE or SIGXFSZ: a failed write is always an error the program sees.
void keepRunningWhenWritesFail() {}

// Windows has no job control: a console program is never stopped and continued.
bool continuedSinceLastCall() {
    return false;
}

CommandLine commandLine(int, char **) {
    const wchar_t *line = GetCommandLineW();
    CommandLine result;
    result.tail = narrow(afterProgramName(line));
    int count = 0;
    if (wchar_t **arguments = CommandLineToArgvW(line, &count)) {
        for (int i = 1; i < count; ++i)
            result.arguments.push_back(narrow(arguments[i]));
        LocalFree(arguments);
    }
    return result;
}

StandardOutput prepareStandardOutput() {
    StandardOutput out;
    console.output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (console.output == nullptr || console.output == INVALID_HANDLE_VALUE ||
        !GetConsoleMode(console.output, &mode)) {
        return out;
    }
    console.present = true;
    out.isTerminal = true;
    console.originalMode = mode;
    // With VT processing and the delayed end-of-line wrap, the console wraps a full row
    // the way the text console expects.
    console.virtualTerminal =
        SetConsoleMode(console.output, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT |
                                           ENABLE_VIRTUAL_TERMINAL_PROCESSING |
                                           DISABLE_NEWLINE_AUTO_RETURN) != 0;
    if (!console.virtualTerminal) {
        // Without the delayed wrap, writing the last column would move the cursor down at
        // once; the text console moves down itself before the next character instead.
        SetConsoleMode(console.output, (mode | ENABLE_PROCESSED_OUTPUT) &
                                           ~static_cast<DWORD>(ENABLE_WRAP_AT_EOL_OUTPUT));
    }
    GetConsoleCursorInfo(console.output, &console.originalCursor);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(console.output, &info)) {
        console.defaultAttributes = info.wAttributes;
        if (info.dwSize.X > 0) out.width = info.dwSize.X;
    }
    std::atexit(restoreConsole);
    out.isScreen = true;
    return out;
}

void giveTerminalBackOnSignals(std::string_view bytes) {
    restoreBytes = std::string(bytes);
    SetConsoleCtrlHandler(restoreAndEnd, TRUE);
}

} // namespace tarnwick::platform
