// Files on Windows: UTF-16 names, identity by volume and file index.
#include "platform/file.h"
#include "platform/windows_text.h"

#include <algorithm>

namespace tarnwick::platform {

namespace {

// Opens, measures, compares, reads, writes and removes files through the Win32 API. The open
// functions turn the UTF-8 path into UTF-16 and store the resulting handle in a File as an
// integer, which handleOf turns back into a HANDLE for each later call. Failures come back as
// nullopt or false, without the system's error code.
HANDLE handleOf(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

} // namespace

std::optional<File> File::openForReading(const std::string &path) {
    HANDLE handle = CreateFileW(wide(path).c_str(), GENERIC_READ, ShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    File file(reinterpret_cast<std::intptr_t>(handle));
    // Pipes and character devices such as NUL can be opened by name too; only disk files pass.
    if (GetFileType(handle) != FILE_TYPE_DISK) return std::nullopt;
    return file;
}

std::optional<File> File::openForWriting(const std::string &path) {
    // OPEN_ALWAYS creates a missing file, but leaves an existing one with its contents and length.
    HANDLE handle = CreateFileW(wide(path).c_str(), GENERIC_WRITE, ShareAll, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    File file(reinterpret_cast<std::intptr_t>(handle));
    const DWORD type = GetFileType(handle);
    if (type != FILE_TYPE_DISK && type != FILE_TYPE_CHAR) return std::nullopt;
    return file;
}

std::optional<File> File::createNew(const std::string &path) {
    // CREATE_NEW fails if the name exists, so no file is overwritten. Until the handle is closed,
    // others may open the file to read, not to write or delete.
    HANDLE handle = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    return File(reinterpret_cast<std::intptr_t>(handle));
}

std::optional<std::uint64_t> File::size() const {
    if (GetFileType(handleOf(handle_)) != FILE_TYPE_DISK) return 0; // a device holds nothing
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handleOf(handle_), &size)) return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}

// Two paths to one file, such as hard links, compare equal. A failed query also gives false, so
// false does not prove the files differ.
bool File::isSameFileAs(const File &other) const {
    BY_HANDLE_FILE_INFORMATION mine{}, theirs{};
    return GetFileInformationByHandle(handleOf(handle_), &mine) &&
           GetFileInformationByHandle(handleOf(other.handle_), &theirs) &&
           mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
           mine.nFileIndexHigh == theirs.nFileIndexHigh &&
           mine.nFileIndexLow == theirs.nFileIndexLow;
}

std::optional<std::size_t> File::read(std::span<std::byte> buffer) {
    DWORD got = 0;
    // Clamped before the cast: a size of 4 GiB would become 0 as a DWORD, but asks for 1 GiB here.
    // A result of 0 for a non-empty buffer means the end of the file.
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), LargestTransfer));
    if (!ReadFile(handleOf(handle_), buffer.data(), wanted, &got, nullptr)) return std::nullopt;
    return got;
}

// May take fewer bytes than given, at most 1 GiB a call; the caller goes on from the returned
// count.
std::optional<std::size_t> File::writeSome(std::span<const std::byte> bytes) {
    DWORD done = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), LargestTransfer));
    if (!WriteFile(handleOf(handle_), bytes.data(), chunk, &done, nullptr)) return std::nullopt;
    return done;
}

bool File::closeHandle() {
    return CloseHandle(handleOf(handle_)) != 0;
}

bool removeFile(const std::string &path) {
    return DeleteFileW(wide(path).c_str()) != 0;
}

} // namespace tarnwick::platform
