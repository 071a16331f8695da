// What the owner set on a file, carried to a new one, on Linux and other POSIX systems.
#include "platform/rights.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#endif

namespace tarnwick::platform {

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
#endif

// What `fresh` shows of its owner, group and permissions, against the old file.
bool sameOwnerGroupAndMode(int old, int fresh) {
    struct stat a {
    }, b{};
    return ::fstat(old, &a) == 0 && ::fstat(fresh, &b) == 0 && a.st_uid == b.st_uid &&
           a.st_gid == b.st_gid && (a.st_mode & 07777) == (b.st_mode & 07777);
}

// Back to its user's alone: no group or other rights, no ACL beyond them.
void makePrivate(int fresh) {
#ifdef __linux__
    (void)::fremovexattr(fresh, AccessAcl);
#endif
    (void)::fchmod(fresh, 0600);
}

} // namespace

bool giveRightsOf(int old, int fresh) {
    struct stat info {};
    if (::fstat(old, &info) != 0) return false;
    // The owner only root may set; the group any member of it. Either may be refused, or
    // be what the file system shows anyway: the result says.
    if (::fchown(fresh, info.st_uid, info.st_gid) != 0) {
        (void)!::fchown(fresh, static_cast<uid_t>(-1), info.st_gid);
    }
#ifdef __linux__
    copyUserAttributes(old, fresh);
    copyFlags(old, fresh);
#endif
    // After the owner and group, whose change clears the set-id bits; then the ACL, whose
    // mask is the group's permissions of the mode.
    (void)::fchmod(fresh, info.st_mode & 07777);
#ifdef __linux__
    copyAccessAcl(old, fresh);
    const bool same = sameOwnerGroupAndMode(old, fresh) && sameAccessAcl(old, fresh) &&
                      sameUserAttributes(old, fresh) && sameFlags(old, fresh);
#else
    const bool same = sameOwnerGroupAndMode(old, fresh);
#endif
    if (!same) makePrivate(fresh);
    return same;
}

bool onFuse(int descriptor) {
#ifdef __linux__
    struct statfs info {};
    return ::fstatfs(descriptor, &info) == 0 && info.f_type == FUSE_SUPER_MAGIC;
#else
    (void)descriptor;
    return false;
#endif
}

} // namespace tarnwick::platform
