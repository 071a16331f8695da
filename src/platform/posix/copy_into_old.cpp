// The two ways that copy the new sound where a rename cannot put it: into the old file,
// whose contents are kept beside until the new are stored, where a rename could not keep
// the file as it was; and into a file made under the new name, where the file system can
// neither rename without replacing nor link.
#include "platform/files.h"

#include "platform/posix/beside.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/flush.h"
#include "platform/posix/look_up.h"
#include "platform/posix/rights.h"
#include "platform/posix/signals_held.h"
#include "platform/posix/system.h"
#include "platform/posix/undo.h"
#include "platform/posix/write_all.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tarnwick::platform {

using namespace posix;

std::optional<std::uint64_t> posix::roomOnDisk(int descriptor) {
    struct statvfs disk {};
    if (::fstatvfs(descriptor, &disk) != 0 || disk.f_frsize == 0) return std::nullopt;
    return std::uint64_t{disk.f_bavail} * disk.f_frsize;
}

namespace {

// Whether the disk has room for `bytes` more, with a margin for what the file system itself
// takes as a file grows, once `taken` bytes have been written since it had `before`: the
// less of that and what it counts now, since a file system may count what was just written
// only later (btrfs, until its transaction commits). Where the system cannot say, the copy
// finds out.
bool roomFor(int descriptor, std::uint64_t bytes, std::optional<std::uint64_t> before,
             std::uint64_t taken) {
    std::optional<std::uint64_t> room = roomOnDisk(descriptor);
    if (before) {
        const std::uint64_t left = *before > taken ? *before - taken : 0;
        room = room ? std::min(*room, left) : left;
    }
    if (!room) return true;
    constexpr std::uint64_t Margin = 1 << 20;
    return *room >= bytes + Margin + bytes / 64;
}

// The whole of one file copied into another: by the system's own copy where it has one,
// otherwise through the program. False with errno set where it fails.
bool copyAll(int from, int to) {
    const int error = system::copyWithin(from, to);
    if (error == ENOSYS) return copyWhole(from, to);
    errno = error;
    return error == 0;
}

} // namespace

Result<> PendingOutput::copyIntoOld(Beside &beside) {
    // The old file keeps everything it has (its owner, its rights, what the system shows
    // of it and what it does not, its other names): the new sound goes into it. Its old
    // contents are kept in a file beside until the new ones are whole and stored, so that
    // a failure or a signal puts them back, and a kill or a power cut leaves them there,
    // under a name that says what they are, for whoever may read the old file.
    const int directory = static_cast<int>(beside.directory.handle_);
    const int fresh = static_cast<int>(file_.handle_);
    const int old = static_cast<int>(beside.oldFile->handle_);
    if (!holds(directory, beside.output, beside.device, beside.inode)) {
        return failure(Step::Replacing, Fault::AnotherFileThere);
    }
    std::string keptName;
    Descriptor kept(makeBeside(directory, beside.output, 0600, keptName, undo::Beside::Second,
                               Holding::OldSound));
    if (kept.get() < 0) return failure(Step::MakingFileBeside, errno);
    if (!copyAll(old, kept.get())) return failure(Step::KeepingOldSound, errno);
    letReadersOfOldRead(old, kept.get());
    if (!storeData(kept.get())) return failure(Step::KeepingOldSound, errno);
    // Written over, the old file takes new room on a disk that copies on write (btrfs, ZFS,
    // APFS) as its new contents come, the copy beside holding the old ones: refused
    // before, rather than found out halfway.
    const std::optional<struct stat> written = status(fresh), copied = status(kept.get());
    if (!written || !copied) return failure(Step::Replacing, errno);
    const auto newSize = static_cast<std::uint64_t>(written->st_size);
    const auto oldSize = static_cast<std::uint64_t>(copied->st_size);
    if (!roomFor(old, newSize, beside.roomBefore, newSize + oldSize)) {
        return failure(Step::Replacing, Fault::TooLittleRoom);
    }
    {
        SignalsHeld held;
        undo::restoreOnEnd(old, kept.get());
    }
    if (!copyAll(fresh, old) || !storeData(old)) {
        const Failed why = failure(Step::Replacing, errno);
        undoNow(); // the old contents back, then both files beside go
        return why;
    }
    {
        SignalsHeld held;
        undo::removeBothOnEnd();
        undo::undoNow();
    }
    // Their removal stored too, so that no file beside comes back after a power cut. The
    // new sound is stored already: a flush that fails now fails nothing the user sees.
    (void)storeNames(directory, beside.output.c_str());
    return {};
}

Result<> PendingOutput::copyToNewName(Beside &beside) {
    // No way to give the name without replacing what may be there: a file made under it,
    // exclusively, and the new sound copied into it.
    const int directory = static_cast<int>(beside.directory.handle_);
    const int fresh = static_cast<int>(file_.handle_);
    if (!holds(directory, beside.name, beside.ownDevice, beside.ownInode)) {
        return failure(Step::Replacing, Fault::AnotherFileThere);
    }
    Descriptor output;
    {
        SignalsHeld held;
        output = Descriptor(::openat(directory, beside.output.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666));
        if (output.get() < 0) return failure(Step::Replacing, errno);
        if (!undo::noteFileBeside(undo::Beside::Second, directory, beside.output, output.get())) {
            return failure(Step::Replacing, errno);
        }
    }
    if (!copyAll(fresh, output.get()) || !storeData(output.get()) ||
        ::close(output.release()) != 0) {
        return failure(Step::Replacing, errno); // given up: both go
    }
    {
        SignalsHeld held;
        undo::removeNewNow();
    }
    if (!storeNames(directory, beside.output.c_str())) {
        // A name that may not stay goes again: a failure leaves no output.
        const Failed why = failure(Step::Storing, errno);
        SignalsHeld held;
        undo::removeBothOnEnd();
        undo::undoNow();
        return why;
    }
    return {};
}

std::string oldSoundLeftBeside() {
    const undo::State &undo = undo::state();
    return undo.oldSoundLeft ? std::string(undo.second.name) : std::string();
}

} // namespace tarnwick::platform
