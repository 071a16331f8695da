// Linux's own ways: what a file carries beyond its owner, group and permissions (its access
// ACL, its user attributes and the inode flags its owner may set), how a FUSE disk and a
// bind mount show, the signals that end a program here, and the calls of its own the files
// code takes (O_PATH, renameat2, statx).
#include "platform/posix/system.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <stdio.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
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

// The old file's access ACL on the new one, or none where it had none (the directory's
// default ACL may have given the new one an ACL). Refusals are judged afterwards.
void copyAccessAcl(int old, int fresh) {
    std::string acl;
    bool present = false;
    if (!readAttribute(old, AccessAcl, acl, present)) return;
    if (present) {
        (void)::fsetxattr(fresh, AccessAcl, acl.data(), acl.size(), 0);
    } else {
        (void)::fremovexattr(fresh, AccessAcl);
    }
}

// Whether both files have the same access ACL, or neither has one.
bool sameAccessAcl(int old, int fresh) {
    std::string a, b;
    bool inOld = false, inFresh = false;
    return readAttribute(old, AccessAcl, a, inOld) && readAttribute(fresh, AccessAcl, b, inFresh) &&
           inOld == inFresh && a == b;
}

// The user attributes (user.*) of a file, names and values in order; false where they
// cannot be read.
bool userAttributes(int descriptor, std::string &all) {
    std::string names;
    if (!readWhole(names, [&](char *buffer, std::size_t size) {
            return ::flistxattr(descriptor, buffer, size);
        })) {
        all.clear();
        return noSuchAttribute(errno);
    }
    all.clear();
    std::string value;
    for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
        const char *name = names.c_str() + at;
        if (!std::string_view(name).starts_with("user.")) continue;
        bool present = false;
        if (!readAttribute(descriptor, name, value, present)) return false;
        if (present) all += std::string(name) + '=' + value + '\0';
    }
    return true;
}

void copyUserAttributes(int old, int fresh) {
    std::string names;
    if (!readWhole(names, [&](char *buffer, std::size_t size) {
            return ::flistxattr(old, buffer, size);
        })) {
        return;
    }
    std::string value;
    for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
        const char *name = names.c_str() + at;
        bool present = false;
        if (std::string_view(name).starts_with("user.") &&
            readAttribute(old, name, value, present) && present) {
            (void)::fsetxattr(fresh, name, value.data(), value.size(), 0);
        }
    }
}

bool sameUserAttributes(int old, int fresh) {
    std::string a, b;
    return userAttributes(old, a) && userAttributes(fresh, b) && a == b;
}

// The inode flags a file's owner may set and that change nothing but how the system treats
// the file: no-dump, no-atime, synchronous writes, compression or none, no copy on write.
// (Immutable and append-only files cannot be opened for writing at all.) Others a file may
// have are compared, so that one the new file cannot be given keeps the old file in place.
constexpr long KeptFlags =
    FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL | FS_COMPR_FL | FS_NOCOMP_FL | FS_NOCOW_FL;
constexpr long ComparedFlags =
    KeptFlags | FS_SECRM_FL | FS_UNRM_FL | FS_NOTAIL_FL | FS_JOURNAL_DATA_FL | FS_PROJINHERIT_FL;

// A file's inode flags; 0 where the file system keeps none.
long flagsOf(int descriptor) {
    long flags = 0;
    return ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0 ? flags : 0;
}

void copyFlags(int old, int fresh) {
    const long wanted = flagsOf(old) & ComparedFlags;
    const long has = flagsOf(fresh);
    if ((has & ComparedFlags) == wanted) return;
    long flags = (has & ~KeptFlags) | (wanted & KeptFlags);
    (void)::ioctl(fresh, FS_IOC_SETFLAGS, &flags);
}

bool sameFlags(int old, int fresh) {
    return (flagsOf(old) & ComparedFlags) == (flagsOf(fresh) & ComparedFlags);
}

} // namespace

namespace system {

void copyBeforeMode(int old, int fresh) {
    copyUserAttributes(old, fresh);
    copyFlags(old, fresh);
}

void copyAfterMode(int old, int fresh) {
    copyAccessAcl(old, fresh);
}

bool sameAsOld(int old, int fresh) {
    return sameAccessAcl(old, fresh) && sameUserAttributes(old, fresh) && sameFlags(old, fresh);
}

void removeAccessList(int fresh) {
    (void)::fremovexattr(fresh, AccessAcl);
}

bool onFuse(int descriptor) {
    struct statfs info {};
    return ::fstatfs(descriptor, &info) == 0 && info.f_type == FUSE_SUPER_MAGIC;
}

bool onAnotherMount(int directory, int file) {
#ifdef STATX_MNT_ID
    struct statx here {
    }, there{};
    return ::statx(directory, "", AT_EMPTY_PATH, STATX_MNT_ID, &here) == 0 &&
           ::statx(file, "", AT_EMPTY_PATH, STATX_MNT_ID, &there) == 0 &&
           (here.stx_mask & there.stx_mask & STATX_MNT_ID) != 0 &&
           here.stx_mnt_id != there.stx_mnt_id;
#else
    (void)directory;
    (void)file;
    return false; // headers older than Linux 5.8's
#endif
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

int exchangeNames(int directory, const char *first, const char *second) {
    return ::renameat2(directory, first, directory, second, RENAME_EXCHANGE);
}

int renameWithoutReplacing(int directory, const char *from, const char *to) {
    return ::renameat2(directory, from, directory, to, RENAME_NOREPLACE);
}

} // namespace system

} // namespace tarnwick::platform::posix
