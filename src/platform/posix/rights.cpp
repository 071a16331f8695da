// What the owner set on a file, carried to a new one: its owner, group and permissions
// here, and what each system keeps beyond them in that system's own file (system.h).
#include "platform/posix/rights.h"

#include "platform/posix/system.h"

#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::platform::posix {

namespace {

// What `fresh` shows of its owner, group and permissions, against the old file's.
bool sameOwnerGroupAndMode(const File::Status &old, int fresh) {
    struct stat shown {};
    return ::fstat(fresh, &shown) == 0 && shown.st_uid == old.owner && shown.st_gid == old.group &&
           (shown.st_mode & 07777) == old.mode;
}

// Back to its user's alone: no group or other rights, no access list beyond them.
void makePrivate(int fresh) {
    system::removeAccessList(fresh);
    (void)::fchmod(fresh, 0600);
}

} // namespace

bool giveRightsOf(int old, const File::Status &status, int fresh) {
    // The owner only root may set; the group any member of it. Either may be refused, or
    // be what the file system shows anyway: the result says.
    if (::fchown(fresh, status.owner, status.group) != 0) {
        (void)!::fchown(fresh, static_cast<uid_t>(-1), status.group);
    }
    // The permissions after the owner and group, whose change clears the set-id bits.
    const system::Extras extras = system::extrasOf(old);
    const bool extrasShown =
        system::giveExtras(old, extras, fresh, static_cast<mode_t>(status.mode));
    const bool same = extrasShown && sameOwnerGroupAndMode(status, fresh);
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
