// Files on Linux and other POSIX systems.
#include "platform/files.h"
#include "platform/signals.h"
#include "platform/terminal.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <string_view>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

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

bool sameFile(const struct stat &a, std::uint64_t device, std::uint64_t inode) {
    return a.st_dev == device && a.st_ino == inode;
}

// Opens without waiting (a FIFO would wait for its other end), then makes the descriptor
// blocking again; -1 with errno set if either fails.
int openWithoutWaiting(int directory, const char *name, int flags) {
    flags |= O_NOCTTY | O_CLOEXEC;
    int descriptor = ::openat(directory, name, flags | O_NONBLOCK);
    // Another process holds a lease on the file (a Samba oplock, an NFS delegation): the
    // kernel has asked for it back, and a blocking open waits until it is given up, as cat
    // and cp do. Only a regular file has leases, so this open does not wait on a FIFO.
    if (descriptor < 0 && errno == EWOULDBLOCK) descriptor = ::openat(directory, name, flags);
    if (descriptor < 0) return -1;
    const int current = ::fcntl(descriptor, F_GETFL);
    if (current < 0 || ::fcntl(descriptor, F_SETFL, current & ~O_NONBLOCK) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

#ifdef O_PATH
// Linux: a handle of a name that reads nothing, so it needs no read permission.
constexpr int LookUpOnly = O_PATH;
#else
constexpr int LookUpOnly = O_RDONLY;
#endif

// A directory, open for the *at calls; -1 if it cannot be.
int openDirectory(const std::string &name) {
    return ::open(name.c_str(), LookUpOnly | O_DIRECTORY | O_CLOEXEC);
}

// A name split at its last slash: the directory ("." for none, "/" for the root) and the
// last part.
std::pair<std::string, std::string> splitName(const std::string &name) {
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos) return {".", name};
    return {slash == 0 ? "/" : name.substr(0, slash), name.substr(slash + 1)};
}

// Whether `name` in `directory` is, itself and not through a link, the file `info`
// describes.
bool holds(int directory, const std::string &name, const struct stat &info) {
    struct stat there {};
    return ::fstatat(directory, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           sameFile(there, info);
}

// Where a file the kernel found through links is: the full name the kernel keeps for the
// open descriptor. nullopt where the system does not say (no /proc), or the file has no
// name (removed meanwhile, or no file of a directory such as a pipe).
std::optional<std::string> placeOf(int descriptor) {
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    std::string place(PATH_MAX, '\0');
    const ssize_t length = ::readlink(link.c_str(), place.data(), place.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= place.size()) return std::nullopt;
    place.resize(static_cast<std::size_t>(length));
    if (place.front() != '/') return std::nullopt;
    return place;
}

// What undoPendingOutput() undoes, changed only with signals held (SignalsHeld) while a
// pending output's file comes into being, takes the output's place or goes: a handler sees
// either no pending file or one that is wholly the program's. The copy's thread takes no
// signals at all, so none is handled elsewhere meanwhile.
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

namespace {

File::Status statusOf(const struct stat &info) {
    return {.size = static_cast<std::uint64_t>(info.st_size),
            .device = static_cast<std::uint64_t>(info.st_dev),
            .inode = static_cast<std::uint64_t>(info.st_ino),
            .owner = static_cast<std::uint32_t>(info.st_uid),
            .group = static_cast<std::uint32_t>(info.st_gid),
            .mode = static_cast<std::uint32_t>(info.st_mode)};
}

} // namespace

Result<File> File::openForReading(const std::string &path) {
    const int descriptor = openWithoutWaiting(AT_FDCWD, path.c_str(), O_RDONLY);
    if (descriptor < 0) return failed;
    File file(descriptor);
    const std::optional<struct stat> info = status(descriptor);
    if (!info || !S_ISREG(info->st_mode)) return failed;
    file.status_ = statusOf(*info);
    return file;
}

OutputTarget OutputTarget::find(const std::string &name) {
    OutputTarget target;
    auto [directoryName, lastPart] = splitName(name);
    if (lastPart.empty()) return target; // a directory's name
    // The directory is looked up once; from here on every name is taken within it, so
    // that a directory swapped for a link meanwhile sends nothing anywhere else.
    File directory(openDirectory(directoryName));
    if (directory.handle_ == File::NoHandle) return target;
    // The kernel follows a link here exactly where it follows one for any other program:
    // not one that another user planted in a sticky directory the system protects.
    const int found = ::openat(static_cast<int>(directory.handle_), lastPart.c_str(),
                               LookUpOnly | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (found < 0) {
        struct stat link {};
        if (errno == ENOENT &&
            ::fstatat(static_cast<int>(directory.handle_), lastPart.c_str(), &link,
                      AT_SYMLINK_NOFOLLOW) != 0 &&
            errno == ENOENT) {
            target.kind_ = Kind::Absent;
            target.directory_ = std::move(directory);
            target.name_ = std::move(lastPart);
        }
        return target; // a link that leads nowhere, or one the system will not follow
    }
    File foundFile(found);
    const std::optional<struct stat> info = status(found);
    if (!info || !(S_ISREG(info->st_mode) || S_ISCHR(info->st_mode))) return target;
    if (!holds(static_cast<int>(directory.handle_), lastPart, *info)) {
        // Reached through a link: the file is taken in its own directory, by its own name.
        const std::optional<std::string> place = placeOf(found);
        if (!place) return target;
        std::tie(directoryName, lastPart) = splitName(*place);
        directory = File(openDirectory(directoryName));
        if (directory.handle_ == File::NoHandle ||
            !holds(static_cast<int>(directory.handle_), lastPart, *info)) {
            return target; // moved meanwhile
        }
    }
    (void)foundFile.close(); // what it found is known: one descriptor fewer from here on
    // Opened without O_CREAT, so that a failed run leaves no file where there was none, and
    // without O_TRUNC, so that nothing is lost before the conversion has succeeded. The
    // name is the file itself, so no link is followed.
    const int descriptor = openWithoutWaiting(static_cast<int>(directory.handle_), lastPart.c_str(),
                                              O_WRONLY | O_NOFOLLOW);
    if (descriptor < 0) return target;
    File file(descriptor);
    const std::optional<struct stat> opened = status(descriptor);
    if (!opened || !sameFile(*opened, *info)) return target;
    if (S_ISREG(info->st_mode)) {
        // `tarnwick in.voc out.voc > out.voc`, /dev/stdout, a link to /proc/self/fd/1.
        const std::optional<struct stat> out = status(STDOUT_FILENO);
        if (out && S_ISREG(out->st_mode) && sameFile(*info, *out)) return target;
        target.kind_ = Kind::Regular;
    } else if (::isatty(descriptor) != 1) {
        target.kind_ = Kind::Device;
    } else {
        return target; // a terminal
    }
    file.status_ = statusOf(*opened);
    target.file_ = std::move(file);
    target.directory_ = std::move(directory);
    target.name_ = std::move(lastPart);
    return target;
}

namespace {

#ifdef __linux__
constexpr const char *AccessAcl = "system.posix_acl_access";

bool noSuchAttribute(int error) {
    return error == ENODATA || error == ENOTSUP || error == EOPNOTSUPP;
}

// What a call that fills a buffer gives (fgetxattr, flistxattr): asked for its size first,
// then read, again while it grew meanwhile (ERANGE). False with errno set where it fails.
template <typename Read> bool readWhole(std::string &into, Read read) {
    for (;;) {
        const ssize_t size = read(nullptr, 0);
        if (size < 0) return false;
        into.resize(static_cast<std::size_t>(size));
        if (size == 0) return true;
        const ssize_t got = read(into.data(), into.size());
        if (got >= 0) {
            into.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;
    }
}

// An extended attribute's value; false with errno set where it cannot be read (ENODATA:
// the file has none).
bool readAttribute(int descriptor, const char *name, std::string &value) {
    return readWhole(value, [&](char *buffer, std::size_t size) {
        return ::fgetxattr(descriptor, name, buffer, size);
    });
}

// An access ACL in the kernel's form (a 4-byte version, then entries of a 16-bit tag, 16
// bits of permissions and a 32-bit id, all little-endian) with no rights left for the
// file's group class: the mask where there is one, otherwise the owning group's entry.
void withoutGroupClass(std::string &acl) {
    constexpr std::uint16_t GroupOwner = 0x04, Mask = 0x10;
    constexpr std::size_t Header = 4, Entry = 8;
    auto tagAt = [&](std::size_t at) {
        return static_cast<std::uint16_t>(static_cast<unsigned char>(acl[at]) |
                                          static_cast<unsigned char>(acl[at + 1]) << 8);
    };
    bool hasMask = false;
    for (std::size_t at = Header; at + Entry <= acl.size(); at += Entry)
        hasMask = hasMask || tagAt(at) == Mask;
    for (std::size_t at = Header; at + Entry <= acl.size(); at += Entry) {
        if (tagAt(at) == (hasMask ? Mask : GroupOwner)) acl[at + 2] = acl[at + 3] = '\0';
    }
}

// The old file's access ACL on the new one, or none when it had none (the directory's
// default ACL may have given it one).
bool copyAccessAcl(int old, int fresh, bool groupKept) {
    std::string acl;
    if (readAttribute(old, AccessAcl, acl)) {
        if (!groupKept) withoutGroupClass(acl);
        return ::fsetxattr(fresh, AccessAcl, acl.data(), acl.size(), 0) == 0;
    }
    if (!noSuchAttribute(errno)) return false;
    return ::fremovexattr(fresh, AccessAcl) == 0 || noSuchAttribute(errno);
}

// The old file's user attributes (user.*) on the new one.
bool copyUserAttributes(int old, int fresh) {
    std::string names;
    if (!readWhole(names, [&](char *buffer, std::size_t size) {
            return ::flistxattr(old, buffer, size);
        })) {
        return noSuchAttribute(errno);
    }
    std::string value;
    for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
        const char *name = names.c_str() + at;
        if (std::string_view(name).starts_with("user.") &&
            (!readAttribute(old, name, value) ||
             ::fsetxattr(fresh, name, value.data(), value.size(), 0) != 0)) {
            return false;
        }
    }
    return true;
}
#endif

// Gives a new file, made for its user alone, what the owner set on the old one: its group
// (and owner, which only root may set), ACL, user attributes and permissions. Where the
// group cannot be kept, the group gets no rights: the user's own group is not the one the
// old file let in. False where the system refuses any of it but the owner and group.
bool giveRightsOf(int old, const File::Status &info, int fresh) {
    const auto owner = static_cast<uid_t>(info.owner);
    const auto group = static_cast<gid_t>(info.group);
    const bool groupKept =
        ::fchown(fresh, owner, group) == 0 || ::fchown(fresh, static_cast<uid_t>(-1), group) == 0;
#ifdef __linux__
    if (!copyAccessAcl(old, fresh, groupKept) || !copyUserAttributes(old, fresh)) return false;
#else
    (void)old;
#endif
    mode_t mode = static_cast<mode_t>(info.mode) & 0777;
    if (!groupKept) mode &= ~static_cast<mode_t>(S_IRWXG);
    return ::fchmod(fresh, mode) == 0;
}

} // namespace

Result<PendingOutput> PendingOutput::beside(OutputTarget &target) {
    const int directory = static_cast<int>(target.directory_.handle_);
    const bool replaces = target.kind_ == OutputTarget::Kind::Regular;
    // The file it replaces, as it was found.
    File::Status old;
    if (replaces) {
        if (!target.file_->status_) return failed;
        old = *target.file_->status_;
    }
    std::optional<PendingOutput> pending;
    for (int attempt = 0; attempt < 100 && !pending; ++attempt) {
        std::uint64_t random = 0;
        if (::getentropy(&random, sizeof random) != 0) return failed;
        std::string name = nameBeside(target.name_, random);
        SignalsHeld held;
        // O_EXCL: never an existing file, never through a link, so that no one who may
        // write the directory (/tmp) can make the program write elsewhere. Beside a file
        // it replaces, it is its user's alone until it has that file's rights.
        const int descriptor =
            ::openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC,
                     replaces ? 0600 : 0666);
        if (descriptor < 0) {
            if (errno == EEXIST) continue;
            return failed;
        }
        undo.directory = directory;
        std::memcpy(undo.name, name.c_str(), name.size() + 1);
        undo.kind = Undo::Remove;
        Beside beside;
        beside.name = std::move(name);
        beside.output = target.name_;
        beside.replaces = replaces;
        beside.device = old.device;
        beside.inode = old.inode;
        pending.emplace(PendingOutput(File(descriptor), std::move(beside)));
    }
    if (!pending) return failed;
    if (replaces && !giveRightsOf(static_cast<int>(target.file_->handle_), old,
                                  static_cast<int>(pending->file_.handle_))) {
        return failed; // given up: the file beside goes
    }
    std::get<Beside>(pending->way_).directory = std::move(target.directory_);
    return std::move(*pending);
}

Result<PendingOutput> PendingOutput::inPlace(File &&existing) {
    // A second descriptor, so that the output can still be emptied after a close that
    // failed (what reached the file is then unknown): without it, nothing is written.
    File second(::fcntl(static_cast<int>(existing.handle_), F_DUPFD_CLOEXEC, 0));
    if (second.handle_ == File::NoHandle) return failed;
    PendingOutput pending(std::move(existing), InPlace{std::move(second)});
    SignalsHeld held;
    undo.file = static_cast<int>(pending.file_.handle_);
    undo.kind = Undo::Empty;
    return pending;
}

namespace {

// Stores a file's data (and its size) on the disk.
bool storeData(int descriptor) {
    for (;;) {
        if (::fdatasync(descriptor) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// Renames the file beside over the output: only over the file that was looked up, or, for
// a new name, never over a file someone made meanwhile.
bool renameOver(int directory, const char *pending, const char *output, bool replaces,
                std::uint64_t device, std::uint64_t inode) {
    struct stat there {};
    const bool found = ::fstatat(directory, output, &there, AT_SYMLINK_NOFOLLOW) == 0;
    if (replaces) {
        return found && sameFile(there, device, inode) &&
               ::renameat(directory, pending, directory, output) == 0;
    }
    if (found || errno != ENOENT) return false;
#ifdef RENAME_NOREPLACE
    if (::renameat2(directory, pending, directory, output, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false; // a file system without it: below
#endif
    return ::renameat(directory, pending, directory, output) == 0;
}

} // namespace

Result<> PendingOutput::putBesideInPlace(Beside &beside) {
    // A replacement is on the disk before it takes the old file's place: a power cut then
    // leaves one or the other, whole (without, a file system may keep the rename and not
    // yet the data). Beside a new name there is nothing older to lose.
    if (beside.replaces && !storeData(static_cast<int>(file_.handle_))) return failed;
    if (!file_.close()) return failed;
    // Renamed and settled at once: a handler finds the file beside or nothing to undo.
    SignalsHeld held;
    if (!renameOver(static_cast<int>(beside.directory.handle_), beside.name.c_str(),
                    beside.output.c_str(), beside.replaces, beside.device, beside.inode)) {
        return failed;
    }
    undo.kind = Undo::Nothing;
    return {};
}

Result<> PendingOutput::closeInPlace(InPlace &inPlace) {
    SignalsHeld held;
    undo.file = static_cast<int>(inPlace.second.handle_); // the one left open after the close
    if (!file_.close()) return failed;
    undo.kind = Undo::Nothing;
    return {};
}

void PendingOutput::undoNow() noexcept {
    SignalsHeld held;
    undoPendingOutput();
}

Result<std::size_t> File::read(std::span<std::byte> buffer) {
    for (;;) {
        ssize_t n = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return failed;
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
