// Files on Linux and other POSIX systems.
#include "platform/files.h"
#include "platform/posix_features.h"
#include "platform/rights.h"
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

// A device number as the program keeps it (dev_t is signed on macOS).
std::uint64_t deviceOf(const struct stat &info) {
    return static_cast<std::uint64_t>(info.st_dev);
}

bool sameFile(const struct stat &a, std::uint64_t device, std::uint64_t inode) {
    return deviceOf(a) == device && a.st_ino == inode;
}

// Opens without waiting (a FIFO would wait for its other end), then makes the descriptor
// blocking again; -1 with errno set if either fails.
int openWithoutWaiting(int directory, const char *name, int flags) {
    flags |= O_NOCTTY | O_CLOEXEC;
    int descriptor = ::openat(directory, name, flags | O_NONBLOCK);
    // Another process holds a lease on the file (a Samba oplock, an NFS delegation): the
    // kernel has asked for it back, and a blocking open waits until it is given up, as cat
    // and cp do, through any signal that does not end the program (a resize, Ctrl-Z and
    // fg). Only a regular file has leases, so this open does not wait on a FIFO.
    if (descriptor < 0 && errno == EWOULDBLOCK) {
        do {
            descriptor = ::openat(directory, name, flags);
        } while (descriptor < 0 && errno == EINTR);
    }
    if (descriptor < 0) return -1;
    const int current = ::fcntl(descriptor, F_GETFL);
    if (current < 0 || ::fcntl(descriptor, F_SETFL, current & ~O_NONBLOCK) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// A directory, open for the *at calls, looked up from `base` (AT_FDCWD or a directory);
// -1 if it cannot be.
int openDirectory(int base, const std::string &name) {
    return ::openat(base, name.c_str(), SearchOnly | O_DIRECTORY | O_CLOEXEC);
}

// What `name` in `directory` is, reached as the kernel reaches it for any other program
// (through links, but not one that another user planted in a sticky directory the system
// protects), without reading it: a file its user may write but not read is found too.
// 0, or the errno of the look-up.
int lookUp(int directory, const std::string &name, struct stat &info) {
#ifdef TARNWICK_HAS_LOOKUP_HANDLE
    const int found = ::openat(directory, name.c_str(), O_PATH | O_NOCTTY | O_CLOEXEC);
    if (found < 0) return errno;
    const int error = ::fstat(found, &info) == 0 ? 0 : errno;
    ::close(found);
    return error;
#else
    return ::fstatat(directory, name.c_str(), &info, 0) == 0 ? 0 : errno;
#endif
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

bool holds(int directory, const std::string &name, std::uint64_t device, std::uint64_t inode) {
    struct stat there {};
    return ::fstatat(directory, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           sameFile(there, device, inode);
}

// A descriptor of the helpers below, closed when the value goes.
class Descriptor {
  public:
    explicit Descriptor(int descriptor = -1) : descriptor_(descriptor) {}
    Descriptor(Descriptor &&other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    Descriptor &operator=(Descriptor &&other) noexcept {
        std::swap(descriptor_, other.descriptor_);
        return *this;
    }
    ~Descriptor() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    int get() const { return descriptor_; }
    int release() { return std::exchange(descriptor_, -1); }

  private:
    int descriptor_;
};

// The longest chain of links followed, as the kernel's own limit.
constexpr int MostLinks = 40;

// Where the file `info` describes is, when the kernel reached it from `name` in `directory`
// through links: the links read one by one, each target's directory looked up as the
// kernel looks it up, until a name that holds that very file. Needs no /proc, and so works
// the same on every system. nullopt where the chain is not that file's any more (changed
// meanwhile) or leads through something that is no link.
std::optional<std::pair<Descriptor, std::string>> whereLinksLead(int directory, std::string name,
                                                                 const struct stat &info) {
    Descriptor current;
    for (int hop = 0; hop <= MostLinks; ++hop) {
        if (holds(directory, name, info)) return std::pair{std::move(current), std::move(name)};
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlinkat(directory, name.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
        target.resize(static_cast<std::size_t>(length));
        auto [parent, last] = splitName(target);
        if (last.empty()) return std::nullopt; // a directory's name
        Descriptor next(openDirectory(target.front() == '/' ? AT_FDCWD : directory, parent));
        if (next.get() < 0) return std::nullopt;
        current = std::move(next);
        directory = current.get();
        name = std::move(last);
    }
    return std::nullopt;
}

#ifdef TARNWICK_HAS_GETPATH
// Where the system says the file it opened through the links is (F_GETPATH), for a regular
// file its user may read; taken only where that name holds that very file.
std::optional<std::pair<Descriptor, std::string>>
whereSystemFoundIt(int directory, const std::string &name, const struct stat &info) {
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    Descriptor file(
        ::openat(directory, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    char path[PATH_MAX] = {};
    if (file.get() < 0 || ::fcntl(file.get(), F_GETPATH, path) != 0) return std::nullopt;
    auto [parent, last] = splitName(path);
    Descriptor place(openDirectory(AT_FDCWD, parent));
    if (place.get() < 0 || last.empty() || !holds(place.get(), last, info)) return std::nullopt;
    return std::pair{std::move(place), std::move(last)};
}
#endif

// Where the file `info` describes is, reached from `name` in `directory` through links:
// as the system says where it has a way to, by reading the links otherwise.
std::optional<std::pair<Descriptor, std::string>>
placeOfLinked(int directory, const std::string &name, const struct stat &info) {
#ifdef TARNWICK_HAS_GETPATH
    if (auto place = whereSystemFoundIt(directory, name, info)) return place;
#endif
    return whereLinksLead(directory, name, info);
}

// Stores a file's data (and its size) on the disk, once: past the drive's cache where the
// system has a call for that and the file system takes it (F_FULLFSYNC), its data alone
// where the system can (fdatasync), or the whole file. As a signal's handler may call it.
bool storeDataOnce(int descriptor) noexcept {
#ifdef TARNWICK_HAS_FULLFSYNC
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

bool storeData(int descriptor) {
    for (;;) {
        if (storeDataOnce(descriptor)) return true;
        if (errno != EINTR) return false;
    }
}

// Stores a directory's entries on the disk, so that a name just given stays after a power
// cut. A directory its user may not read (a drop folder) cannot be opened to be stored:
// then the file named `name` in it is, which on the common journalling file systems
// stores the rename with it.
bool storeNames(int directory, const char *name) {
    Descriptor listing(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listing.get() < 0 && errno == EACCES) {
        listing = Descriptor(::openat(directory, name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (listing.get() < 0) return false;
    for (;;) {
        if (::fsync(listing.get()) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// The copy buffer of copyWhole: one, shared by the program and the handlers of signals,
// which take it only to end the program.
char copyBuffer[64 * 1024];

// Copies the whole of `from` over `to` from their first bytes and cuts `to` to that
// length: lseek, read, write and ftruncate alone, as a signal's handler may call them.
bool copyWhole(int from, int to) noexcept {
    if (::lseek(from, 0, SEEK_SET) != 0 || ::lseek(to, 0, SEEK_SET) != 0) return false;
    off_t copied = 0;
    for (;;) {
        const ssize_t got = ::read(from, copyBuffer, sizeof copyBuffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        for (ssize_t put = 0; put < got;) {
            const ssize_t n = ::write(to, copyBuffer + put, static_cast<std::size_t>(got - put));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            put += n;
        }
        copied += got;
    }
    return ::ftruncate(to, copied) == 0;
}

// What undoPendingOutput() undoes, changed only with signals held (SignalsHeld) while a
// pending output's files come into being, take the output's place or go: a handler sees
// either nothing to undo or a state that is wholly the program's. The copy's thread takes
// no signals but the faults of its own instructions, so none is handled elsewhere
// meanwhile.
struct Undo {
    enum Kind {
        Nothing,
        // The file beside goes.
        Remove,
        // The output written in place is emptied again.
        Empty,
        // The new sound is being copied into the old file: its own contents, kept in a
        // file beside, go back into it; then both files beside go.
        Restore,
        // Both files beside go: the new sound's (and, copying into the old file, the old
        // sound's copy, before it is whole or once the new sound is).
        RemoveBoth,
    };
    // A file beside, by its name in the output's directory and its identity: a name that
    // holds another file by now (put there by someone who may write the directory) is
    // left to it.
    struct Named {
        char name[NAME_MAX + 1]{};
        dev_t device = 0;
        ino_t inode = 0;
    };
    volatile sig_atomic_t kind = Nothing;
    int directory = -1; // the output's directory
    Named made;         // the new sound's file beside
    Named second;       // RemoveBoth, Restore: the other file beside
    int file = -1;      // Empty, Restore: the output itself
    int kept = -1;      // Restore: the old sound's copy, open
};
Undo undo;

// Notes a file beside just made, by its name and its identity, for the undo; signals are
// held. Where its identity cannot be had (once more after a first failure), nothing could
// remove it safely later: it goes at once, by the name just made, and false says so.
bool note(Undo::Named &into, int directory, const std::string &name, int descriptor) {
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 && ::fstat(descriptor, &info) != 0) {
        ::unlinkat(directory, name.c_str(), 0);
        return false;
    }
    std::memcpy(into.name, name.c_str(), std::min(name.size() + 1, sizeof into.name));
    into.name[NAME_MAX] = '\0';
    into.device = info.st_dev;
    into.inode = info.st_ino;
    return true;
}

// Removes a file beside if its name still holds it: fstatat and unlinkat, as a signal's
// handler may call them; once more where either fails (an interrupted call, a disk's
// passing error), so that a file beside stays only where the system keeps refusing.
void remove(const Undo::Named &file) noexcept {
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat there {};
        if (::fstatat(undo.directory, file.name, &there, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return;
            continue;
        }
        if (there.st_dev != file.device || there.st_ino != file.inode) return;
        if (::unlinkat(undo.directory, file.name, 0) == 0 || errno == ENOENT) return;
    }
}

// Removes a name, once more where that fails.
bool unlinkName(int directory, const char *name) {
    return ::unlinkat(directory, name, 0) == 0 || ::unlinkat(directory, name, 0) == 0 ||
           errno == ENOENT;
}

} // namespace

void undoPendingOutput() noexcept {
    const int savedErrno = errno;
    switch (undo.kind) {
    case Undo::Remove:
        remove(undo.made);
        break;
    case Undo::Empty:
        (void)!::ftruncate(undo.file, 0);
        break;
    case Undo::Restore:
        // Only once the old contents are back is their copy removed.
        if (!copyWhole(undo.kept, undo.file) || !storeDataOnce(undo.file)) {
            remove(undo.made);
            break;
        }
        [[fallthrough]];
    case Undo::RemoveBoth:
        remove(undo.made);
        remove(undo.second);
        break;
    default:
        break;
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
    if (descriptor < 0) return failure(Step::OpeningInput, errno);
    File file(descriptor);
    const std::optional<struct stat> info = status(descriptor);
    if (!info) return failure(Step::OpeningInput, errno);
    if (S_ISDIR(info->st_mode)) return failure(Step::OpeningInput, Fault::IsAFolder);
    if (!S_ISREG(info->st_mode)) return failure(Step::OpeningInput, Fault::NotARegularFile);
    file.status_ = statusOf(*info);
    return file;
}

OutputTarget OutputTarget::find(const std::string &name) {
    OutputTarget target;
    // Refused, and why.
    auto refused = [&target](Failed why) {
        target.refusal_ = why;
        return std::move(target);
    };
    auto [directoryName, lastPart] = splitName(name);
    if (lastPart.empty()) return refused(failure(Step::OpeningOutput, Fault::NoFileName));
    // The directory is looked up once; from here on every name is taken within it, so
    // that a directory swapped for a link meanwhile sends nothing anywhere else.
    File directory(openDirectory(AT_FDCWD, directoryName));
    if (directory.handle_ == File::NoHandle) return refused(failure(Step::OpeningFolder, errno));
    struct stat info {};
    if (const int error = lookUp(static_cast<int>(directory.handle_), lastPart, info)) {
        struct stat link {};
        if (error != ENOENT) return refused(failure(Step::OpeningOutput, error));
        if (::fstatat(static_cast<int>(directory.handle_), lastPart.c_str(), &link,
                      AT_SYMLINK_NOFOLLOW) != 0 &&
            errno == ENOENT) {
            target.kind_ = Kind::Absent;
            target.directory_ = std::move(directory);
            target.name_ = std::move(lastPart);
            return target;
        }
        return refused(failure(Step::OpeningOutput, Fault::LinkToNothing));
    }
    if (S_ISDIR(info.st_mode)) return refused(failure(Step::OpeningOutput, Fault::IsAFolder));
    if (!(S_ISREG(info.st_mode) || S_ISCHR(info.st_mode))) {
        return refused(failure(Step::OpeningOutput, Fault::NotARegularFile));
    }
    if (!holds(static_cast<int>(directory.handle_), lastPart, info)) {
        // Reached through a link: the file is taken in its own directory, by its own name.
        auto place = placeOfLinked(static_cast<int>(directory.handle_), lastPart, info);
        if (!place) return refused(failure(Step::OpeningOutput, Fault::ChangedMeanwhile));
        if (place->first.get() >= 0) directory = File(place->first.release());
        lastPart = std::move(place->second);
    }
    // Opened without O_CREAT, so that a failed run leaves no file where there was none, and
    // without O_TRUNC, so that nothing is lost before the conversion has succeeded. The
    // name is the file itself, so no link is followed. A regular file is opened for
    // reading too where the user may read it: then the new sound can be copied into it,
    // its old contents kept until the new are whole.
    const int at = static_cast<int>(directory.handle_);
    int descriptor = -1;
    if (S_ISREG(info.st_mode)) {
        descriptor = openWithoutWaiting(at, lastPart.c_str(), O_RDWR | O_NOFOLLOW);
        target.readable_ = descriptor >= 0;
        if (descriptor < 0) target.unreadable_ = errno;
    }
    if (descriptor < 0)
        descriptor = openWithoutWaiting(at, lastPart.c_str(), O_WRONLY | O_NOFOLLOW);
    if (descriptor < 0) return refused(failure(Step::OpeningOutput, errno));
    File file(descriptor);
    const std::optional<struct stat> opened = status(descriptor);
    if (!opened || !sameFile(*opened, info)) {
        return refused(failure(Step::OpeningOutput, Fault::ChangedMeanwhile));
    }
    if (S_ISREG(info.st_mode)) {
        // `tarnwick in.voc out.voc > out.voc`, /dev/stdout, a link to /proc/self/fd/1.
        const std::optional<struct stat> out = status(STDOUT_FILENO);
        if (out && S_ISREG(out->st_mode) && sameFile(info, *out)) {
            return refused(failure(Step::OpeningOutput, Fault::StandardOutputsFile));
        }
        target.kind_ = Kind::Regular;
    } else if (::isatty(descriptor) != 1) {
        target.kind_ = Kind::Device;
    } else {
        return refused(failure(Step::OpeningOutput, Fault::Terminal));
    }
    file.status_ = statusOf(*opened);
    target.file_ = std::move(file);
    target.directory_ = std::move(directory);
    target.name_ = std::move(lastPart);
    return target;
}

namespace {

// Whether a file is mounted over its name (a bind mount), which no rename can replace: it
// is on another mount than its directory.
bool mountedOver(int directory, int file, std::uint64_t device) {
    const std::optional<struct stat> folder = status(directory);
    if (!folder || deviceOf(*folder) != device) return true;
#ifdef TARNWICK_HAS_STATX_MOUNT_ID
    struct statx here {
    }, there{};
    if (::statx(directory, "", AT_EMPTY_PATH, STATX_MNT_ID, &here) == 0 &&
        ::statx(file, "", AT_EMPTY_PATH, STATX_MNT_ID, &there) == 0 &&
        (here.stx_mask & there.stx_mask & STATX_MNT_ID) != 0) {
        return here.stx_mnt_id != there.stx_mnt_id;
    }
#else
    (void)file;
#endif
    return false;
}

// Whether renaming a file over the old one could not leave the output as the old file was,
// as far as the system can tell before anything is made: the old file belongs to someone
// else (only root may give a file another owner), a sticky directory lets only a file's or
// the directory's owner replace it, a file mounted over the name cannot be renamed over,
// and a FUSE mount's files may carry what the system does not show.
bool renameCannotKeep(int directory, int old, const File::Status &info) {
    const uid_t user = ::geteuid();
    const std::optional<struct stat> folder = status(directory);
    if (!folder) return true;
    const bool root = user == 0;
    return (!root && info.owner != user) ||
           ((folder->st_mode & S_ISVTX) && !root && folder->st_uid != user && info.owner != user) ||
           mountedOver(directory, old, info.device) || onFuse(old);
}

// A new file in the directory, exclusively under a fresh name beside `output`, open for
// reading and writing; the name set in `into` and, with signals held, in the undo as
// `slot`. -1 where none can be made.
int makeBeside(int directory, const std::string &output, mode_t mode, std::string &into,
               Undo::Named &slot, Undo::Kind kind) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint64_t random = 0;
        if (::getentropy(&random, sizeof random) != 0) return -1;
        std::string name = PendingOutput::nameBeside(output, random);
        SignalsHeld held;
        // O_EXCL: never an existing file, never through a link, so that no one who may
        // write the directory (/tmp) can make the program write elsewhere.
        const int descriptor = ::openat(directory, name.c_str(),
                                        O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
        if (descriptor < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        if (!note(slot, directory, name, descriptor)) {
            ::close(descriptor);
            return -1;
        }
        undo.directory = directory;
        undo.kind = kind;
        into = std::move(name);
        return descriptor;
    }
    return -1;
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
    const int oldFile = replaces ? static_cast<int>(target.file_->handle_) : -1;
    bool intoOld = replaces && renameCannotKeep(directory, oldFile, old);
    // Copied into, the old file must be read first: without that, nothing is made.
    const Failed unreadable{Step::OpeningOutput, target.unreadable_, Fault::OldFileNotReadable};
    if (intoOld && !target.readable_) return unreadable;
    std::string name;
    // Beside a file it replaces, it is its user's alone until it shows that file's rights.
    const int descriptor =
        makeBeside(directory, target.name_, replaces ? 0600 : 0666, name, undo.made, Undo::Remove);
    if (descriptor < 0) return failure(Step::MakingFileBeside, errno);
    Beside beside;
    beside.name = std::move(name);
    beside.output = target.name_;
    beside.replaces = replaces;
    beside.device = old.device;
    beside.inode = old.inode;
    const std::optional<struct stat> own = status(descriptor);
    PendingOutput pending(File(descriptor), std::move(beside));
    if (!own) return failure(Step::MakingFileBeside, errno); // given up: the file beside goes
    Beside &made = std::get<Beside>(pending.way_);
    made.ownDevice = static_cast<std::uint64_t>(own->st_dev);
    made.ownInode = static_cast<std::uint64_t>(own->st_ino);
    if (replaces && !intoOld && !giveRightsOf(oldFile, descriptor)) {
        // What the new file cannot show, the old one keeps if the new sound goes into it.
        if (!target.readable_) return unreadable;
        intoOld = true;
    }
    made.intoOld = intoOld;
    if (replaces && target.readable_) made.oldFile = std::move(*target.file_);
    made.directory = std::move(target.directory_);
    return pending;
}

Result<PendingOutput> PendingOutput::inPlace(File &&existing) {
    // A second descriptor, so that the output can still be emptied after a close that
    // failed (what reached the file is then unknown): without it, nothing is written.
    File second(::fcntl(static_cast<int>(existing.handle_), F_DUPFD_CLOEXEC, 0));
    if (second.handle_ == File::NoHandle) return failure(Step::OpeningOutput, errno);
    PendingOutput pending(std::move(existing), InPlace{std::move(second)});
    SignalsHeld held;
    undo.file = static_cast<int>(pending.file_.handle_);
    undo.kind = Undo::Empty;
    return pending;
}

namespace {

// Errors of a call the file system does not have (renameat2's flags on FUSE, links on
// exFAT), after which another way may do.
bool notHere(int error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP ||
           error == EPERM || error == EMLINK || error == EXDEV;
}

// The two names of a directory exchanged in one step, where the system has a call for it
// (renameat2's RENAME_EXCHANGE, renameatx_np's RENAME_SWAP); -1 with errno ENOSYS where
// it has none.
int exchangeNames(int directory, const char *first, const char *second) {
#if defined(TARNWICK_HAS_RENAMEAT2)
    return ::renameat2(directory, first, directory, second, RENAME_EXCHANGE);
#elif defined(TARNWICK_HAS_RENAMEATX_NP)
    return ::renameatx_np(directory, first, directory, second, RENAME_SWAP);
#else
    (void)directory;
    (void)first;
    (void)second;
    errno = ENOSYS;
    return -1;
#endif
}

// A new name given to the file beside, never over a file that appeared there meanwhile:
// the system's rename that never replaces (renameat2's RENAME_NOREPLACE, renameatx_np's
// RENAME_EXCL), or where it or the file system lacks one a hard link and the removal of
// the name beside (a link fails on an existing name). False where neither is there (errno
// ENOTSUP), or where the name is taken. Signals are held.
bool nameWithoutReplacing(int directory, const char *pending, const char *output) {
#if defined(TARNWICK_HAS_RENAMEAT2) || defined(TARNWICK_HAS_RENAMEATX_NP)
#if defined(TARNWICK_HAS_RENAMEAT2)
    const int renamed = ::renameat2(directory, pending, directory, output, RENAME_NOREPLACE);
#else
    const int renamed = ::renameatx_np(directory, pending, directory, output, RENAME_EXCL);
#endif
    if (renamed == 0) return true;
    if (!notHere(errno) || errno == EPERM || errno == EXDEV) return false;
#endif
    if (::linkat(directory, pending, directory, output, 0) != 0) {
        if (notHere(errno)) errno = ENOTSUP;
        return false;
    }
    // The pending name goes; the file has the output's name now. Where it cannot, the
    // output's name goes again, and the run fails with the output as it was.
    if (unlinkName(directory, pending)) return true;
    const int error = errno;
    (void)unlinkName(directory, output);
    errno = error;
    return false;
}

} // namespace

namespace {

// How a rename over the old file went.
enum class Renamed { Placed, Failed, Refused };

// Renames the file beside over the old one, only over the file that was looked up, and
// checks that the output's name holds the file beside afterwards. Where the file system can
// exchange the two, the old file goes only once that is known, and anything else is
// exchanged back. Refused: the system will not rename over that name (a file mounted over
// it). Why it failed goes into `why`. Signals are held.
Renamed renameOverOld(int directory, const char *pending, const char *output,
                      const PendingOutput::Placed &files, Failed &why) {
    auto isOurs = [&](const char *name) {
        return holds(directory, name, files.ownDevice, files.ownInode);
    };
    const Failed another = failure(Step::Replacing, Fault::AnotherFileThere);
    auto failedWith = [&why](Failed cause) {
        why = cause;
        return Renamed::Failed;
    };
    if (!holds(directory, output, files.oldDevice, files.oldInode)) return failedWith(another);
    auto refused = [] { return errno == EBUSY || errno == EPERM || errno == EACCES; };
    if (exchangeNames(directory, pending, output) == 0) {
        if (!isOurs(output) || !holds(directory, pending, files.oldDevice, files.oldInode)) {
            (void)exchangeNames(directory, pending, output);
            return failedWith(another);
        }
        // The old file goes; where it cannot, it is exchanged back.
        if (unlinkName(directory, pending)) return Renamed::Placed;
        const Failed cause = failure(Step::Replacing, errno);
        (void)exchangeNames(directory, pending, output);
        return failedWith(cause);
    }
    why = failure(Step::Replacing, errno);
    if (refused()) return Renamed::Refused;
    if (!notHere(errno) || errno == EXDEV) return Renamed::Failed;
    if (::renameat(directory, pending, directory, output) != 0) {
        why = failure(Step::Replacing, errno);
        return refused() ? Renamed::Refused : Renamed::Failed;
    }
    return isOurs(output) ? Renamed::Placed : failedWith(another);
}

} // namespace

Result<> PendingOutput::putBesideInPlace(Beside &beside) {
    const int directory = static_cast<int>(beside.directory.handle_);
    // The new sound is on the disk before it takes the output's place: a power cut then
    // leaves the old file or the new one, whole (without, a file system may keep the name
    // and not yet the data).
    if (!storeData(static_cast<int>(file_.handle_))) return failure(Step::Storing, errno);
    if (beside.intoOld) return copyIntoOld(beside);
    const char *pending = beside.name.c_str();
    const char *output = beside.output.c_str();
    const Placed files{beside.device, beside.inode, beside.ownDevice, beside.ownInode};
    const Failed another = failure(Step::Replacing, Fault::AnotherFileThere);
    Renamed renamed = Renamed::Failed;
    Failed why = another;
    {
        // Put in place and settled at once: a handler finds the file beside or nothing
        // to undo.
        SignalsHeld held;
        // The file beside is this run's, or another was put under its name.
        if (!holds(directory, pending, files.ownDevice, files.ownInode)) return another;
        if (!beside.replaces) {
            // Never over a file made meanwhile, and never reported placed when the name
            // holds another file.
            if (nameWithoutReplacing(directory, pending, output)) {
                undo.kind = Undo::Nothing;
                renamed = holds(directory, output, files.ownDevice, files.ownInode)
                              ? Renamed::Placed
                              : Renamed::Failed;
            } else if (errno == ENOTSUP) {
                renamed = Renamed::Refused;
            } else {
                why = failure(Step::Replacing, errno);
            }
        } else {
            renamed = renameOverOld(directory, pending, output, files, why);
            if (renamed == Renamed::Placed) undo.kind = Undo::Nothing;
        }
    }
    if (renamed == Renamed::Refused) {
        if (!beside.replaces) return copyToNewName(beside);
        if (beside.oldFile) return copyIntoOld(beside);
    }
    if (renamed != Renamed::Placed) return why;
    // Nothing was written through it since it was stored; a failing close now is no
    // lost data.
    (void)file_.close();
    if (!storeNames(directory, output)) return failure(Step::Storing, errno);
    return {};
}

Result<> PendingOutput::copyToNewName(Beside &beside) {
    // No way to give the name without replacing what may be there: a file made under it,
    // exclusively, and the new sound copied into it.
    const int directory = static_cast<int>(beside.directory.handle_);
    const int fresh = static_cast<int>(file_.handle_);
    if (!holds(directory, beside.name, beside.ownDevice, beside.ownInode)) {
        return failure(Step::Replacing, Fault::AnotherFileThere);
    }
    Descriptor output;
    {
        SignalsHeld held;
        output = Descriptor(::openat(directory, beside.output.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666));
        if (output.get() < 0) return failure(Step::Replacing, errno);
        if (!note(undo.second, directory, beside.output, output.get())) {
            return failure(Step::Replacing, errno);
        }
        undo.kind = Undo::RemoveBoth;
    }
    if (!copyWhole(fresh, output.get()) || !storeData(output.get()) ||
        ::close(output.release()) != 0) {
        return failure(Step::Replacing, errno); // given up: both go
    }
    {
        SignalsHeld held;
        remove(undo.made);
        undo.kind = Undo::Nothing;
    }
    if (!storeNames(directory, beside.output.c_str())) return failure(Step::Storing, errno);
    return {};
}

Result<> PendingOutput::copyIntoOld(Beside &beside) {
    // The old file keeps everything it has (its owner, its rights, what the system shows
    // of it and what it does not, its other names): the new sound goes into it. Its old
    // contents are kept in a file beside until the new ones are whole and stored, so that
    // a failure or a signal puts them back, and a kill or a power cut leaves them there.
    const int directory = static_cast<int>(beside.directory.handle_);
    const int fresh = static_cast<int>(file_.handle_);
    const int old = static_cast<int>(beside.oldFile->handle_);
    if (!holds(directory, beside.output, beside.device, beside.inode)) {
        return failure(Step::Replacing, Fault::AnotherFileThere);
    }
    std::string keptName;
    Descriptor kept(
        makeBeside(directory, beside.output, 0600, keptName, undo.second, Undo::RemoveBoth));
    if (kept.get() < 0) return failure(Step::MakingFileBeside, errno);
    if (!copyWhole(old, kept.get()) || !storeData(kept.get())) {
        return failure(Step::MakingFileBeside, errno);
    }
    {
        SignalsHeld held;
        undo.file = old;
        undo.kept = kept.get();
        undo.kind = Undo::Restore;
    }
    if (!copyWhole(fresh, old) || !storeData(old)) {
        const Failed why = failure(Step::Replacing, errno);
        undoNow(); // the old contents back, then both files beside go
        return why;
    }
    {
        SignalsHeld held;
        undo.kind = Undo::RemoveBoth;
        undoPendingOutput();
    }
    return {};
}

Result<> PendingOutput::closeInPlace(InPlace &inPlace) {
    SignalsHeld held;
    undo.file = static_cast<int>(inPlace.second.handle_); // the one left open after the close
    if (!file_.close()) return failure(Step::Storing, errno);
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
        if (errno != EINTR) return failure(Step::ReadingInput, errno);
    }
}

std::size_t File::write(std::span<const std::byte> bytes) {
    int error = 0;
    const std::size_t written =
        writeToDescriptor(static_cast<int>(handle_), bytes.data(), bytes.size(), -1, &error);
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
