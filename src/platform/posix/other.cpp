// The ways of a POSIX system the program has no file of its own for (FreeBSD for now), and
// of the portable build, which takes only what POSIX names on any system: nothing beyond a
// file's owner, group and permissions can be read (a replaced file is written in place),
// no disk is told to be FUSE, and the calls are POSIX's own.
#include "platform/posix/system.h"

#include "platform/posix/read_directory.h"

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::platform::posix::system {

// Without the system's own calls, what a file carries beyond its permissions (an ACL, its
// attributes) cannot be read, nor so told to be there or not: no new file is known to show
// it, and every replaced file takes the new sound itself, which keeps all of it.
Extras extrasOf(int) {
    return {};
}

bool giveExtras(int, const Extras &, int fresh, mode_t mode) {
    (void)::fchmod(fresh, mode);
    return false;
}

bool forEachName(int listing, const std::function<void(std::string_view)> &each) {
    return readDirectory(listing, each);
}

// No file-to-file copy that keeps to the files' contents alone: the caller's own copies.
int copyWithin(int, int) {
    return ENOSYS;
}

// No call starts the write-back without waiting for it: the flush does it all.
void startWriteBack(int) {}

void removeAccessList(int) {}

void letUserRead(int, unsigned, mode_t) {}

bool onFuse(int) {
    return false;
}

// The devices alone: no mount of one device over another's name is told apart here.
bool onAnotherMount(int directory, int, std::uint64_t device) {
    struct stat folder {};
    return ::fstat(directory, &folder) != 0 || static_cast<std::uint64_t>(folder.st_dev) != device;
}

namespace {
// By what the system's headers name: SIGPOLL's default ends a program, as POSIX has it (a
// BSD's SIGIO, whose default ignores it, has no such name); SIGEMT's and SIGPWR's do where
// they have numbers of their own.
constexpr int OwnEndingSignals[] = {
#ifdef SIGPOLL
    SIGPOLL,
#endif
#if defined(SIGEMT) && (!defined(SIGPOLL) || SIGEMT != SIGPOLL)
    SIGEMT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
    0, // a list may not be empty: 0 is no signal, and is skipped
};
} // namespace

std::span<const int> ownEndingSignals() {
    return std::span(OwnEndingSignals).first(std::size(OwnEndingSignals) - 1);
}

const int OwnSearchOnly = 0;

int lookUpByHandle(int, const char *, struct stat &) {
    return ENOSYS;
}

std::optional<std::string> pathOf(int, const char *) {
    return std::nullopt;
}

bool randomNumber(std::uint64_t &into) {
    return ::getentropy(&into, sizeof into) == 0;
}

int exchangeNames(int, const char *, const char *) {
    errno = ENOSYS;
    return -1;
}

int renameWithoutReplacing(int, const char *, const char *) {
    errno = ENOSYS;
    return -1;
}

} // namespace tarnwick::platform::posix::system
