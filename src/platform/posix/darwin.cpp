// macOS's own ways: what a file carries beyond its owner, group and permissions (its access
// list, its extended attributes: Finder's information, a resource fork, quarantine; and the
// flags its owner may set that say how to treat it: no-dump, hidden), how a FUSE mount
// (macFUSE) shows, the signals that end a program here, and the calls of its own the files
// code takes (F_GETPATH, renameatx_np).
#include "platform/posix/system.h"

#include "platform/posix/read_directory.h"

#include <cerrno>
#include <climits>
#include <copyfile.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <string>
#include <sys/acl.h>
#include <sys/mount.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
// Apple's SDK has it. The headers of the cross build here do not, though the system
// library has the calls: they are declared as getxattr(2) gives them, so that the program
// built there is the one Apple's clang builds.
#if __has_include(<sys/xattr.h>)
#include <sys/xattr.h>
#else
extern "C" {
ssize_t flistxattr(int fd, char *namebuff, size_t size, int options);
ssize_t fgetxattr(int fd, const char *name, void *value, size_t size, u_int32_t position,
                  int options);
}
#endif

namespace tarnwick::platform::posix {

namespace {

// The owner's flags carried over: those that change nothing but how the file is treated.
// (An immutable or append-only file cannot be opened for writing at all.)
constexpr unsigned KeptFlags = UF_NODUMP | UF_HIDDEN;

unsigned flagsOf(int descriptor) {
    struct stat info {};
    return ::fstat(descriptor, &info) == 0 ? info.st_flags : 0;
}

// A file's extended attributes, names and values in order; false where they cannot be
// read.
bool attributes(int descriptor, std::string &all) {
    all.clear();
    std::string names;
    for (;;) {
        const ssize_t size = ::flistxattr(descriptor, nullptr, 0, 0);
        if (size < 0) return errno == ENOTSUP;
        names.resize(static_cast<std::size_t>(size));
        if (size == 0) break;
        const ssize_t got = ::flistxattr(descriptor, names.data(), names.size(), 0);
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE) return false;
    }
    std::string value;
    for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
        const char *name = names.c_str() + at;
        const ssize_t size = ::fgetxattr(descriptor, name, nullptr, 0, 0, 0);
        if (size < 0) return false;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::fgetxattr(descriptor, name, value.data(), value.size(), 0, 0);
        if (got < 0) return false;
        value.resize(static_cast<std::size_t>(got));
        all += std::string(name) + '=' + value + '\0';
    }
    return true;
}

// A file's access list as text; empty where it has none.
std::string accessList(int descriptor) {
    acl_t list = ::acl_get_fd_np(descriptor, ACL_TYPE_EXTENDED);
    if (list == nullptr) return {};
    char *text = ::acl_to_text(list, nullptr);
    std::string result = text != nullptr ? text : "";
    ::acl_free(text);
    ::acl_free(list);
    return result;
}

} // namespace

namespace system {

Extras extrasOf(int old) {
    Extras extras;
    extras.known = attributes(old, extras.attributes);
    extras.accessList = accessList(old);
    extras.flags = flagsOf(old) & KeptFlags;
    return extras;
}

bool giveExtras(int old, const Extras &extras, int fresh, mode_t mode) {
    unsigned flags = flagsOf(fresh);
    const unsigned wanted = (flags & ~KeptFlags) | static_cast<unsigned>(extras.flags);
    if (wanted != flags && ::fchflags(fresh, wanted) == 0) flags = wanted;
    (void)::fchmod(fresh, mode);
    // The attributes and the access list together, as the system copies them.
    (void)::fcopyfile(old, fresh, nullptr, COPYFILE_ACL | COPYFILE_XATTR);
    std::string shown;
    return extras.known && (flags & KeptFlags) == static_cast<unsigned>(extras.flags) &&
           accessList(fresh) == extras.accessList && attributes(fresh, shown) &&
           shown == extras.attributes;
}

bool forEachName(int listing, const std::function<void(std::string_view)> &each) {
    return readDirectory(listing, each);
}

// No file-to-file copy that keeps to the files' contents alone: the caller's own copies.
int copyWithin(int, int) {
    return ENOSYS;
}

// No call starts the write-back without waiting for it: the flush does it all.
void startWriteBack(int) {}

void removeAccessList(int fresh) {
    acl_t none = ::acl_init(0);
    if (none == nullptr) return;
    (void)::acl_set_fd_np(fresh, none, ACL_TYPE_EXTENDED);
    ::acl_free(none);
}

// macOS's access lists name users by UUID (mbr_uid_to_uuid): not set here, so the copy's
// group and permissions alone say who may read it.
void letUserRead(int, unsigned, mode_t) {}

bool onFuse(int descriptor) {
    struct statfs info {};
    // macFUSE's file systems are named after it ("macfuse", "osxfuse" before it).
    return ::fstatfs(descriptor, &info) == 0 && (std::strstr(info.f_fstypename, "fuse") != nullptr);
}

// A bind mount shows in its device number here (the files code compares those).
// The devices alone: no mount of one device over another's name is told apart here.
bool onAnotherMount(int directory, int, std::uint64_t device) {
    struct stat folder {};
    return ::fstat(directory, &folder) != 0 || static_cast<std::uint64_t>(folder.st_dev) != device;
}

namespace {
// SIGIO is BSD's here, whose default ignores it, as SIGINFO's does.
constexpr int OwnEndingSignals[] = {SIGEMT};
} // namespace

std::span<const int> ownEndingSignals() {
    return OwnEndingSignals;
}

// POSIX's O_SEARCH, which macOS 13's SDK has and a build for macOS 11 has not.
const int OwnSearchOnly = 0;

int lookUpByHandle(int, const char *, struct stat &) {
    return ENOSYS;
}

std::optional<std::string> pathOf(int directory, const char *name) {
    const int file = ::openat(directory, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file < 0) return std::nullopt;
    char path[PATH_MAX] = {};
    const bool found = ::fcntl(file, F_GETPATH, path) == 0;
    ::close(file);
    if (!found) return std::nullopt;
    return std::string(path);
}

bool randomNumber(std::uint64_t &into) {
    return ::getentropy(&into, sizeof into) == 0;
}

int exchangeNames(int directory, const char *first, const char *second) {
    return ::renameatx_np(directory, first, directory, second, RENAME_SWAP);
}

int renameWithoutReplacing(int directory, const char *from, const char *to) {
    return ::renameatx_np(directory, from, directory, to, RENAME_EXCL);
}

} // namespace system

} // namespace tarnwick::platform::posix
