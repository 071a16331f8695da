// The platform layer on Linux and other POSIX systems.
#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::platform {

namespace {

int fd(std::intptr_t handle) { return static_cast<int>(handle); }

// Writes all bytes, finishing short writes and retrying on EINTR; returns how many were
// written.
std::size_t writeFully(int descriptor, const void *data, std::size_t size) {
    const char *bytes = static_cast<const char *>(data);
    std::size_t written = 0;
    while (written < size) {
        ssize_t n = ::write(descriptor, bytes + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    return written;
}

std::optional<struct stat> status(int descriptor) {
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) return std::nullopt;
    return info;
}

// Opens without waiting (a FIFO would wait for its other end), keeps the file only if
// its type is accepted, and then makes it blocking again; -1 if any of that fails.
int openAccepting(const std::string &path, int flags, bool (*accepted)(mode_t mode)) {
    int descriptor = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (descriptor < 0) return -1;
    std::optional<struct stat> info = status(descriptor);
    int current = info && accepted(info->st_mode) ? ::fcntl(descriptor, F_GETFL) : -1;
    if (current < 0 || ::fcntl(descriptor, F_SETFL, current & ~O_NONBLOCK) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// The restore bytes, kept where a signal handler may read them.
char restoreBytes[32];
std::size_t restoreLength = 0;

extern "C" void restoreAndEnd(int signal) {
    writeFully(STDOUT_FILENO, restoreBytes, restoreLength);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

CommandLine commandLine(int argc, char **argv) {
    return CommandLine{{argv + 1, argv + argc}, std::nullopt};
}

StandardOutput prepareStandardOutput() {
    std::signal(SIGPIPE, SIG_IGN);
    StandardOutput out;
    const char *term = std::getenv("TERM");
    out.isScreen = ::isatty(STDOUT_FILENO) == 1 && !(term != nullptr && std::strcmp(term, "dumb") == 0);
    struct winsize size {};
    if (out.isScreen && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        out.width = size.ws_col;
    }
    return out;
}

void restoreTerminalOnSignal(std::string_view bytes) {
    restoreLength = std::min(bytes.size(), sizeof restoreBytes);
    std::memcpy(restoreBytes, bytes.data(), restoreLength);
    struct sigaction action {};
    action.sa_handler = restoreAndEnd;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal ignored at start (nohup, a background job) stays ignored.
        struct sigaction previous {};
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
}

bool writeStandardOutput(std::string_view bytes) {
    return writeFully(STDOUT_FILENO, bytes.data(), bytes.size()) == bytes.size();
}

std::optional<File> File::openForReading(const std::string &path) {
    int descriptor = openAccepting(path, O_RDONLY, [](mode_t mode) { return S_ISREG(mode); });
    if (descriptor < 0) return std::nullopt;
    return File(descriptor);
}

std::optional<File> File::openForWriting(const std::string &path) {
    int descriptor = openAccepting(path, O_WRONLY | O_CREAT, [](mode_t mode) { return S_ISREG(mode) || S_ISCHR(mode); });
    if (descriptor < 0) return std::nullopt;
    return File(descriptor);
}

std::optional<File> File::createNew(const std::string &path) {
    int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (descriptor < 0) return std::nullopt;
    return File(descriptor);
}

File::File(File &&other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

File &File::operator=(File &&other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

File::~File() { close(); }

std::optional<std::uint64_t> File::size() const {
    std::optional<struct stat> info = status(fd(handle_));
    if (!info) return std::nullopt;
    return static_cast<std::uint64_t>(info->st_size);
}

bool File::isSameFileAs(const File &other) const {
    std::optional<struct stat> mine = status(fd(handle_));
    std::optional<struct stat> theirs = status(fd(other.handle_));
    return mine && theirs && mine->st_dev == theirs->st_dev && mine->st_ino == theirs->st_ino;
}

std::optional<std::size_t> File::read(std::span<std::byte> buffer) {
    for (;;) {
        ssize_t n = ::read(fd(handle_), buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::nullopt;
    }
}

std::size_t File::write(std::span<const std::byte> bytes) {
    return writeFully(fd(handle_), bytes.data(), bytes.size());
}

std::optional<std::uint64_t> File::copyFrom(File &source, std::uint64_t count) {
#ifdef __linux__
    // The kernel copies between the two files' page caches: one copy instead of two,
    // and no trip through the program's memory.
    std::uint64_t copied = 0;
    while (copied < count) {
        ssize_t n = ::copy_file_range(fd(source.handle_), nullptr, fd(handle_), nullptr,
                                      static_cast<std::size_t>(count - copied), 0);
        if (n > 0) {
            copied += static_cast<std::uint64_t>(n);
            continue;
        }
        if (n == 0) break; // end of the source
        if (errno == EINTR) continue;
        // These files cannot be copied this way (another file system, a device, an old
        // kernel): nothing has moved, so the caller copies through its buffer instead.
        if (copied == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                            errno == EOPNOTSUPP || errno == EBADF)) {
            return std::nullopt;
        }
        break;
    }
    return copied;
#else
    (void)source;
    (void)count;
    return std::nullopt;
#endif
}

bool File::close() {
    if (handle_ < 0) return true;
    int result = ::close(fd(handle_));
    handle_ = -1;
    // After EINTR the descriptor is gone on Linux; what was written may be lost.
    return result == 0;
}

bool removeFile(const std::string &path) { return ::unlink(path.c_str()) == 0; }

} // namespace tarnwick::platform
