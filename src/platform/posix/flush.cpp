// Storing on the disk what was written. Only calls that are safe in a signal handler, which
// the undo's copy back takes.
#include "platform/posix/flush.h"

#include "platform/posix/interrupted.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tarnwick::platform::posix {

bool storeDataOnce(int descriptor) noexcept {
    // macOS: a flush that reaches the drive's own medium, past its cache; plain fsync there
    // stops at the drive. The portable build takes what POSIX names alone.
#if defined(F_FULLFSYNC) && !defined(TARNWICK_PORTABLE_POSIX)
    if (::fcntl(descriptor, F_FULLFSYNC) == 0) return true;
    if (errno == EINTR || errno == EIO || errno == ENOSPC) return false;
    // A file system that has no such flush (a network or FUSE one) refuses it: its fsync
    // is the most it does.
    return ::fsync(descriptor) == 0;
#elif defined(_POSIX_SYNCHRONIZED_IO) && _POSIX_SYNCHRONIZED_IO > 0
    return ::fdatasync(descriptor) == 0;
#else
    return ::fsync(descriptor) == 0;
#endif
}

bool storeData(int descriptor) noexcept {
    for (int tries = 0;; ++tries) {
        if (storeDataOnce(descriptor)) return true;
        if (errno != EINTR || tries + 1 >= InterruptedRetries) return false;
    }
}

bool storeNames(int directory, const char *name) noexcept {
    int listing = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0 && errno == EACCES) {
        listing = ::openat(directory, name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (listing < 0) return false;
    bool stored = false;
    for (int tries = 0; tries < InterruptedRetries; ++tries) {
        stored = ::fsync(listing) == 0;
        if (stored || errno != EINTR) break;
    }
    const int error = errno;
    ::close(listing);
    errno = error;
    return stored;
}

} // namespace tarnwick::platform::posix
