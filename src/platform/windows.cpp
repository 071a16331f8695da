// The platform layer on Windows: UTF-16 names and command line, the console, file identity.
#include "platform/platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>

namespace tarnwick::platform {

namespace {

// One call's byte count is a DWORD, while buffers are measured in std::size_t: a length of exactly
// 4 GiB cast directly would become 0. Taking the smaller of the length and 1 GiB first keeps the
// cast exact, and the write loops go round for the rest.
constexpr DWORD LargestTransfer = 1u << 30;

// Converts in two calls, the first with no buffer to learn the length. Empty text returns early
// because the system call treats a length of 0 as an error. The lengths are explicit, so no
// terminator is counted in the result.
std::wstring wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), result.data(), size);
    return result;
}

// The reverse of wide(), measured and filled in the same way. The last two arguments have to be
// null for CP_UTF8.
std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), result.data(), size, nullptr, nullptr);
    return result;
}

HANDLE handleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// The console, when standard output is one.
struct Console {
    HANDLE output = INVALID_HANDLE_VALUE;
    bool present = false;
    bool virtualTerminal = false; // the console reads VT sequences itself
    DWORD originalMode = 0;
    // Grey on black, until prepareStandardOutput() reads the console's real colours; SGR code 0
    // goes back to this value.
    WORD defaultAttributes = 0x07;
    CONSOLE_CURSOR_INFO originalCursor{};
    // The VT translation for consoles without VT support.
    std::string sequence; // an escape sequence read so far
    std::string partial;  // the start of a UTF-8 sequence cut off by the last write
};
// Set up by prepareStandardOutput(); until that has found a console, `present` is false and output
// goes through WriteFile.
Console console;

void writeConsoleText(std::string_view utf8) {
    std::string text = console.partial;
    text += utf8;
    console.partial.clear();
    // Keep a UTF-8 sequence that the end of this piece cuts off for the next one.
    std::size_t end = text.size();
    // Counts the continuation bytes at the end, three at most, to reach the lead byte before them.
    // With a piece ending in E2 82, `back` is 1 and the lead E2 announces 3 bytes, more than the 2
    // there, so both wait in `partial`; a next piece starting with AC completes the character.
    std::size_t back = 0;
    while (back < 3 && back < end && (static_cast<unsigned char>(text[end - 1 - back]) & 0xC0) == 0x80) ++back;
    if (back < end) {
        auto lead = static_cast<unsigned char>(text[end - 1 - back]);
        std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (length > back + 1) {
            console.partial = text.substr(end - 1 - back);
            text.resize(end - 1 - back);
        }
    }
    std::wstring utf16 = wide(text);
    const wchar_t *data = utf16.data();
    std::size_t left = utf16.size();
    while (left > 0) {
        DWORD written = 0;
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 8192));
        // The console may take less than the chunk, so the loop advances by `written`; stopping at
        // 0 keeps it from spinning for ever.
        if (!WriteConsoleW(console.output, data, chunk, &written, nullptr) || written == 0) return;
        data += written;
        left -= written;
    }
}

// The low four bits are the text colour and the next four the background, so each range replaces
// one half and keeps the other. With attributes 0x17, code 31 gives 0x10 | 4 = 0x14, and 91 adds
// the intensity bit 8 for 0x1C; code 44 on 0x07 gives 0x17. Codes outside these ranges change
// nothing.
WORD paletteAttribute(int code, WORD attributes) {
    // The terminal's colour order is red, green, blue; the palette's is blue, green, red.
    static constexpr WORD Palette[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    if (code == 0) return console.defaultAttributes;
    if (code >= 30 && code <= 37) return static_cast<WORD>((attributes & 0xF0) | Palette[code - 30]);
    if (code >= 90 && code <= 97) return static_cast<WORD>((attributes & 0xF0) | (Palette[code - 90] | 8));
    if (code >= 40 && code <= 47) return static_cast<WORD>((attributes & 0x0F) | Palette[code - 40] << 4);
    if (code >= 100 && code <= 107) return static_cast<WORD>((attributes & 0x0F) | (Palette[code - 100] | 8) << 4);
    return attributes;
}

// Carries out one of the sequences the text console sends (SGR, CHA, cursor visibility)
// with the console API.
void performSequence(const std::string &sequence) {
    const char final = sequence.back();
    // Drops the two-character introducer and the final letter: ESC [ 0;31m leaves "0;31". The
    // caller passes at least three characters, so the length cannot wrap below zero.
    const std::string body = sequence.substr(2, sequence.size() - 3);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(console.output, &info)) return;
    if (final == 'm') {
        WORD attributes = info.wAttributes;
        std::size_t start = 0;
        // Codes apply from left to right, each to the result of the one before: "0;31" first
        // restores the default colours, then makes the text red. An empty body still runs once,
        // and atoi reads it as 0, a reset.
        do {
            std::size_t end = body.find(';', start);
            attributes = paletteAttribute(std::atoi(body.substr(start, end - start).c_str()), attributes);
            start = end == std::string::npos ? end : end + 1;
        } while (start != std::string::npos);
        SetConsoleTextAttribute(console.output, attributes);
    } else if (final == 'G') {
        // The sequence counts columns from 1 and the console from 0, so 10 becomes 9. A missing or
        // zero number means the first column; the row stays as it is.
        SHORT column = static_cast<SHORT>(std::max(1, std::atoi(body.c_str())) - 1);
        SetConsoleCursorPosition(console.output, COORD{column, info.dwCursorPosition.Y});
    } else if (body == "?25" && (final == 'l' || final == 'h')) {
        // Starts from the cursor as it was found, so that only its visibility changes and not its
        // size.
        CONSOLE_CURSOR_INFO cursor = console.originalCursor;
        cursor.bVisible = final == 'h';
        SetConsoleCursorInfo(console.output, &cursor);
    }
}

// Splits the bytes into plain text and escape sequences. A sequence cut off by the end of one
// write stays in console.sequence, and the next write goes on with it.
void writeToLegacyConsole(std::string_view bytes) {
    std::string text;
    for (char c : bytes) {
        if (!console.sequence.empty()) {
            console.sequence += c;
            // The '[' after ESC is itself in the range of final characters, so nothing can end a
            // sequence before its third character.
            if (console.sequence.size() > 2 && c >= 0x40 && c <= 0x7E) {
                performSequence(console.sequence);
                console.sequence.clear();
            }
        } else if (c == '\x1b') {
            // Text before the sequence has to go out first, or it would appear in the new colour
            // or at the new column.
            writeConsoleText(text);
            text.clear();
            console.sequence = c;
        } else if (c != '\x18') {
            text += c;
        }
    }
    writeConsoleText(text);
}

} // namespace

bool writeStandardOutput(std::string_view bytes) {
    if (console.present) {
        if (console.virtualTerminal) {
            writeConsoleText(bytes);
        } else {
            writeToLegacyConsole(bytes);
        }
        return true;
    }
    // The handle is asked for here, since console.output may not be set yet or may not be a
    // console.
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    while (!bytes.empty()) {
        DWORD written = 0;
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), LargestTransfer));
        if (!WriteFile(out, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

namespace {

void restoreConsole() {
    if (!console.present) return;
    SetConsoleMode(console.output, console.originalMode);
}

std::string restoreBytes;

BOOL WINAPI restoreAndEnd(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        writeStandardOutput(restoreBytes);
        // ExitProcess does not run the program's atexit handlers, so the mode is put back here,
        // after the restore bytes, which may still need VT processing.
        restoreConsole();
        ExitProcess(event == CTRL_C_EVENT ? 130 : 143);
    }
    // Other events, such as logoff and shutdown, pass to the next handler.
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
    // The blanks before the first argument stay: `"C:\a b\x.exe" in.voc` gives ` in.voc`. A quote
    // that is never closed leaves nothing.
    return line.substr(end);
}

} // namespace

CommandLine commandLine(int, char **) {
    const wchar_t *line = GetCommandLineW();
    CommandLine result;
    result.tail = narrow(afterProgramName(line));
    int count = 0;
    // The list starts with the program's name, hence the loop from 1. It is one block, which
    // LocalFree releases whole; if the split fails, the tail is still there.
    if (wchar_t **arguments = CommandLineToArgvW(line, &count)) {
        for (int i = 1; i < count; ++i) result.arguments.push_back(narrow(arguments[i]));
        LocalFree(arguments);
    }
    return result;
}

StandardOutput prepareStandardOutput() {
    StandardOutput out;
    console.output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails for a file or a pipe, which is how redirected output is told from a
    // console. The defaults are returned then.
    if (console.output == nullptr || console.output == INVALID_HANDLE_VALUE ||
        !GetConsoleMode(console.output, &mode)) {
        return out;
    }
    console.present = true;
    console.originalMode = mode;
    // With VT processing and the delayed end-of-line wrap, the console wraps a full row
    // the way the text console expects.
    console.virtualTerminal =
        SetConsoleMode(console.output, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT |
                                           ENABLE_VIRTUAL_TERMINAL_PROCESSING | DISABLE_NEWLINE_AUTO_RETURN) != 0;
    if (!console.virtualTerminal) {
        // Without the delayed wrap, writing the last column would move the cursor down at
        // once; the text console moves down itself before the next character instead.
        SetConsoleMode(console.output, (mode | ENABLE_PROCESSED_OUTPUT) & ~static_cast<DWORD>(ENABLE_WRAP_AT_EOL_OUTPUT));
    }
    GetConsoleCursorInfo(console.output, &console.originalCursor);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(console.output, &info)) {
        console.defaultAttributes = info.wAttributes;
        // The width is the screen buffer's, at whose edge the console wraps.
        if (info.dwSize.X > 0) out.width = info.dwSize.X;
    }
    std::atexit(restoreConsole);
    out.isScreen = true;
    return out;
}

void restoreTerminalOnSignal(std::string_view bytes) {
    // The bytes are copied before the handler is installed, so it finds them complete even if the
    // caller's buffer is gone.
    restoreBytes = std::string(bytes);
    SetConsoleCtrlHandler(restoreAndEnd, TRUE);
}

std::optional<File> File::openForReading(const std::string &path) {
    HANDLE handle = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    // The File owns the handle from here, so refusing a pipe or a device below closes it too.
    File file(reinterpret_cast<std::intptr_t>(handle));
    if (GetFileType(handle) != FILE_TYPE_DISK) return std::nullopt;
    return file;
}

// Creates the file if it is missing, but does not shorten an existing one: its old contents stay
// until written over. Character devices such as NUL are accepted, pipes are not.
std::optional<File> File::openForWriting(const std::string &path) {
    HANDLE handle = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    File file(reinterpret_cast<std::intptr_t>(handle));
    DWORD type = GetFileType(handle);
    if (type != FILE_TYPE_DISK && type != FILE_TYPE_CHAR) return std::nullopt;
    return file;
}

// CREATE_NEW fails if the name is taken, so an existing file is not touched. Others may read the
// file while it is open, but not write or delete it.
std::optional<File> File::createNew(const std::string &path) {
    HANDLE handle = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    return File(reinterpret_cast<std::intptr_t>(handle));
}

File::File(File &&other) noexcept : handle_(other.handle_) {
    // The source gives up its handle, so that its destructor does not close the one now held here.
    other.handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
}

File &File::operator=(File &&other) noexcept {
    // Without this test, assigning a File to itself would close its handle and lose it.
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
    }
    return *this;
}

File::~File() { close(); }

std::optional<std::uint64_t> File::size() const {
    if (GetFileType(handleOf(handle_)) != FILE_TYPE_DISK) return 0; // a device holds nothing
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handleOf(handle_), &size)) return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}

// Compares volume serial number and file index, not names, so two paths or hard links to one file
// match. False as well when either query fails.
bool File::isSameFileAs(const File &other) const {
    BY_HANDLE_FILE_INFORMATION mine{}, theirs{};
    return GetFileInformationByHandle(handleOf(handle_), &mine) &&
           GetFileInformationByHandle(handleOf(other.handle_), &theirs) &&
           mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber && mine.nFileIndexHigh == theirs.nFileIndexHigh &&
           mine.nFileIndexLow == theirs.nFileIndexLow;
}

// One read, which may return less than the buffer holds: 0 at the end of a file, nullopt on an
// error.
std::optional<std::size_t> File::read(std::span<std::byte> buffer) {
    DWORD got = 0;
    DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), LargestTransfer));
    if (!ReadFile(handleOf(handle_), buffer.data(), wanted, &got, nullptr)) return std::nullopt;
    return got;
}

// Repeats until everything is written or a call fails; a result below bytes.size() is the sign of
// failure.
std::size_t File::write(std::span<const std::byte> bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        DWORD done = 0;
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, LargestTransfer));
        if (!WriteFile(handleOf(handle_), bytes.data() + written, chunk, &done, nullptr) || done == 0) break;
        written += done;
    }
    return written;
}

// Copies nothing and leaves both files as they are; nullopt is the only answer here.
std::optional<std::uint64_t> File::copyFrom(File &, std::uint64_t) { return std::nullopt; }

// May be called again: a File without a handle reports true. The handle is forgotten even if
// closing fails, so the destructor does not try it a second time.
bool File::close() {
    if (handleOf(handle_) == INVALID_HANDLE_VALUE) return true;
    BOOL closed = CloseHandle(handleOf(handle_));
    handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
    return closed != 0;
}

// False also when no such file exists.
bool removeFile(const std::string &path) { return DeleteFileW(wide(path).c_str()) != 0; }

} // namespace tarnwick::platform
