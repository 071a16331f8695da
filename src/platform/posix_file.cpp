// Files on Linux and other POSIX systems.
#include "platform/file.h"
#include "platform/write_all.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::platform {

namespace {

std::optional<struct stat> status(int descriptor) {
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) return std::nullopt;
    return info;
}

bool sameFile(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens without waiting (a FIFO would wait for its other end), then makes the descriptor
// blocking again; -1 with errno set if either fails.
int openWithoutWaiting(const std::string &path, int flags) {
    flags |= O_NOCTTY | O_CLOEXEC;
    int descriptor = ::open(path.c_str(), flags | O_NONBLOCK);
    // Another process holds a lease on the file (a Samba oplock, an NFS delegation): the
    // kernel has asked for it back, and a blocking open waits until it is given up, as cat
    // and cp do. Only a regular file has leases, so this open does not wait on a FIFO.
    if (descriptor < 0 && errno == EWOULDBLOCK) descriptor = ::open(path.c_str(), flags);
    if (descriptor < 0) return -1;
    const int current = ::fcntl(descriptor, F_GETFL);
    if (current < 0 || ::fcntl(descriptor, F_SETFL, current & ~O_NONBLOCK) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// The name a chain of symbolic links leads to; the name itself when it is no link, or
// when nothing of that name can be looked at. A relative link is read from the link's
// directory. nullopt for a chain that does not end (a loop).
std::optional<std::string> throughLinks(std::string path) {
    // As many links as the kernel follows in one name.
    constexpr int MostLinks = 40;
    for (int links = 0; links <= MostLinks; ++links) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
        target.resize(static_cast<std::size_t>(length));
        if (target.front() != '/') {
            const std::size_t slash = path.rfind('/');
            if (slash != std::string::npos) target.insert(0, path, 0, slash + 1);
        }
        path = std::move(target);
    }
    return std::nullopt;
}

// Holds every signal back from this thread while a pending output's file comes into being,
// takes the output's place or goes: a handler sees either no pending file or one that is
// wholly the program's. The copy's thread takes no signals at all, so none is handled
// elsewhere meanwhile.
class SignalsHeld {
  public:
    SignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, &before_);
    }
    ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

  private:
    sigset_t before_;
};

// What undoPendingOutput() undoes, changed only with signals held.
struct Undo {
    enum Kind { Nothing, Remove, Empty };
    volatile sig_atomic_t kind = Nothing;
    int directory = -1;        // Remove: the output's directory
    char name[NAME_MAX + 1]{}; // Remove: the pending file's name in it
    int file = -1;             // Empty: the output written in place
};
Undo undo;

} // namespace

void undoPendingOutput() noexcept {
    const int savedErrno = errno;
    if (undo.kind == Undo::Remove) {
        ::unlinkat(undo.directory, undo.name, 0);
    } else if (undo.kind == Undo::Empty) {
        (void)!::ftruncate(undo.file, 0);
    }
    undo.kind = Undo::Nothing;
    errno = savedErrno;
}

bool namesCharacterDevice(const std::string &name) {
    struct stat info {};
    return ::stat(name.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

std::optional<File> File::openForReading(const std::string &path) {
    const int descriptor = openWithoutWaiting(path, O_RDONLY);
    if (descriptor < 0) return std::nullopt;
    File file(descriptor);
    const std::optional<struct stat> info = status(descriptor);
    if (!info || !S_ISREG(info->st_mode)) return std::nullopt;
    return file;
}

OutputTarget OutputTarget::find(const std::string &name) {
    OutputTarget target;
    const std::optional<std::string> path = throughLinks(name);
    if (!path) return target;
    target.path_ = *path;
    // Opened without O_CREAT, so that a failed run leaves no file where there was none, and
    // without O_TRUNC, so that nothing is lost before the conversion has succeeded.
    const int descriptor = openWithoutWaiting(*path, O_WRONLY);
    if (descriptor < 0) {
        if (errno == ENOENT) target.kind_ = Kind::Absent;
        return target;
    }
    File file(descriptor);
    const std::optional<struct stat> info = status(descriptor);
    const std::optional<struct stat> out = status(STDOUT_FILENO);
    if (!info) return target;
    if (S_ISREG(info->st_mode)) {
        // `tarnwick in.voc out.voc > out.voc`, /dev/stdout, a link to /proc/self/fd/1.
        if (out && S_ISREG(out->st_mode) && sameFile(*info, *out)) return target;
        target.kind_ = Kind::Regular;
    } else if (S_ISCHR(info->st_mode) && ::isatty(descriptor) != 1) {
        target.kind_ = Kind::Device;
    } else {
        return target; // a terminal, a FIFO, a socket
    }
    target.file_ = std::move(file);
    return target;
}

std::optional<PendingOutput> PendingOutput::beside(const std::string &target,
                                                   const File *existing) {
    const std::size_t slash = target.rfind('/');
    const std::string directoryName = slash == std::string::npos ? "."
                                      : slash == 0               ? "/"
                                                                 : target.substr(0, slash);
    const std::string outputName = slash == std::string::npos ? target : target.substr(slash + 1);
#ifdef O_PATH
    constexpr int DirectoryOnly = O_PATH; // Linux: nothing read, so no read permission needed
#else
    constexpr int DirectoryOnly = O_RDONLY;
#endif
    const int directory = ::open(directoryName.c_str(), DirectoryOnly | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return std::nullopt;
    File directoryHandle(directory); // closed on the ways out unless it is handed on

    std::optional<PendingOutput> pending;
    for (int attempt = 0; attempt < 100 && !pending; ++attempt) {
        std::uint64_t random = 0;
        if (::getentropy(&random, sizeof random) != 0) return std::nullopt;
        const std::string name = nameBeside(outputName, random);
        SignalsHeld held;
        // O_EXCL: never an existing file, never through a link, so that no one who may
        // write the directory (/tmp) can make the program write elsewhere.
        const int descriptor = ::openat(directory, name.c_str(),
                                        O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        if (descriptor < 0) {
            if (errno == EEXIST) continue;
            return std::nullopt;
        }
        undo.directory = directory;
        std::memcpy(undo.name, name.c_str(), name.size() + 1);
        undo.kind = Undo::Remove;
        pending.emplace(PendingOutput(File(descriptor)));
        pending->directory_ = std::move(directoryHandle);
        pending->pendingName_ = name;
        pending->targetName_ = outputName;
    }
    if (!pending) return std::nullopt;

    if (existing) {
        if (const std::optional<struct stat> info = status(static_cast<int>(existing->handle_))) {
            const int descriptor = static_cast<int>(pending->file_.handle_);
            // Only root, or an owner who is in the group, may set them: otherwise the new
            // file stays the program's user's, as cp's copy does.
            (void)!::fchown(descriptor, info->st_uid, info->st_gid);
            ::fchmod(descriptor, info->st_mode & 0777);
        }
    }
    return pending;
}

PendingOutput PendingOutput::inPlace(File &&existing) {
    PendingOutput pending(std::move(existing));
    pending.inPlace_ = true;
    // A second descriptor, so that the output can still be emptied after a close that
    // failed (what reached the file is then unknown).
    pending.directory_ = File(::fcntl(static_cast<int>(pending.file_.handle_), F_DUPFD_CLOEXEC, 0));
    SignalsHeld held;
    undo.file = static_cast<int>(pending.file_.handle_);
    undo.kind = Undo::Empty;
    return pending;
}

bool PendingOutput::finish() {
    if (settled_) return false;
    if (inPlace_) {
        SignalsHeld held;
        undo.file = static_cast<int>(directory_.handle_); // the one left open after the close
        if (directory_.handle_ == File::NoHandle || !file_.close()) return false;
    } else {
        if (!file_.close()) return false;
        SignalsHeld held;
        const int directory = static_cast<int>(directory_.handle_);
        if (::renameat(directory, pendingName_.c_str(), directory, targetName_.c_str()) != 0) {
            return false;
        }
    }
    SignalsHeld held;
    undo.kind = Undo::Nothing;
    settled_ = true;
    (void)directory_.close();
    return true;
}

void PendingOutput::giveUp() noexcept {
    if (settled_) return;
    settled_ = true;
    SignalsHeld held;
    undoPendingOutput();
    (void)file_.close();
    (void)directory_.close();
}

std::optional<std::uint64_t> File::size() const {
    std::optional<struct stat> info = status(static_cast<int>(handle_));
    if (!info) return std::nullopt;
    return static_cast<std::uint64_t>(info->st_size);
}

bool File::isSameFileAs(const File &other) const {
    std::optional<struct stat> mine = status(static_cast<int>(handle_));
    std::optional<struct stat> theirs = status(static_cast<int>(other.handle_));
    return mine && theirs && sameFile(*mine, *theirs);
}

std::optional<std::size_t> File::read(std::span<std::byte> buffer) {
    for (;;) {
        ssize_t n = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::nullopt;
    }
}

std::size_t File::write(std::span<const std::byte> bytes) {
    return writeToDescriptor(static_cast<int>(handle_), bytes.data(), bytes.size());
}

// After EINTR the descriptor is gone on Linux; what was written may be lost.
bool File::closeHandle() {
    return ::close(static_cast<int>(handle_)) == 0;
}

} // namespace tarnwick::platform
