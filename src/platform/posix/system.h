// What one POSIX system does its own way, a file for each: linux.cpp, darwin.cpp (macOS),
// and other.cpp for any other system (and for the portable build, which takes only what
// POSIX names). The rest of the POSIX layer is the same everywhere and asks these alone,
// so that a new system is one more file and its line in CMakeLists.txt.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <sys/stat.h>

namespace tarnwick::platform::posix::system {

// What a file carries beyond its owner, group and permissions (rights.h gives it all to a
// new file), as read from it once: its attributes (names and values, in order), its access
// list as the system keeps it (empty for none) and its flags; `known` only where all of it
// could be read.
struct Extras {
    bool known = false;
    std::string attributes;
    std::string accessList;
    long long flags = 0;
};
[[nodiscard]] Extras extrasOf(int old);

// Gives `fresh` the extras of `old` (read into `extras`) around setting its permissions to
// `mode`: attributes and flags before, the access list after (its mask follows the mode's
// group permissions). True where `fresh` then shows all of them as `old` did, as the system
// reports it: each read once from `fresh`, and again only where something was changed.
[[nodiscard]] bool giveExtras(int old, const Extras &extras, int fresh, mode_t mode);

// Calls `each` with every name in the directory open for reading as `listing` (its own
// descriptor, which it closes), as the system reads them: Linux's getdents64, which reads
// nothing more of the directory; readdir elsewhere. False where the directory cannot be
// read.
bool forEachName(int listing, const std::function<void(std::string_view)> &each);

// The whole of `from` copied into `to` from their starts by the system's own file-to-file
// copy, `to` cut to that length, which on a file system that can clones what it copies
// (btrfs, XFS) or copies it without it passing through the program (Linux's
// copy_file_range): 0, or the errno of the failure; ENOSYS where the system or the file
// system has no such copy, and nothing was copied.
[[nodiscard]] int copyWithin(int from, int to);

// Starts writing a file's data to the disk without waiting for it; nothing where the system
// has no call for it.
void startWriteBack(int file);

// Any access list taken off `fresh`, so that its permissions alone say who may open it.
void removeAccessList(int fresh);
// Adds to `file`'s permissions `mode` an access list entry that lets `user` read it, where
// the system has access lists it can set (Linux's POSIX ACLs).
void letUserRead(int file, unsigned user, mode_t mode);

// Whether a file, as its descriptor shows it, is on a FUSE file system, whose files may
// carry what the system does not show (an NTFS volume's hidden bit): a file there is
// written in place rather than replaced. False where there is no FUSE to tell.
[[nodiscard]] bool onFuse(int descriptor);
// Whether a file, on the device `device`, is on another mount than its directory: on
// another device, or on another mount although both show one device (a bind mount over its
// name from the same disk), as far as the system can tell, each looked at once.
[[nodiscard]] bool onAnotherMount(int directory, int file, std::uint64_t device);

// The standard signals beyond POSIX's own whose default action here ends the program.
[[nodiscard]] std::span<const int> ownEndingSignals();

// The system's own flag that opens a directory for the *at calls alone, without read
// permission (Linux's O_PATH); 0 where it has none, and POSIX's O_SEARCH serves where the
// headers have it (look_up.cpp).
extern const int OwnSearchOnly;
// What `name` in `directory` is, through a handle of the system's own that reads nothing
// (Linux's O_PATH): 0, or the errno of the look-up; ENOSYS where the system has no such
// handle, and POSIX's fstatat serves.
[[nodiscard]] int lookUpByHandle(int directory, const char *name, struct stat &info);
// Where the system says the file it opens as `name` in `directory` (a regular file its user
// may read) is, as it found it through links; nullopt where it has no way to say.
[[nodiscard]] std::optional<std::string> pathOf(int directory, const char *name);
// A random number from the system's own source; false with errno set where it gives none.
[[nodiscard]] bool randomNumber(std::uint64_t &into);
// Two names of a directory exchanged in one step; -1 with errno ENOSYS where the system has
// no call for it.
int exchangeNames(int directory, const char *first, const char *second);
// A name given to a file, never over one that is there; -1 with errno ENOSYS where the
// system has no call for it.
int renameWithoutReplacing(int directory, const char *from, const char *to);

} // namespace tarnwick::platform::posix::system
