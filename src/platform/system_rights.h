// What a file carries beyond its owner, group and permissions, in each system's own terms:
// the part of giveRightsOf (rights.h) that differs between POSIX systems, a file for each
// (linux_rights.cpp, macos_rights.cpp, and portable_rights.cpp, which keeps nothing more).
#pragma once

namespace tarnwick::platform::system_rights {

// Copied before the permissions are set: attributes and flags.
void copyBeforeMode(int old, int fresh);
// Copied after them: the access list, whose mask follows the mode's group permissions.
void copyAfterMode(int old, int fresh);
// Whether `fresh` shows all of it as `old` does, as the system reports it.
[[nodiscard]] bool sameAsOld(int old, int fresh);
// Takes any access list off `fresh`, so that its permissions alone say who may open it.
void removeAccessList(int fresh);

} // namespace tarnwick::platform::system_rights
