// Files on Linux and other POSIX systems.
#include "platform/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::platform {

namespace {

std::optional<struct stat> status(int descriptor) {
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) return std::nullopt;
    return info;
}

// Opens without waiting (a FIFO would wait for its other end), keeps the file only if
// its type is accepted, and then makes it blocking again; -1 if any of that fails.
int openAccepting(const std::string &path, int flags, bool (*accepted)(mode_t mode)) {
    flags |= O_NOCTTY | O_CLOEXEC;
    int descriptor = ::open(path.c_str(), flags | O_NONBLOCK, 0666);
    // Another process holds a lease on the file (a Samba oplock, an NFS delegation): the
    // kernel has asked for it back, and a blocking open waits until it is given up, as cat
    // and cp do. Only a regular file has leases, so this open does not wait on a FIFO.
    if (descriptor < 0 && errno == EWOULDBLOCK) descriptor = ::open(path.c_str(), flags, 0666);
    if (descriptor < 0) return -1;
    std::optional<struct stat> info = status(descriptor);
    int current = info && accepted(info->st_mode) ? ::fcntl(descriptor, F_GETFL) : -1;
    if (current < 0 || ::fcntl(descriptor, F_SETFL, current & ~O_NONBLOCK) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

} // namespace

std::optional<File> File::openForReading(const std::string &path) {
    int descriptor = openAccepting(path, O_RDONLY, [](mode_t mode) { return S_ISREG(mode); });
    if (descriptor < 0) return std::nullopt;
    return File(descriptor);
}

std::optional<File> File::openForWriting(const std::string &path) {
    int descriptor = openAccepting(path, O_WRONLY | O_CREAT,
                                   [](mode_t mode) { return S_ISREG(mode) || S_ISCHR(mode); });
    if (descriptor < 0) return std::nullopt;
    return File(descriptor);
}

std::optional<File> File::createNew(const std::string &path) {
    int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (descriptor < 0) return std::nullopt;
    return File(descriptor);
}

std::optional<std::uint64_t> File::size() const {
    std::optional<struct stat> info = status(static_cast<int>(handle_));
    if (!info) return std::nullopt;
    return static_cast<std::uint64_t>(info->st_size);
}

bool File::isSameFileAs(const File &other) const {
    std::optional<struct stat> mine = status(static_cast<int>(handle_));
    std::optional<struct stat> theirs = status(static_cast<int>(other.handle_));
    return mine && theirs && mine->st_dev == theirs->st_dev && mine->st_ino == theirs->st_ino;
}

std::optional<std::size_t> File::read(std::span<std::byte> buffer) {
    for (;;) {
        ssize_t n = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::nullopt;
    }
}

std::optional<std::size_t> File::writeSome(std::span<const std::byte> bytes) {
    for (;;) {
        ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::nullopt;
    }
}

// After EINTR the descriptor is gone on Linux; what was written may be lost.
bool File::closeHandle() {
    return ::close(static_cast<int>(handle_)) == 0;
}

bool removeFile(const std::string &path) {
    return ::unlink(path.c_str()) == 0;
}

} // namespace tarnwick::platform
