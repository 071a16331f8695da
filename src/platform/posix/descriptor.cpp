// A file's descriptor: opened without waiting, read, written and closed.
#include "platform/posix/descriptor.h"

#include "platform/files.h"
#include "platform/posix/interrupted.h"
#include "platform/posix/system.h"
#include "platform/posix/write_all.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace tarnwick::platform {

int posix::openWithoutWaiting(int directory, const char *name, int flags) {
    flags |= O_NOCTTY | O_CLOEXEC;
    int descriptor = ::openat(directory, name, flags | O_NONBLOCK);
    // Another process holds a lease on the file (a Samba oplock, an NFS delegation): the
    // kernel has asked for it back, and a blocking open waits until it is given up, as cat
    // and cp do, through any signal that does not end the program (a resize, Ctrl-Z and
    // fg). Only a regular file has leases, so this open does not wait on a FIFO.
    if (descriptor < 0 && errno == EWOULDBLOCK) {
        int tries = 0;
        do {
            descriptor = ::openat(directory, name, flags);
        } while (descriptor < 0 && errno == EINTR && ++tries < posix::InterruptedRetries);
    }
    if (descriptor < 0) return -1;
    const int current = ::fcntl(descriptor, F_GETFL);
    if (current < 0 || ::fcntl(descriptor, F_SETFL, current & ~O_NONBLOCK) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

Result<std::size_t> File::read(std::span<std::byte> buffer) {
    for (int tries = 0;; ++tries) {
        ssize_t n = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR || tries + 1 >= posix::InterruptedRetries) {
            return failure(Step::ReadingInput, errno);
        }
    }
}

void File::startWriteBack() {
    posix::system::startWriteBack(static_cast<int>(handle_));
}

std::size_t File::write(std::span<const std::byte> bytes) {
    int error = 0;
    const std::size_t written =
        posix::writeToDescriptor(static_cast<int>(handle_), bytes.data(), bytes.size(), -1, &error);
    // A short write with no error is a disk that took nothing more: a full one.
    if (written != bytes.size()) errno = error != 0 ? error : ENOSPC;
    return written;
}

// After EINTR the descriptor is gone on Linux; what was written may be lost.
bool File::closeHandle() {
    return ::close(static_cast<int>(handle_)) == 0;
}

int systemError() {
    return errno;
}

std::string systemErrorText(int error) {
    return std::strerror(error);
}

} // namespace tarnwick::platform
