// What the owner set on a file, carried to the new file that is to take its place (on
// Windows, ReplaceFileW carries a file's attributes and access rights).
#pragma once

#include "platform/files.h"

namespace tarnwick::platform::posix {

// Gives `fresh`, a new file made for its user alone, what `old` shows: its owner and group
// (as far as the system lets this user set them), what the system keeps beyond them
// (system.h: an access list, attributes, flags) and its permissions. Then judges the
// result, not the calls: true when `fresh` shows all of it, as the system reports it, so
// that a call a file system refuses (a FUSE mount whose every file shows the mount's owner
// and mode) fails nothing where the outcome is the same. Where it is false, `fresh` is made
// its user's alone again: it must not take the old file's place, and no one else may open
// it meanwhile.
// `status` is the old file's, as read when it was found: nothing of it is read again.
[[nodiscard]] bool giveRightsOf(int old, const File::Status &status, int fresh);

// Lets whoever may read `old` read `kept`, the copy of its contents that a run keeps beside
// it while it writes into it: the old file's group (where this user may set it) and its
// read permissions, and its owner too, by an access list entry where another user owns it
// (by owning it, when root keeps it). Nothing more: no one else's writing, no set-id bits.
// As far as the system lets it; what it refuses stays its user's alone.
void letReadersOfOldRead(int old, int kept);

} // namespace tarnwick::platform::posix
