// What some tests need of the system beyond running the program: a user without privileges,
// a file system of their own. Where the system gives neither, the tests skip and say why.
#pragma once

#include "support/process.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick::testing {

// The command that runs `command` as the unprivileged user nobody.
std::vector<std::string> asNobody(const std::vector<std::string> &command);

bool canSwitchToNobody();

// Whether the program under test is a portable POSIX build (TARNWICK_PORTABLE_POSIX): the
// ways POSIX names alone, none of Linux's own calls (no ACLs, attributes or inode flags
// carried, names given by a link where there is no rename that never replaces).
inline constexpr bool PortablePosixBuild = TARNWICK_PORTABLE_POSIX_BUILD;

// User and group ids that no account or group of this system has, for the people of a
// test: the kernel knows a user by number alone.
std::vector<unsigned> unusedIds(std::size_t count);

// The command that runs `command` as user `uid` with primary group `gid` and, besides it,
// the groups `groups` (a comma-separated list; empty for none).
std::vector<std::string> asUser(unsigned uid, unsigned gid, const std::string &groups,
                                const std::vector<std::string> &command);

// Runs tarnwick, at most 20 seconds, as a user whom file permissions bind: the tests' own
// user, or nobody when the tests run as root (whom they do not bind).
RunResult runWithoutPrivileges(const std::vector<std::string> &arguments,
                               const std::filesystem::path &directory);
bool canRunWithoutPrivileges();

// Runs a shell script in `directory`, in a mount namespace of its own in which it is root:
// what it mounts is its own and goes when it ends. Needs root, or user namespaces, which
// most systems give every user.
RunResult runWithMountsOfItsOwn(const std::string &script, const std::filesystem::path &directory);
bool canMountInANamespace();

} // namespace tarnwick::testing
