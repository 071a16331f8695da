// Which of a POSIX system's own ways the files code takes, by what the system's headers
// have: each promise has a portable way, and where a system has a better one of its own,
// that. TARNWICK_PORTABLE_POSIX leaves every such way out but the ones POSIX names, so that
// a Linux build takes the ways of the systems that lack them (FreeBSD, and macOS where it
// has nothing of its own), and the test suite checks those on every run.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#if __has_include(<sys/random.h>)
#include <sys/random.h> // getentropy, on macOS and FreeBSD (glibc has it in unistd.h too)
#endif

#if !defined(TARNWICK_PORTABLE_POSIX)
// Linux: a handle of a file that reads nothing, so that looking a file up needs no read
// permission (fstatat needs none either, and is the way elsewhere).
#if defined(O_PATH)
#define TARNWICK_HAS_LOOKUP_HANDLE 1
#endif
// Linux: a rename that never replaces, and one that exchanges two names (renameat2).
#if defined(RENAME_NOREPLACE) && defined(RENAME_EXCHANGE)
#define TARNWICK_HAS_RENAMEAT2 1
#endif
// macOS: the same two, renameatx_np's RENAME_EXCL and RENAME_SWAP.
#if defined(RENAME_EXCL) && defined(RENAME_SWAP)
#define TARNWICK_HAS_RENAMEATX_NP 1
#endif
// Linux: which mount a file is on (statx), so that a file mounted over its name shows.
#if defined(STATX_MNT_ID)
#define TARNWICK_HAS_STATX_MOUNT_ID 1
#endif
// macOS: a flush that reaches the drive's own medium, past its cache; plain fsync there
// stops at the drive.
#if defined(F_FULLFSYNC)
#define TARNWICK_HAS_FULLFSYNC 1
#endif
// macOS: the path of an open file, as the system found it.
#if defined(F_GETPATH)
#define TARNWICK_HAS_GETPATH 1
#endif
#endif

namespace tarnwick::platform {

// Opens a directory for the *at calls alone, without read permission (a drop folder may
// be write and search only): POSIX's O_SEARCH, which Linux spells O_PATH (as musl defines
// O_SEARCH); a directory its user may read otherwise.
#if defined(O_SEARCH)
inline constexpr int SearchOnly = O_SEARCH;
#elif defined(O_PATH)
inline constexpr int SearchOnly = O_PATH;
#else
inline constexpr int SearchOnly = O_RDONLY;
#endif

} // namespace tarnwick::platform
