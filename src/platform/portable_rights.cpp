// What a file carries beyond its owner, group and permissions where the system has no way
// the program knows to read it (FreeBSD's extattr and ACL calls are not written yet, and a
// portable build leaves Linux's out): nothing more is carried, and no file is on FUSE.
#include "platform/rights.h"
#include "platform/system_rights.h"

namespace tarnwick::platform {

namespace system_rights {

void copyBeforeMode(int, int) {}

void copyAfterMode(int, int) {}

bool sameAsOld(int, int) {
    return true;
}

void removeAccessList(int) {}

} // namespace system_rights

bool onFuse(int) {
    return false;
}

} // namespace tarnwick::platform
