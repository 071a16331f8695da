// Files on Windows: UTF-16 names, identity by volume and file index, an output put in
// place by ReplaceFileW.
#define _CRT_RAND_S // rand_s, the system's own random numbers
#include "platform/files.h"
#include "platform/terminal.h"
#include "platform/windows/console.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace tarnwick::platform {

namespace {

HANDLE handleOf(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What the system says of an open file: its size and its identity, the volume's serial
// number and the file index.
std::optional<File::Status> statusOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
    return File::Status{
        .size = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow,
        .device = info.dwVolumeSerialNumber,
        .inode = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow,
    };
}

bool empty(HANDLE file) {
    FILE_END_OF_FILE_INFO end{};
    return SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end) != 0;
}

// What undoPendingOutput() undoes. The console's control handler runs on a thread of its
// own, so the main thread changes it, and the handler reads it, under the lock.
SRWLOCK undoLock = SRWLOCK_INIT;
enum class Undo { Nothing, Remove, Empty };
Undo undo = Undo::Nothing;
std::wstring undoName;     // Remove: the pending file; it is open with FILE_SHARE_DELETE
HANDLE undoFile = nullptr; // Empty: the output written in place

class UndoLocked {
  public:
    UndoLocked() { AcquireSRWLockExclusive(&undoLock); }
    ~UndoLocked() { ReleaseSRWLockExclusive(&undoLock); }
    UndoLocked(const UndoLocked &) = delete;
    UndoLocked &operator=(const UndoLocked &) = delete;
};

void undoLocked() {
    if (undo == Undo::Remove) {
        // Removed once its last handle is closed, at the latest when the process ends.
        DeleteFileW(undoName.c_str());
    } else if (undo == Undo::Empty) {
        empty(undoFile);
    }
    undo = Undo::Nothing;
}

// Whether a character device opened for writing is a console. GetConsoleMode needs read
// access; writing no characters needs only write access, and fails on any other device.
bool isConsole(HANDLE device) {
    DWORD written = 0;
    return WriteConsoleW(device, L"", 0, &written, nullptr) != 0;
}

// The full name of a file, for ReplaceFileW and MoveFileExW: Wine's ReplaceFileW finds no
// directory for a name relative to the current one. The name itself if the system cannot
// say.
std::wstring fullName(const std::wstring &name) {
    const DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (size == 0) return name;
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(name.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return name;
    full.resize(length);
    return full;
}

// The part of a name after its last separator.
std::string lastPartOf(const std::string &name) {
    const std::size_t cut = name.find_last_of("/\\:");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

// Whether two full names name the same place, the system's own long form (\\?\C:\...,
// \\?\UNC\server\...) against the usual one, ignoring case as the file system does.
bool samePlace(std::wstring_view final, std::wstring_view full) {
    std::wstring usual(final);
    if (usual.starts_with(L"\\\\?\\UNC\\")) {
        usual = L"\\\\" + usual.substr(8);
    } else if (usual.starts_with(L"\\\\?\\")) {
        usual = usual.substr(4);
    }
    return CompareStringOrdinal(usual.data(), static_cast<int>(usual.size()), full.data(),
                                static_cast<int>(full.size()), TRUE) == CSTR_EQUAL;
}

// The name of an existing file as the file system keeps it. Where the name leads elsewhere
// (a symbolic link or a junction on the way, or, under Wine, a Unix link, which shows no
// reparse point), the place the system reached, so that the file beside goes there and the
// link stays a link, as on Linux; otherwise the name with its last part in the letter case
// the file was made with, so that a replacement keeps that case, as cmd's copy does
// (`OUT.VOC` stays `OUT.VOC` after `tarnwick in.voc out.voc`). The name itself when the
// system cannot say.
std::string realName(const std::string &name, HANDLE opened) {
    std::vector<wchar_t> final(32768), full(32768);
    const DWORD finalLength =
        GetFinalPathNameByHandleW(opened, final.data(), static_cast<DWORD>(final.size()), 0);
    const DWORD fullLength =
        GetFullPathNameW(wide(name).c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (finalLength > 0 && finalLength < final.size() && fullLength > 0 &&
        fullLength < full.size() &&
        !samePlace({final.data(), finalLength}, {full.data(), fullLength})) {
        return narrow(std::wstring_view(final.data(), finalLength));
    }
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(wide(name).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return name;
    FindClose(search);
    return name.substr(0, name.size() - lastPartOf(name).size()) + narrow(found.cFileName);
}

// Whether the system takes a name for a device other than the null device, which it opens
// without a file: its own rule (RtlIsDosDeviceName_U) for PRN, AUX, CON, COM1-COM9 and
// LPT1-LPT9, in any folder and, where the system says so, with an extension (aux.voc), and
// the console's CONIN$ and CONOUT$. NUL is a sink the user may ask for.
bool namesADevice(const std::string &name) {
    const std::wstring last = wide(lastPartOf(name));
    for (const wchar_t *console : {L"CONIN$", L"CONOUT$"}) {
        if (CompareStringOrdinal(last.data(), static_cast<int>(last.size()), console, -1, TRUE) ==
            CSTR_EQUAL) {
            return true;
        }
    }
    using DeviceNameCheck = ULONG(WINAPI *)(PCWSTR);
    static const auto check = reinterpret_cast<DeviceNameCheck>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlIsDosDeviceName_U")));
    if (check == nullptr) return false;
    const std::wstring whole = wide(name);
    // Where the device's name starts in the name, and how long it is, in bytes.
    const ULONG found = check(whole.c_str());
    if (found == 0) return false;
    const std::size_t at = (found >> 16) / sizeof(wchar_t);
    const std::size_t length = (found & 0xFFFF) / sizeof(wchar_t);
    if (at + length > whole.size()) return true;
    return CompareStringOrdinal(whole.data() + at, static_cast<int>(length), L"NUL", -1, TRUE) !=
           CSTR_EQUAL;
}

// Whether a name that opens no file is there in its folder all the same: a link that leads
// nowhere. Windows lists the link itself; Wine lists the name, then drops it, as it finds
// nothing behind it (ERROR_NO_MORE_FILES, where a name that is not there is not found).
bool aLinkToNothing(const std::string &name) {
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(wide(name).c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
        return true;
    }
    return GetLastError() == ERROR_NO_MORE_FILES;
}

} // namespace

// The Windows program never copies into the old file: ReplaceFileW keeps what it has.
std::string oldSoundLeftBeside() {
    return {};
}

void undoPendingOutput() noexcept {
    UndoLocked locked;
    undoLocked();
}

bool namesCharacterDevice(const std::string &) {
    return false;
}

bool namesAFolder(const std::string &name) {
    const DWORD attributes = GetFileAttributesW(wide(name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

Result<File> File::openForReading(const std::string &path) {
    HANDLE handle = CreateFileW(wide(path).c_str(), GENERIC_READ, ShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (namesAFolder(path)) return failure(Step::OpeningInput, Fault::IsAFolder);
        return failure(Step::OpeningInput, static_cast<int>(error));
    }
    File file(reinterpret_cast<std::intptr_t>(handle));
    if (GetFileType(handle) != FILE_TYPE_DISK)
        return failure(Step::OpeningInput, Fault::NotARegularFile);
    file.status_ = statusOf(handle);
    if (!file.status_) return failure(Step::OpeningInput, static_cast<int>(GetLastError()));
    return file;
}

OutputTarget OutputTarget::find(const std::string &name) {
    OutputTarget target;
    target.name_ = name;
    // Refused, and why.
    auto refused = [&target](Failed why) {
        target.refusal_ = why;
        return std::move(target);
    };
    auto refusedBySystem = [&] {
        return refused(failure(Step::OpeningOutput, static_cast<int>(GetLastError())));
    };
    // A name no file system takes fails here, before anything is written, as on POSIX.
    if (wide(lastPartOf(name)).size() > LongestNamePart) {
        return refused(failure(Step::OpeningOutput, ERROR_FILENAME_EXCED_RANGE));
    }
    // Never opened: a printer or a port would take the sound, or the open hang on it.
    if (namesADevice(name)) return refused(failure(Step::OpeningOutput, Fault::Device));
    // Opened as it is: never created (a failed run leaves no file where there was none),
    // never shortened (nothing is lost before the conversion has succeeded).
    HANDLE handle = CreateFileW(wide(name).c_str(), GENERIC_WRITE, ShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            if (aLinkToNothing(name)) {
                return refused(failure(Step::OpeningOutput, Fault::LinkToNothing));
            }
            target.kind_ = Kind::Absent;
            return target;
        }
        if (namesAFolder(name)) return refused(failure(Step::OpeningOutput, Fault::IsAFolder));
        return refused(failure(Step::OpeningOutput, static_cast<int>(error)));
    }
    File file(reinterpret_cast<std::intptr_t>(handle));
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_DISK) {
        file.status_ = statusOf(handle);
        if (!file.status_) return refusedBySystem();
        // `tarnwick in.voc out.voc > out.voc`
        const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        if (out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) == FILE_TYPE_DISK) {
            const std::optional<File::Status> standardOutput = statusOf(out);
            if (standardOutput && standardOutput->device == file.status_->device &&
                standardOutput->inode == file.status_->inode) {
                return refused(failure(Step::OpeningOutput, Fault::StandardOutputsFile));
            }
        }
        // What ReplaceFileW will refuse, it is refused before the conversion: a read-only
        // file, a hidden system file, and one that cannot be opened as it opens it (another
        // program holds it without letting it be deleted).
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(handle, &info)) return refusedBySystem();
        const DWORD hiddenSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ||
            (info.dwFileAttributes & hiddenSystem) == hiddenSystem) {
            return refused(failure(Step::OpeningOutput, ERROR_ACCESS_DENIED));
        }
        const HANDLE replaceable =
            CreateFileW(wide(name).c_str(), GENERIC_READ | DELETE | SYNCHRONIZE, ShareAll, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (replaceable == INVALID_HANDLE_VALUE) return refusedBySystem();
        CloseHandle(replaceable);
        target.name_ = realName(name, handle);
        target.kind_ = Kind::Regular;
    } else if (type == FILE_TYPE_CHAR && !isConsole(handle)) {
        target.kind_ = Kind::Device; // NUL; a console (CON, CONOUT$) is refused
    } else {
        return refused(failure(Step::OpeningOutput,
                               type == FILE_TYPE_CHAR ? Fault::Terminal : Fault::NotARegularFile));
    }
    target.file_ = std::move(file);
    return target;
}

Result<PendingOutput> PendingOutput::beside(OutputTarget &output) {
    const std::string &target = output.name_;
    const std::string outputName = lastPartOf(target);
    const std::string directory = target.substr(0, target.size() - outputName.size());
    std::optional<PendingOutput> pending;
    for (int attempt = 0; attempt < 100 && !pending; ++attempt) {
        unsigned int low = 0, high = 0;
        if (rand_s(&low) != 0 || rand_s(&high) != 0) return failed;
        std::string name = directory + nameBeside(outputName, std::uint64_t{high} << 32 | low);
        const std::wstring wideName = wide(name);
        UndoLocked locked;
        // CREATE_NEW: never an existing file. FILE_SHARE_DELETE lets the control handler
        // remove it while it is being written.
        HANDLE handle =
            CreateFileW(wideName.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            return failure(Step::MakingFileBeside, static_cast<int>(error));
        }
        undoName = wideName;
        undo = Undo::Remove;
        Beside beside;
        beside.name = std::move(name);
        beside.output = target;
        // ReplaceFileW gives the new file the old one's attributes and access rights.
        beside.replaces = output.kind_ == OutputTarget::Kind::Regular;
        pending.emplace(
            PendingOutput(File(reinterpret_cast<std::intptr_t>(handle)), std::move(beside)));
    }
    if (!pending) return failed;
    return std::move(*pending);
}

Result<PendingOutput> PendingOutput::inPlace(File &&existing) {
    // A second handle, so that the output can still be emptied after a close that failed
    // (what reached the file is then unknown): without it, nothing is written.
    HANDLE second = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handleOf(existing.handle_), GetCurrentProcess(),
                         &second, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return failure(Step::OpeningOutput, static_cast<int>(GetLastError()));
    }
    PendingOutput pending(std::move(existing),
                          InPlace{File(reinterpret_cast<std::intptr_t>(second))});
    UndoLocked locked;
    undoFile = handleOf(pending.file_.handle_);
    undo = Undo::Empty;
    return pending;
}

Result<> PendingOutput::putBesideInPlace(Beside &beside) {
    // The new sound is on the disk before it takes the output's place: a power cut then
    // leaves the old file or the new one, whole, and a reported success stands.
    if (!FlushFileBuffers(handleOf(file_.handle_))) {
        return failure(Step::Storing, static_cast<int>(GetLastError()));
    }
    if (const Result<> closed = file_.close(); !closed) return closed;
    const std::wstring pending = fullName(wide(beside.name));
    const std::wstring output = fullName(wide(beside.output));
    UndoLocked locked;
    bool placed = beside.replaces &&
                  ReplaceFileW(output.c_str(), pending.c_str(), nullptr,
                               REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS,
                               nullptr, nullptr);
    // A new name, or an output that is gone since it was looked at.
    if (!placed && (!beside.replaces || GetLastError() == ERROR_FILE_NOT_FOUND)) {
        // Never over a file made meanwhile; the new name stored before it returns.
        placed = MoveFileExW(pending.c_str(), output.c_str(), MOVEFILE_WRITE_THROUGH);
    }
    if (!placed) return failure(Step::Replacing, static_cast<int>(GetLastError()));
    // Placed and settled at once: the handler finds the file beside or nothing to undo.
    undo = Undo::Nothing;
    return {};
}

Result<> PendingOutput::closeInPlace(InPlace &inPlace) {
    {
        UndoLocked locked;
        undoFile = handleOf(inPlace.second.handle_); // the one left open after the close
    }
    // Closed without the lock, which the control handler's thread would wait on meanwhile.
    if (const Result<> closed = file_.close(); !closed) return closed;
    UndoLocked locked;
    undo = Undo::Nothing;
    return {};
}

void PendingOutput::undoNow() noexcept {
    UndoLocked locked;
    undoLocked();
}

Result<std::size_t> File::read(std::span<std::byte> buffer) {
    DWORD got = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), LargestTransfer));
    if (!ReadFile(handleOf(handle_), buffer.data(), wanted, &got, nullptr)) {
        return failure(Step::ReadingInput, static_cast<int>(GetLastError()));
    }
    return std::size_t{got};
}

std::size_t File::write(std::span<const std::byte> bytes) {
    return writeToHandle(handleOf(handle_), bytes.data(), bytes.size());
}

// Windows writes a file's cache back on its own schedule: the flush does it all.
void File::startWriteBack() {}

bool File::closeHandle() {
    return CloseHandle(handleOf(handle_)) != 0;
}

int systemError() {
    return static_cast<int>(GetLastError());
}

std::string systemErrorText(int error) {
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) return "error " + std::to_string(error);
    std::wstring message(text, length);
    LocalFree(text);
    // The system's text ends its sentence with a line end.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r'))
        message.pop_back();
    return narrow(message);
}

} // namespace tarnwick::platform
