// Names looked up as the kernel looks them up: a name's directory and last part, links
// followed to the file they lead to, and whether a name holds a given file.
#pragma once

#include "platform/posix/descriptor.h"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>

namespace tarnwick::platform::posix {

// A name split at its last slash: the directory ("." for none, "/" for the root) and the
// last part.
std::pair<std::string, std::string> splitName(const std::string &name);

// A directory, open for the *at calls alone, looked up from `base` (AT_FDCWD or a
// directory); -1 if it cannot be.
int openDirectory(int base, const std::string &name);

// Whether `name` in `directory` is, itself and not through a link, the file `info`
// describes, or the file of that identity.
bool holds(int directory, const std::string &name, const struct stat &info);
bool holds(int directory, const std::string &name, std::uint64_t device, std::uint64_t inode);
// The same, where a failing look-up (a disk's error, once more after a first) is told
// apart: nullopt. After a step that gave the name to that file in one call, a name that
// cannot be looked up is taken to hold it still.
std::optional<bool> holdsAsFarAsKnown(int directory, const std::string &name, std::uint64_t device,
                                      std::uint64_t inode);

// Where a file is: its directory, open (none for the directory it was looked up in), and
// its name there.
struct Place {
    Descriptor directory;
    std::string name;
};

// Where the file `info` describes is, reached from `name` in `directory` through links: as
// the system says where it has a way to, by reading the links otherwise. nullopt where the
// chain is not that file's any more (changed meanwhile) or leads through something that is
// no link.
std::optional<Place> placeOfLinked(int directory, const std::string &name, const struct stat &info);

} // namespace tarnwick::platform::posix
