// A Windows console as the tests need it: run under Wine, it plays the console user.
//
//     console_helper scrollback RESULT program [argument ...]
//         Gives its console a buffer of 200 rows under a window of 25, writes the lines
//         "line 1" to "line 100", runs the program in the same console, and then writes the
//         buffer's rows, and "exit N", to the file RESULT.
//
//     console_helper about PROGRAM
//         Writes what Windows reads of the program: its version resource (as Explorer's
//         Properties show it) and the manifest it starts it with.
//
//     console_helper own-console RESULT KEYS program [argument ...]
//         Starts the program in a console of its own, as Explorer does (the helper makes it,
//         and leaves it before the program starts). For each character of
//         KEYS, once that console shows one more question than were answered (the replace
//         question, or the prompt to close the window), it writes what the console shows
//         and the names in the current folder to RESULT and types the character there.
//         Then it waits for the program to end and writes "exit N".
//
//     console_helper hold FILE SHARING program [argument ...]
//         Holds FILE open as another program does, sharing it for reading and writing but
//         not its removal ("rw": a player, an editor) or not at all ("none": a recorder
//         writing it), while it runs the program with its own standard handles; ends with
//         the program's exit status.
//
// Where a start needed a second try, and the environment names a file in
// CONSOLE_HELPER_RETRIES, a line saying why is added to that file, which the test prints.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string narrow(const std::wstring &text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size,
                        nullptr, nullptr);
    return result;
}

// The command line from argument `first` on, as CreateProcessW takes it.
std::wstring commandFrom(int first) {
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::wstring line;
    for (int i = first; i < count; ++i) {
        if (!line.empty()) line += L' ';
        line += L'"';
        line += arguments[i];
        line += L'"';
    }
    LocalFree(arguments);
    return line;
}

// Whether the program a command line starts (its first word, quoted) is a file there is,
// as CreateProcessW looks it up.
bool programIsThere(const std::wstring &command) {
    const std::wstring program = command.substr(1, command.find(L'"', 1) - 1);
    wchar_t found[MAX_PATH];
    return SearchPathW(nullptr, program.c_str(), L".exe", MAX_PATH, found, nullptr) != 0;
}

// Adds a line to the file CONSOLE_HELPER_RETRIES names, where it names one.
void noteRetry(const std::string &why) {
    const char *log = std::getenv("CONSOLE_HELPER_RETRIES");
    if (log == nullptr || *log == '\0') return;
    if (FILE *file = std::fopen(log, "a")) {
        std::fprintf(file, "console_helper: %s\n", why.c_str());
        std::fclose(file);
    }
}

// Starts the program as CreateProcessW does, once more where Wine's start-up did not find a
// program that is there (ERROR_FILE_NOT_FOUND under load, as its cmd's "Can't
// recognize"); a program that is not there fails at once. The error of the last try, and
// the number of tries, are kept for the caller.
bool startProgram(std::wstring &command, BOOL inherit, DWORD flags, STARTUPINFOW &startup,
                  PROCESS_INFORMATION &process, int &tries) {
    for (tries = 1;; ++tries) {
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, inherit, flags, nullptr,
                           nullptr, &startup, &process)) {
            return true;
        }
        const DWORD error = GetLastError();
        if (tries == 2 || error != ERROR_FILE_NOT_FOUND || !programIsThere(command)) {
            SetLastError(error);
            return false;
        }
        noteRetry("the program's start failed with error " + std::to_string(error) +
                  " although it is there: tried once more");
    }
}

// Why the program did not start: the system's error and the tries.
std::string notStarted(int tries) {
    return "cannot start the program (error " + std::to_string(GetLastError()) + " after " +
           std::to_string(tries) + (tries == 1 ? " try" : " tries") + ")";
}

// Every row of a console's buffer (or those up to the cursor's), blanks at their ends
// removed.
std::string rowsOf(HANDLE console, bool toTheCursor = false) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(console, &info);
    std::string rows;
    std::vector<wchar_t> row(static_cast<std::size_t>(info.dwSize.X));
    const SHORT last = toTheCursor ? info.dwCursorPosition.Y : info.dwSize.Y - 1;
    for (SHORT y = 0; y <= last; ++y) {
        DWORD read = 0;
        ReadConsoleOutputCharacterW(console, row.data(), static_cast<DWORD>(row.size()),
                                    COORD{0, y}, &read);
        std::wstring text(row.data(), read);
        text.erase(text.find_last_not_of(L' ') + 1);
        rows += narrow(text) + "\n";
    }
    return rows;
}

void append(const char *path, const std::string &text) {
    if (FILE *file = std::fopen(path, "ab")) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
}

int scrollback(const char *result, int programArgument) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(out, &info);
    const SHORT width = static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left + 1);
    SetConsoleScreenBufferSize(out, COORD{width, 200});
    const SMALL_RECT window{0, 0, static_cast<SHORT>(width - 1), 24};
    SetConsoleWindowInfo(out, TRUE, &window);
    for (int i = 1; i <= 100; ++i) {
        const std::wstring line = L"line " + std::to_wstring(i) + L"\r\n";
        DWORD written = 0;
        WriteConsoleW(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
    std::wstring command = commandFrom(programArgument);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    int tries = 0;
    if (!startProgram(command, TRUE, 0, startup, process, tries)) {
        append(result, notStarted(tries) + "\n");
        return 3;
    }
    WaitForSingleObject(process.hProcess, 60'000);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    append(result, rowsOf(out) + "exit " + std::to_string(status) + "\n");
    return static_cast<int>(status);
}

// The names in the current folder, one a line, after "files:".
std::string currentFolder() {
    std::string names = "files:\n";
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(L"*", &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names += narrow(name) + "\n";
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

// How many rows of a screen are a question the program waits on a key for.
int promptsOn(const std::string &screen) {
    int prompts = 0;
    for (const char *prompt : {"\nPress Y to replace it, any other key to leave it as it is.\n",
                               "\nPress any key to close this window.\n"}) {
        for (std::size_t at = screen.find(prompt); at != std::string::npos;
             at = screen.find(prompt, at + 1)) {
            ++prompts;
        }
    }
    return prompts;
}

// Types one character into a console's input.
void type(HANDLE input, wchar_t key) {
    INPUT_RECORD records[2]{};
    for (int i = 0; i < 2; ++i) {
        records[i].EventType = KEY_EVENT;
        KEY_EVENT_RECORD &event = records[i].Event.KeyEvent;
        event.bKeyDown = i == 0;
        event.wRepeatCount = 1;
        event.wVirtualKeyCode = static_cast<WORD>(VkKeyScanW(key) & 0xFF);
        event.uChar.UnicodeChar = key;
    }
    DWORD written = 0;
    WriteConsoleInputW(input, records, 2, &written);
}

// The most the whole run may take, all its waits together: long enough for a machine under
// heavy load, reached only when something is wrong, and well inside the time limit of the
// test that runs the helper (tests/CMakeLists.txt), so that what it saw is still reported.
constexpr ULONGLONG Deadline = 150'000;

int ownConsole(const char *result, const char *keys, int programArgument) {
    // A new console for the program, as Explorer gives it, which this helper leaves before
    // the program starts and never joins again: the program is alone in it from its first
    // instruction (GetConsoleProcessList says 1), and this helper reads its screen and
    // types into it through handles it kept.
    FreeConsole();
    if (!AllocConsole()) {
        append(result, "no console\n");
        return 3;
    }
    constexpr DWORD Share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    const HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, Share, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    const HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, Share, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
    std::wstring command = commandFrom(programArgument);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    int tries = 0;
    if (!startProgram(command, FALSE, CREATE_SUSPENDED, startup, process, tries)) {
        append(result, notStarted(tries) + "\n");
        return 3;
    }
    FreeConsole();
    ResumeThread(process.hThread);
    const ULONGLONG end = GetTickCount64() + Deadline;
    int typed = 0;
    for (const char *key = keys; *key != '\0'; ++key, ++typed) {
        // The key answers the next question: it is typed once the screen shows it.
        std::string shown;
        bool asked = false;
        while (!asked && GetTickCount64() < end) {
            if (WaitForSingleObject(process.hProcess, 20) != WAIT_TIMEOUT) break;
            shown = rowsOf(screen, true);
            asked = promptsOn(shown) > typed;
        }
        if (!asked) {
            append(result, "ended before a key\n");
            break;
        }
        append(result, "screen:\n" + shown + currentFolder());
        type(input, static_cast<wchar_t>(*key));
    }
    const ULONGLONG now = GetTickCount64();
    if (WaitForSingleObject(process.hProcess, now < end ? static_cast<DWORD>(end - now) : 0) ==
        WAIT_TIMEOUT) {
        TerminateProcess(process.hProcess, 99);
        append(result, "still waiting\n");
    }
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    append(result, "exit " + std::to_string(status) + "\n");
    return static_cast<int>(status);
}

int about(const char *program) {
    const std::wstring path(program, program + std::strlen(program));
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    std::vector<char> data(size);
    if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, data.data())) {
        std::printf("no version resource\n");
        return 1;
    }
    for (const wchar_t *name : {L"ProductName", L"FileDescription", L"FileVersion",
                                L"ProductVersion", L"LegalCopyright"}) {
        wchar_t *value = nullptr;
        UINT length = 0;
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        if (VerQueryValueW(data.data(), key.c_str(), reinterpret_cast<void **>(&value), &length)) {
            std::printf("%s: %s\n", narrow(name).c_str(), narrow(std::wstring(value)).c_str());
        }
    }
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    if (VerQueryValueW(data.data(), L"\\", reinterpret_cast<void **>(&fixed), &length)) {
        std::printf("fixed: %u.%u.%u.%u\n", unsigned{HIWORD(fixed->dwFileVersionMS)},
                    unsigned{LOWORD(fixed->dwFileVersionMS)},
                    unsigned{HIWORD(fixed->dwFileVersionLS)},
                    unsigned{LOWORD(fixed->dwFileVersionLS)});
    }
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    HRSRC manifest =
        module ? FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)) : nullptr;
    if (!manifest) {
        std::printf("no manifest\n");
        return 1;
    }
    const char *text = static_cast<const char *>(LockResource(LoadResource(module, manifest)));
    std::printf("manifest:\n%.*s\n", static_cast<int>(SizeofResource(module, manifest)), text);
    return 0;
}

int hold(const char *file, const std::string &sharing, int programArgument) {
    const std::wstring name(file, file + std::strlen(file));
    const DWORD share = sharing == "rw" ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0;
    const HANDLE held = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "console_helper: cannot open %s (error %lu)\n", file, GetLastError());
        return 3;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    for (auto [which, handle] : {std::pair{STD_INPUT_HANDLE, &startup.hStdInput},
                                 std::pair{STD_OUTPUT_HANDLE, &startup.hStdOutput},
                                 std::pair{STD_ERROR_HANDLE, &startup.hStdError}}) {
        *handle = GetStdHandle(which);
        SetHandleInformation(*handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    std::wstring command = commandFrom(programArgument);
    PROCESS_INFORMATION process{};
    int tries = 0;
    if (!startProgram(command, TRUE, 0, startup, process, tries)) {
        std::fprintf(stderr, "console_helper: %s\n", notStarted(tries).c_str());
        return 3;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(held);
    return static_cast<int>(status);
}

} // namespace

int main(int argc, char **argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "about" && argc == 3) return about(argv[2]);
    if (mode == "scrollback" && argc >= 4) return scrollback(argv[2], 3);
    if (mode == "own-console" && argc >= 5) return ownConsole(argv[2], argv[3], 4);
    if (mode == "hold" && argc >= 5) return hold(argv[2], argv[3], 4);
    std::fprintf(stderr, "usage: console_helper about PROGRAM\n"
                         "       console_helper scrollback RESULT program [argument ...]\n"
                         "       console_helper own-console RESULT KEYS program [argument ...]\n"
                         "       console_helper hold FILE SHARING program [argument ...]\n");
    return 2;
}
