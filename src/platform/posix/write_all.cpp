// The one loop that writes bytes to a descriptor, and the copy of a whole file.
#include "platform/posix/write_all.h"

#include "platform/posix/interrupted.h"

#include <cerrno>
#include <ctime>
#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

namespace tarnwick::platform::posix {

namespace {

long millisecondsSince(const timespec &start) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1'000'000;
}

} // namespace

std::size_t writeToDescriptor(int descriptor, const void *data, std::size_t size,
                              int waitMilliseconds, int *error) noexcept {
    const int savedErrno = errno;
    const bool limited = waitMilliseconds >= 0;
    timespec start{};
    if (limited) ::clock_gettime(CLOCK_MONOTONIC, &start);
    const char *next = static_cast<const char *>(data);
    std::size_t left = size;
    // Interruptions in a row, since the last bytes taken.
    int interrupted = 0;
    auto again = [&interrupted] { return errno == EINTR && ++interrupted < InterruptedRetries; };
    while (left > 0) {
        // Within a limit, a write must not block: it waits for room first.
        if (limited) {
            const long wait = waitMilliseconds - millisecondsSince(start);
            if (wait <= 0) break;
            pollfd writable{descriptor, POLLOUT, 0};
            const int ready = ::poll(&writable, 1, static_cast<int>(wait));
            if (ready < 0 && again()) continue;
            if (ready <= 0 || (writable.revents & POLLOUT) == 0) break;
        }
        const ssize_t n = ::write(descriptor, next, left);
        if (n > 0) {
            next += n;
            left -= static_cast<std::size_t>(n);
            interrupted = 0;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            if (again()) continue;
            break;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A non-blocking descriptor (a pipe an event loop set up) that is full.
            if (limited) continue;
            pollfd writable{descriptor, POLLOUT, 0};
            if (::poll(&writable, 1, -1) < 0 && !again()) break;
            continue;
        }
        break; // an error, or nothing taken
    }
    if (error != nullptr && left > 0) *error = errno;
    errno = savedErrno;
    return size - left;
}

namespace {

char copyBuffer[64 * 1024];

} // namespace

bool copyWhole(int from, int to) noexcept {
    if (::lseek(from, 0, SEEK_SET) != 0 || ::lseek(to, 0, SEEK_SET) != 0) return false;
    off_t copied = 0;
    for (int interrupted = 0;;) {
        const ssize_t got = ::read(from, copyBuffer, sizeof copyBuffer);
        if (got < 0 && errno == EINTR && ++interrupted < InterruptedRetries) continue;
        if (got < 0) return false;
        interrupted = 0;
        if (got == 0) break;
        const std::size_t size = static_cast<std::size_t>(got);
        int error = 0;
        if (writeToDescriptor(to, copyBuffer, size, -1, &error) != size) {
            // A write that took nothing and said no more is a full disk.
            errno = error != 0 ? error : ENOSPC;
            return false;
        }
        copied += got;
    }
    return ::ftruncate(to, copied) == 0;
}

} // namespace tarnwick::platform::posix
