// What the Windows files of the platform layer share: UTF-8 and UTF-16, the two encodings
// the program works between; the largest piece one ReadFile or WriteFile takes and the one
// loop that writes to a handle; and the console, when standard output is one
// (console.cpp).
#pragma once

#include "platform/terminal.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::platform {

inline std::wstring wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), result.data(),
                        size);
    return result;
}

inline std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), result.data(),
                        size, nullptr, nullptr);
    return result;
}

// The largest piece handed to one ReadFile or WriteFile call.
inline constexpr DWORD LargestTransfer = 1u << 30;

// Writes all bytes to a file or pipe handle, in pieces WriteFile takes; returns how many
// were written, fewer only when writing failed (terminal.cpp).
std::size_t writeToHandle(void *handle, const void *data, std::size_t size) noexcept;

} // namespace tarnwick::platform

namespace tarnwick::platform::console {

// Takes standard output's console for the program: VT sequences where the console carries
// them out (it checks that it does), the console API otherwise. The window's size, or
// nullopt when standard output is no console.
std::optional<WindowSize> take();

// Whether standard output is a console that take() took.
bool present();

// Writes the console's bytes (UTF-8 text and its VT sequences); false if the console
// refuses them.
Result<> write(std::string_view bytes);

// The window's size now.
Result<WindowSize> windowSize();

// Puts the console back as the program found it: the restore bytes on a console that reads
// VT sequences, their effect through the console API otherwise, and the console's mode.
// Waits a second at most for a write in progress. For the control handler and the end.
void giveBack(std::string_view restoreBytes);

} // namespace tarnwick::platform::console
