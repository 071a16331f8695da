// What a signal's handler undoes of an unfinished output. What runs in the handler, undoNow
// and what it calls, takes only calls that POSIX names safe there (a test reads this
// file's object for that).
#include "platform/posix/undo.h"

#include "platform/files.h"
#include "platform/posix/flush.h"
#include "platform/posix/write_all.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::platform {

namespace posix::undo {

namespace {

State undo;

// Removes a file beside if its name still holds it: fstatat and unlinkat; once more where
// either fails (an interrupted call, a disk's passing error), so that a file beside stays
// only where the system keeps refusing.
void remove(const Named &file) noexcept {
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat there {};
        if (::fstatat(undo.directory, file.name, &there, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return;
            continue;
        }
        if (there.st_dev != file.device || there.st_ino != file.inode) return;
        if (::unlinkat(undo.directory, file.name, 0) == 0 || errno == ENOENT) return;
    }
}

} // namespace

const State &state() noexcept {
    return undo;
}

bool noteFileBeside(Beside which, int directory, const std::string &name, int descriptor,
                    struct stat *made) {
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 && ::fstat(descriptor, &info) != 0) {
        ::unlinkat(directory, name.c_str(), 0);
        return false;
    }
    if (made != nullptr) *made = info;
    Named &into = which == Beside::New ? undo.made : undo.second;
    std::memcpy(into.name, name.c_str(), std::min(name.size() + 1, sizeof into.name));
    into.name[NAME_MAX] = '\0';
    into.device = info.st_dev;
    into.inode = info.st_ino;
    undo.directory = directory;
    undo.kind = which == Beside::New ? Remove : RemoveBoth;
    return true;
}

void emptyOnEnd(int file) {
    undo.file = file;
    undo.kind = Empty;
}

void restoreOnEnd(int old, int kept) {
    undo.file = old;
    undo.kept = kept;
    undo.kind = Restore;
}

void removeBothOnEnd() {
    undo.kind = RemoveBoth;
}

void removeNewNow() {
    remove(undo.made);
    undo.kind = Nothing;
}

void settle() {
    undo.kind = Nothing;
}

void undoNow() noexcept {
    const int savedErrno = errno;
    switch (undo.kind) {
    case Remove:
        remove(undo.made);
        break;
    case Empty:
        (void)!::ftruncate(undo.file, 0);
        break;
    case Restore:
        // Only once the old contents are back is their copy removed. The new ones go first:
        // on a disk that copies on write, what they take is the room the old ones need.
        if (::ftruncate(undo.file, 0) != 0 || !copyWhole(undo.kept, undo.file) ||
            !storeDataOnce(undo.file)) {
            undo.oldSoundLeft = 1;
            remove(undo.made);
            break;
        }
        [[fallthrough]];
    case RemoveBoth:
        remove(undo.made);
        remove(undo.second);
        break;
    default:
        break;
    }
    undo.kind = Nothing;
    errno = savedErrno;
}

} // namespace posix::undo

void undoPendingOutput() noexcept {
    posix::undo::undoNow();
}

} // namespace tarnwick::platform
