// What a file carries beyond its owner, group and permissions on macOS: its access list,
// its extended attributes (Finder's information, a resource fork, quarantine) and the
// flags its owner may set that say how to treat it (no-dump, hidden); and whether it is on
// a FUSE mount (macFUSE).
#include "platform/rights.h"
#include "platform/system_rights.h"

#include <cerrno>
#include <copyfile.h>
#include <cstring>
#include <string>
#include <sys/acl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
// The SDK has it; the headers the macOS cross build here is compiled against do not: then
// fcopyfile carries the attributes, and only the access list and the flags are compared.
#if __has_include(<sys/xattr.h>)
#include <sys/xattr.h>
#define TARNWICK_COMPARES_ATTRIBUTES 1
#endif

namespace tarnwick::platform {

namespace {

// The owner's flags carried over: those that change nothing but how the file is treated.
// (An immutable or append-only file cannot be opened for writing at all.)
constexpr unsigned KeptFlags = UF_NODUMP | UF_HIDDEN;

unsigned flagsOf(int descriptor) {
    struct stat info {};
    return ::fstat(descriptor, &info) == 0 ? info.st_flags : 0;
}

void copyFlags(int old, int fresh) {
    const unsigned has = flagsOf(fresh);
    const unsigned wanted = (has & ~KeptFlags) | (flagsOf(old) & KeptFlags);
    if (wanted != has) (void)::fchflags(fresh, wanted);
}

#ifdef TARNWICK_COMPARES_ATTRIBUTES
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

bool sameAttributes(int old, int fresh) {
    std::string a, b;
    return attributes(old, a) && attributes(fresh, b) && a == b;
}
#else
bool sameAttributes(int, int) {
    return true;
}
#endif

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

namespace system_rights {

void copyBeforeMode(int old, int fresh) {
    copyFlags(old, fresh);
}

void copyAfterMode(int old, int fresh) {
    (void)::fcopyfile(old, fresh, nullptr, COPYFILE_ACL | COPYFILE_XATTR);
}

bool sameAsOld(int old, int fresh) {
    return (flagsOf(old) & KeptFlags) == (flagsOf(fresh) & KeptFlags) &&
           accessList(old) == accessList(fresh) && sameAttributes(old, fresh);
}

void removeAccessList(int fresh) {
    acl_t none = ::acl_init(0);
    if (none == nullptr) return;
    (void)::acl_set_fd_np(fresh, none, ACL_TYPE_EXTENDED);
    ::acl_free(none);
}

} // namespace system_rights

bool onFuse(int descriptor) {
    struct statfs info {};
    // macFUSE's file systems are named after it ("macfuse", "osxfuse" before it).
    return ::fstatfs(descriptor, &info) == 0 && (std::strstr(info.f_fstypename, "fuse") != nullptr);
}

} // namespace tarnwick::platform
