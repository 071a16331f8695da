// The console, when standard output is one: taken for the program at start, written with
// the console's VT sequences carried out (by the console itself, or here with the console
// API), and given back.
#include "platform/windows/console.h"

#include <algorithm>
#include <cstdlib>

namespace tarnwick::platform::console {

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
    // The scrolling region's rows in the window, from 0 at its top; -1: none set. A
    // console's window is a view into a buffer that may hold rows above it (the
    // scrollback), and moves down the buffer as a program writes line ends at its bottom.
    int marginTop = -1;
    int marginBottom = -1;
    COORD savedCursor{};
};
Console console;

// The main thread writes the console, and the control handler runs on a thread of its own:
// the handler gives the console back only between two writes.
SRWLOCK consoleLock = SRWLOCK_INIT;

// Writes UTF-8 text to the console as UTF-16; false if the console refuses it. The text
// console never cuts a UTF-8 sequence between two writes.
bool writeConsoleText(std::string_view utf8) {
    const std::wstring utf16 = wide(utf8);
    std::size_t done = 0;
    while (done < utf16.size()) {
        DWORD written = 0;
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(utf16.size() - done, 8192));
        if (!WriteConsoleW(console.output, utf16.data() + done, piece, &written, nullptr) ||
            written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

// --- VT sequences carried out with the console API ---------------------------------------

// VT colour numbers hold red, green and blue in bits 0 to 2; the console's attributes hold
// blue, green and red.
WORD attributeColour(int vtColour) {
    return static_cast<WORD>((vtColour & ~5) | (vtColour & 1) << 2 | (vtColour & 4) >> 2);
}

WORD paletteAttribute(int code, WORD attributes) {
    if (code == 0) return console.defaultAttributes;
    auto colour = [](int vt) { return attributeColour(vt); };
    if (code >= 30 && code <= 37) return static_cast<WORD>((attributes & 0xF0) | colour(code - 30));
    if (code >= 90 && code <= 97) {
        return static_cast<WORD>((attributes & 0xF0) | colour(code - 90) | 8);
    }
    if (code >= 40 && code <= 47) {
        return static_cast<WORD>((attributes & 0x0F) | colour(code - 40) << 4);
    }
    if (code >= 100 && code <= 107) {
        return static_cast<WORD>((attributes & 0x0F) | (colour(code - 100) | 8) << 4);
    }
    return attributes;
}

// A line feed within the scrolling region. At its bottom row the program's lines move on
// as any console program's do, so that the rows above stay in the buffer, in order, for the
// user to scroll back to: where the buffer has rows below the window, the cursor goes down
// one and the window with it, which keeps the window's last row below the region; where
// it has none, the buffer's rows down to the region's bottom scroll up one, its top row
// going, as when any program fills the buffer. The row that comes in is blank in the
// current colours. Elsewhere in the region the cursor moves down a row.
bool lineFeed(const CONSOLE_SCREEN_BUFFER_INFO &info) {
    const COORD cursor = info.dwCursorPosition;
    const SMALL_RECT window = info.srWindow;
    const SHORT bottom = static_cast<SHORT>(window.Top + console.marginBottom);
    if (cursor.Y == bottom) {
        const SHORT right = static_cast<SHORT>(info.dwSize.X - 1);
        DWORD done = 0;
        if (window.Bottom + 1 < info.dwSize.Y) {
            const SMALL_RECT below{window.Left, static_cast<SHORT>(window.Top + 1), window.Right,
                                   static_cast<SHORT>(window.Bottom + 1)};
            const COORD next{cursor.X, static_cast<SHORT>(cursor.Y + 1)};
            return SetConsoleWindowInfo(console.output, TRUE, &below) &&
                   FillConsoleOutputCharacterW(console.output, L' ',
                                               static_cast<DWORD>(info.dwSize.X), COORD{0, next.Y},
                                               &done) &&
                   FillConsoleOutputAttribute(console.output, info.wAttributes,
                                              static_cast<DWORD>(info.dwSize.X), COORD{0, next.Y},
                                              &done) &&
                   SetConsoleCursorPosition(console.output, next);
        }
        const SMALL_RECT rows{0, 1, right, bottom};
        CHAR_INFO blank{};
        blank.Char.UnicodeChar = L' ';
        blank.Attributes = info.wAttributes;
        return ScrollConsoleScreenBufferW(console.output, &rows, nullptr, COORD{0, 0}, &blank) != 0;
    }
    if (cursor.Y >= window.Bottom) return true; // below the region, on the last row
    return SetConsoleCursorPosition(console.output,
                                    COORD{cursor.X, static_cast<SHORT>(cursor.Y + 1)}) != 0;
}

// Carries out one of the sequences the text console sends (SGR, CUF, CUU, margins, cursor
// visibility, saving and restoring the cursor).
bool performSequence(const std::string &sequence) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(console.output, &info)) return false;
    if (sequence == "\0337") {
        console.savedCursor = info.dwCursorPosition;
        return true;
    }
    if (sequence == "\0338") return SetConsoleCursorPosition(console.output, console.savedCursor);
    const char final = sequence.back();
    const std::string body = sequence.substr(2, sequence.size() - 3);
    const COORD cursor = info.dwCursorPosition;
    switch (final) {
    case 'm': {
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
    case 'C': {
        // Cursor forward, to the row's last column at most.
        const int right = info.dwSize.X - 1;
        const SHORT column =
            static_cast<SHORT>(std::min(right, cursor.X + std::max(1, std::atoi(body.c_str()))));
        return SetConsoleCursorPosition(console.output, COORD{column, cursor.Y}) != 0;
    }
    case 'A': {
        const SHORT regionTop = static_cast<SHORT>(info.srWindow.Top + console.marginTop);
        const SHORT top =
            console.marginTop >= 0 && cursor.Y >= regionTop ? regionTop : info.srWindow.Top;
        const SHORT up = static_cast<SHORT>(std::max(1, std::atoi(body.c_str())));
        const SHORT row = std::max<SHORT>(top, static_cast<SHORT>(cursor.Y - up));
        return SetConsoleCursorPosition(console.output, COORD{cursor.X, row}) != 0;
    }
    case 'r': {
        // Rows of the window, which is the screen the sequences speak of; the cursor goes
        // to its top left corner.
        const std::size_t semicolon = body.find(';');
        const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
        const int top = body.empty() ? 1 : std::atoi(body.c_str());
        const int bottom =
            semicolon == std::string::npos ? rows : std::atoi(body.c_str() + semicolon + 1);
        if (top == 1 && bottom >= rows) {
            console.marginTop = console.marginBottom = -1;
        } else if (top >= 1 && top < bottom && bottom <= rows) {
            console.marginTop = top - 1;
            console.marginBottom = bottom - 1;
        }
        return SetConsoleCursorPosition(console.output,
                                        COORD{info.srWindow.Left, info.srWindow.Top}) != 0;
    }
    case 'h':
    case 'l':
        if (body == "?25") {
            CONSOLE_CURSOR_INFO shape = console.originalCursor;
            shape.bVisible = final == 'h';
            return SetConsoleCursorInfo(console.output, &shape) != 0;
        }
        return true;
    default:
        return true;
    }
}

bool writeToLegacyConsole(std::string_view bytes) {
    std::string text;
    bool ok = true;
    auto writeText = [&] {
        ok = writeConsoleText(text) && ok;
        text.clear();
    };
    for (char c : bytes) {
        if (!console.sequence.empty()) {
            console.sequence += c;
            const bool cursorSaveOrRestore = console.sequence.size() == 2 && (c == '7' || c == '8');
            if (cursorSaveOrRestore || (console.sequence.size() > 2 && c >= 0x40 && c <= 0x7E)) {
                ok = performSequence(console.sequence) && ok;
                console.sequence.clear();
            }
        } else if (c == '\x1b') {
            writeText();
            console.sequence = c;
        } else if (c == '\n' && console.marginTop >= 0) {
            writeText();
            CONSOLE_SCREEN_BUFFER_INFO info{};
            ok = GetConsoleScreenBufferInfo(console.output, &info) && lineFeed(info) && ok;
        } else if (c != '\x18') {
            text += c;
        }
    }
    writeText();
    return ok;
}

// Whether the console carries out VT sequences, not only accepts the mode: a column move to
// where the cursor already is leaves the cursor in place, but shows as text on a console
// that stores the bytes as they come. That text is wiped again.
bool interpretsVirtualTerminal(const CONSOLE_SCREEN_BUFFER_INFO &before) {
    const COORD at = before.dwCursorPosition;
    if (!writeConsoleText("\x1b[" + std::to_string(at.X + 1) + "G")) return false;
    CONSOLE_SCREEN_BUFFER_INFO after{};
    if (!GetConsoleScreenBufferInfo(console.output, &after)) return false;
    const COORD now = after.dwCursorPosition;
    if (now.X == at.X && now.Y == at.Y) return true;
    // The cells the sequence's text took, from where the cursor was; none if the console put
    // the cursor anywhere before that.
    const long shown = static_cast<long>(now.Y - at.Y) * before.dwSize.X + (now.X - at.X);
    DWORD done = 0;
    if (shown > 0) {
        FillConsoleOutputCharacterW(console.output, L' ', static_cast<DWORD>(shown), at, &done);
        FillConsoleOutputAttribute(console.output, before.wAttributes, static_cast<DWORD>(shown),
                                   at, &done);
    }
    SetConsoleCursorPosition(console.output, at);
    return false;
}

WindowSize sizeOf(const CONSOLE_SCREEN_BUFFER_INFO &info) {
    WindowSize size;
    if (info.dwSize.X > 0) size.width = info.dwSize.X;
    size.rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    return size;
}

} // namespace

std::optional<WindowSize> take() {
    console.output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (console.output == nullptr || console.output == INVALID_HANDLE_VALUE ||
        !GetConsoleMode(console.output, &mode)) {
        return std::nullopt;
    }
    console.present = true;
    console.originalMode = mode;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(console.output, &info);
    // With VT processing and the delayed end-of-line wrap, the console wraps a full row
    // the way the text console expects. But a console's own scrolling region drops the
    // rows that scroll out of it: where the buffer is taller than the window, the rows
    // before the program's would be lost from the scrollback, so the console API carries
    // the sequences out there, keeping them (lineFeed).
    const bool scrollback = info.dwSize.Y > info.srWindow.Bottom - info.srWindow.Top + 1;
    console.virtualTerminal =
        !scrollback &&
        SetConsoleMode(console.output, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT |
                                           ENABLE_VIRTUAL_TERMINAL_PROCESSING |
                                           DISABLE_NEWLINE_AUTO_RETURN) != 0 &&
        interpretsVirtualTerminal(info);
    if (!console.virtualTerminal) {
        // Without the delayed wrap, writing the last column would move the cursor down at
        // once; the text console moves down itself before the next character instead.
        SetConsoleMode(console.output, (mode | ENABLE_PROCESSED_OUTPUT) &
                                           ~static_cast<DWORD>(ENABLE_WRAP_AT_EOL_OUTPUT |
                                                               ENABLE_VIRTUAL_TERMINAL_PROCESSING));
    }
    GetConsoleCursorInfo(console.output, &console.originalCursor);
    console.defaultAttributes = info.wAttributes;
    std::atexit([] { SetConsoleMode(console.output, console.originalMode); });
    return sizeOf(info);
}

bool present() {
    return console.present;
}

Result<> write(std::string_view bytes) {
    AcquireSRWLockExclusive(&consoleLock);
    const bool written =
        console.virtualTerminal ? writeConsoleText(bytes) : writeToLegacyConsole(bytes);
    ReleaseSRWLockExclusive(&consoleLock);
    if (!written) return failed;
    return {};
}

Result<WindowSize> windowSize() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!console.present || !GetConsoleScreenBufferInfo(console.output, &info)) return failed;
    return sizeOf(info);
}

void giveBack(std::string_view restoreBytes) {
    if (!console.present) return;
    // Waits a second at most for a write in progress; a console that takes nothing must not
    // hold up the end.
    bool locked = false;
    for (int tries = 0; tries < 100 && !locked; ++tries) {
        locked = TryAcquireSRWLockExclusive(&consoleLock) != 0;
        if (!locked) Sleep(10);
    }
    // With the console API alone: the translator may be in the middle of a sequence.
    if (!restoreBytes.empty()) {
        if (console.virtualTerminal) {
            (void)writeConsoleText(restoreBytes);
        } else {
            console.marginTop = console.marginBottom = -1;
            SetConsoleTextAttribute(console.output, console.defaultAttributes);
            SetConsoleCursorInfo(console.output, &console.originalCursor);
        }
    }
    SetConsoleMode(console.output, console.originalMode);
    if (locked) ReleaseSRWLockExclusive(&consoleLock);
}

} // namespace tarnwick::platform::console
