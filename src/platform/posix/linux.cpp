// Linux's own ways: what a file carries beyond its owner, group and permissions (its access
// ACL, its user attributes and the inode flags its owner may set), how a FUSE disk and a
// bind mount show, the signals that end a program here, and the calls of its own the files
// code takes (O_PATH, renameat2, statx).
#include "platform/posix/system.h"

#include "platform/posix/interrupted.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <optional>
#include <stdio.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tarnwick::platform::posix {

namespace {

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

// An extended attribute's value: nullopt-like "" with `present` false where the file has
// none (or the file system keeps none); false where it cannot be read.
bool readAttribute(int descriptor, const char *name, std::string &value, bool &present) {
    present = readWhole(value, [&](char *buffer, std::size_t size) {
        return ::fgetxattr(descriptor, name, buffer, size);
    });
    return present || noSuchAttribute(errno);
}

// The user attributes (user.*) of a file, names and values in order; false where they
// cannot be read.
bool userAttributes(int descriptor, std::string &all) {
    all.clear();
    std::string names;
    if (!readWhole(names, [&](char *buffer, std::size_t size) {
            return ::flistxattr(descriptor, buffer, size);
        })) {
        return noSuchAttribute(errno);
    }
    std::string value;
    for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
        const char *name = names.c_str() + at;
        if (!std::string_view(name).starts_with("user.")) continue;
        bool present = false;
        if (!readAttribute(descriptor, name, value, present)) return false;
        // The value's length first: a value may hold any byte.
        if (present) all += std::string(name) + '\0' + std::to_string(value.size()) + '\0' + value;
    }
    return true;
}

// Sets each attribute of a list as userAttributes gives it.
void setAttributes(int fresh, const std::string &all) {
    for (std::size_t at = 0; at < all.size();) {
        const std::string name(all.c_str() + at);
        at += name.size() + 1;
        const std::string length(all.c_str() + at);
        at += length.size() + 1;
        const std::size_t size = std::min<std::size_t>(std::stoull(length), all.size() - at);
        (void)::fsetxattr(fresh, name.c_str(), all.data() + at, size, 0);
        at += size;
    }
}

// The inode flags a file's owner may set and that change nothing but how the system treats
// the file: no-dump, no-atime, synchronous writes, compression or none, no copy on write.
// (Immutable and append-only files cannot be opened for writing at all.) Others a file may
// have are compared, so that one the new file cannot be given keeps the old file in place.
// The kernel reads and writes them as an int, whatever the ioctl's name says: a long would
// take them in its first half, which on a big-endian processor is the high one.
constexpr int KeptFlags =
    FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL | FS_COMPR_FL | FS_NOCOMP_FL | FS_NOCOW_FL;
constexpr int ComparedFlags =
    KeptFlags | FS_SECRM_FL | FS_UNRM_FL | FS_NOTAIL_FL | FS_JOURNAL_DATA_FL | FS_PROJINHERIT_FL;

// A file's inode flags: 0 where the file system keeps none; nullopt where they could not be
// read (a disk's error), so that nothing is judged on flags unknown.
std::optional<int> flagsOf(int descriptor) {
    int flags = 0;
    if (::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0) return flags;
    if (errno == ENOTTY || errno == ENOTSUP || errno == EOPNOTSUPP || errno == EINVAL) return 0;
    return std::nullopt;
}

} // namespace

namespace system {

Extras extrasOf(int old) {
    Extras extras;
    bool hasAcl = false;
    const std::optional<int> flags = flagsOf(old);
    extras.known = flags && userAttributes(old, extras.attributes) &&
                   readAttribute(old, AccessAcl, extras.accessList, hasAcl);
    extras.flags = flags.value_or(0);
    return extras;
}

bool giveExtras(int, const Extras &extras, int fresh, mode_t mode) {
    if (!extras.known) {
        (void)::fchmod(fresh, mode);
        return false;
    }
    // A new file has no user attributes of its own: it gets the old one's, if any.
    setAttributes(fresh, extras.attributes);
    std::optional<int> flags = flagsOf(fresh);
    const int wanted = static_cast<int>(extras.flags);
    if (flags && (*flags & ComparedFlags) != (wanted & ComparedFlags)) {
        int merged = (*flags & ~KeptFlags) | (wanted & KeptFlags);
        (void)::ioctl(fresh, FS_IOC_SETFLAGS, &merged);
        flags = flagsOf(fresh);
    }
    (void)::fchmod(fresh, mode);
    // The directory's default ACL may have given the new file one the old file lacks.
    std::string acl;
    bool hasAcl = false;
    if (!extras.accessList.empty()) {
        (void)::fsetxattr(fresh, AccessAcl, extras.accessList.data(), extras.accessList.size(), 0);
    }
    if (!readAttribute(fresh, AccessAcl, acl, hasAcl)) return false;
    if (extras.accessList.empty() && hasAcl) {
        if (::fremovexattr(fresh, AccessAcl) != 0) return false;
        acl.clear();
    }
    std::string attributes;
    return flags && (*flags & ComparedFlags) == (wanted & ComparedFlags) &&
           acl == extras.accessList && userAttributes(fresh, attributes) &&
           attributes == extras.attributes;
}

bool forEachName(int listing, const std::function<void(std::string_view)> &each) {
    // Each entry: its inode (8 bytes), offset (8), length (2), type (1), then its name.
    constexpr std::size_t NameAt = 19;
    alignas(8) char entries[32768];
    bool read = true;
    for (int interrupted = 0;;) {
        const ssize_t got = ::getdents64(listing, entries, sizeof entries);
        if (got < 0 && errno == EINTR && ++interrupted < InterruptedRetries) continue;
        if (got <= 0) {
            read = got == 0;
            break;
        }
        interrupted = 0;
        for (ssize_t at = 0; at < got;) {
            std::uint16_t length = 0;
            std::memcpy(&length, entries + at + 16, sizeof length);
            if (length == 0) break;
            each(std::string_view(entries + at + NameAt));
            at += length;
        }
    }
    ::close(listing);
    return read;
}

int copyWithin(int from, int to) {
    loff_t read = 0, written = 0;
    for (int interrupted = 0;;) {
        const ssize_t got = ::copy_file_range(from, &read, to, &written, std::size_t{1} << 30, 0);
        if (got > 0) {
            interrupted = 0;
            continue;
        }
        if (got == 0) break;
        if (errno == EINTR && ++interrupted < InterruptedRetries) continue;
        // A file system, or a pair of them, that has no such copy: the caller's own does.
        const bool notHere = errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                             errno == EOPNOTSUPP || errno == ENOTSUP || errno == EBADF;
        if (written == 0 && notHere) return ENOSYS;
        return errno;
    }
    return ::ftruncate(to, written) == 0 ? 0 : errno;
}

void startWriteBack(int file) {
    // What it does not start (an error, a file system without it), the flush does.
    (void)::sync_file_range(file, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void removeAccessList(int fresh) {
    (void)::fremovexattr(fresh, AccessAcl);
}

void letUserRead(int file, unsigned user, mode_t mode) {
    // The access list as the kernel takes it in its attribute: a version, then each entry's
    // tag, permissions and id, little-endian, ordered by tag, the mask covering the named
    // user and the owning group.
    enum Tag : std::uint16_t {
        UserObject = 1,
        NamedUser = 2,
        GroupObject = 4,
        Mask = 16,
        Other = 32
    };
    constexpr std::uint32_t NoId = 0xFFFFFFFF;
    const unsigned group = (mode >> 3) & 7;
    const struct {
        std::uint16_t tag, permissions;
        std::uint32_t id;
    } entries[] = {{UserObject, static_cast<std::uint16_t>((mode >> 6) & 7), NoId},
                   {NamedUser, 4, user},
                   {GroupObject, static_cast<std::uint16_t>(group), NoId},
                   {Mask, static_cast<std::uint16_t>(group | 4), NoId},
                   {Other, static_cast<std::uint16_t>(mode & 7), NoId}};
    std::string acl;
    auto put = [&acl](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            acl += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(2, 4);
    for (const auto &entry : entries) {
        put(entry.tag, 2);
        put(entry.permissions, 2);
        put(entry.id, 4);
    }
    (void)::fsetxattr(file, AccessAcl, acl.data(), acl.size(), 0);
}

bool onFuse(int descriptor) {
    struct statfs info {};
    return ::fstatfs(descriptor, &info) == 0 && info.f_type == FUSE_SUPER_MAGIC;
}

bool onAnotherMount(int directory, int file, std::uint64_t device) {
#ifdef STATX_MNT_ID
    struct statx here {
    }, there{};
    if (::statx(directory, "", AT_EMPTY_PATH, STATX_MNT_ID, &here) == 0) {
        if (makedev(here.stx_dev_major, here.stx_dev_minor) != device) return true;
        return ::statx(file, "", AT_EMPTY_PATH, STATX_MNT_ID, &there) == 0 &&
               (here.stx_mask & there.stx_mask & STATX_MNT_ID) != 0 &&
               here.stx_mnt_id != there.stx_mnt_id;
    }
#endif
    // Headers older than Linux 5.8's, or a kernel without statx: the devices alone.
    (void)file;
    struct stat folder {};
    return ::fstat(directory, &folder) != 0 || static_cast<std::uint64_t>(folder.st_dev) != device;
}

namespace {
// SIGPOLL is SIGIO here, and its default ends the program, as POSIX has it. Not every
// processor has SIGSTKFLT (MIPS and SPARC have none) or SIGEMT (only those two have it).
constexpr int OwnEndingSignals[] = {
    SIGPOLL,
    SIGPWR,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};
} // namespace

std::span<const int> ownEndingSignals() {
    return OwnEndingSignals;
}

// A directory's handle that reads nothing.
const int OwnSearchOnly = O_PATH;

int lookUpByHandle(int directory, const char *name, struct stat &info) {
    const int found = ::openat(directory, name, O_PATH | O_NOCTTY | O_CLOEXEC);
    if (found < 0) return errno;
    const int error = ::fstat(found, &info) == 0 ? 0 : errno;
    ::close(found);
    return error;
}

// The links are read one by one instead (look_up.cpp): no /proc is needed.
std::optional<std::string> pathOf(int, const char *) {
    return std::nullopt;
}

bool randomNumber(std::uint64_t &into) {
    // getrandom itself, not the C library's getentropy, which retries an interrupted call
    // for as long as it is interrupted.
    for (int tries = 0; tries < InterruptedRetries; ++tries) {
        const ssize_t got = ::getrandom(&into, sizeof into, 0);
        if (got == static_cast<ssize_t>(sizeof into)) return true;
        if (got >= 0) errno = EAGAIN;
        if (errno != EINTR) return false;
    }
    return false;
}

int exchangeNames(int directory, const char *first, const char *second) {
    return ::renameat2(directory, first, directory, second, RENAME_EXCHANGE);
}

int renameWithoutReplacing(int directory, const char *from, const char *to) {
    return ::renameat2(directory, from, directory, to, RENAME_NOREPLACE);
}

} // namespace system

} // namespace tarnwick::platform::posix
