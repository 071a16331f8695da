// What the owner set on a file, carried to a new one: its owner, group and permissions
// here, and what each system keeps beyond them in that system's own file (system.h).
#include "platform/posix/rights.h"

#include "platform/posix/system.h"

#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::platform::posix {

namespace {

// What `fresh` shows of its owner, group and permissions, against the old file.
bool sameOwnerGroupAndMode(int old, int fresh) {
    struct stat a {
    }, b{};
    return ::fstat(old, &a) == 0 && ::fstat(fresh, &b) == 0 && a.st_uid == b.st_uid &&
           a.st_gid == b.st_gid && (a.st_mode & 07777) == (b.st_mode & 07777);
}

// Back to its user's alone: no group or other rights, no access list beyond them.
void makePrivate(int fresh) {
    system::removeAccessList(fresh);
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
    system::copyBeforeMode(old, fresh);
    // After the owner and group, whose change clears the set-id bits; then the access list,
    // whose mask is the group's permissions of the mode.
    (void)::fchmod(fresh, info.st_mode & 07777);
    system::copyAfterMode(old, fresh);
    const bool same = sameOwnerGroupAndMode(old, fresh) && system::sameAsOld(old, fresh);
    if (!same) makePrivate(fresh);
    return same;
}

void letReadersOfOldRead(int old, int kept) {
    struct stat info {};
    if (::fstat(old, &info) != 0) return;
    const uid_t user = ::geteuid();
    bool sameGroup = false;
    if (user == 0) {
        sameGroup = ::fchown(kept, info.st_uid, info.st_gid) == 0;
    } else {
        sameGroup = ::fchown(kept, static_cast<uid_t>(-1), info.st_gid) == 0;
    }
    // The group's read bit only where the group is the old file's: another group may be
    // people the old file kept out.
    const mode_t mode = 0600 | (info.st_mode & S_IROTH) | (sameGroup ? info.st_mode & S_IRGRP : 0);
    if (::fchmod(kept, mode) != 0) return;
    if (user != 0 && info.st_uid != user) system::letUserRead(kept, info.st_uid, mode);
}

} // namespace tarnwick::platform::posix
