// The ways a pending output is made and put in the output's place: a file beside renamed
// over the output or given its new name, and an empty output written in place. (The copies
// into the old file and into a new name are copy_into_old.cpp's.)
#include "platform/files.h"

#include "platform/posix/beside.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/flush.h"
#include "platform/posix/look_up.h"
#include "platform/posix/rights.h"
#include "platform/posix/signals_held.h"
#include "platform/posix/system.h"
#include "platform/posix/undo.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::platform {

using namespace posix;

namespace {

// Whether renaming a file over the old one could not leave the output as the old file was,
// as far as the system can tell before anything is made: the old file belongs to someone
// else (only root may give a file another owner; that also covers a sticky directory,
// which lets only a file's or the directory's owner replace it), a file mounted over the
// name cannot be renamed over, and a FUSE mount's files may carry what the system does not
// show. A file with more than one name keeps them all only when it is written itself, as cp
// writes it: a rename would leave the old sound under its other names.
bool renameCannotKeep(int directory, int old, const File::Status &info) {
    const uid_t user = ::geteuid();
    return (user != 0 && info.owner != user) || info.links > 1 ||
           system::onAnotherMount(directory, old, info.device) || system::onFuse(old);
}

} // namespace

int posix::makeBeside(int directory, const std::string &output, mode_t mode, std::string &into,
                      undo::Beside which, PendingOutput::Holding holding, struct stat *made) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint64_t random = 0;
        if (!system::randomNumber(random)) return -1;
        std::string name = PendingOutput::nameBeside(output, random, holding);
        SignalsHeld held;
        // O_EXCL: never an existing file, never through a link, so that no one who may
        // write the directory (/tmp) can make the program write elsewhere.
        const int descriptor = ::openat(directory, name.c_str(),
                                        O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
        if (descriptor < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        if (!undo::noteFileBeside(which, directory, name, descriptor, made)) {
            ::close(descriptor);
            return -1;
        }
        into = std::move(name);
        return descriptor;
    }
    return -1;
}

Result<PendingOutput> PendingOutput::beside(OutputTarget &target) {
    const int directory = static_cast<int>(target.directory_.handle_);
    const bool replaces = target.kind_ == OutputTarget::Kind::Regular;
    // The file it replaces, as it was found.
    File::Status old;
    if (replaces) {
        if (!target.file_->status_) return failed;
        old = *target.file_->status_;
    }
    const int oldFile = replaces ? static_cast<int>(target.file_->handle_) : -1;
    bool intoOld = replaces && renameCannotKeep(directory, oldFile, old);
    // Copied into, the old file must be read first: without that, nothing is made.
    const Failed unreadable{Step::OpeningOutput, target.unreadable_, Fault::OldFileNotReadable};
    if (intoOld && !target.readable_) return unreadable;
    // What the disk had before anything was written: the room for the old sound's copy is
    // judged from it (copy_into_old.cpp).
    std::optional<std::uint64_t> roomBefore = intoOld ? roomOnDisk(oldFile) : std::nullopt;
    std::string name;
    // Beside a file it replaces, it is its user's alone until it shows that file's rights.
    struct stat own {};
    const int descriptor = makeBeside(directory, target.name_, replaces ? 0600 : 0666, name,
                                      undo::Beside::New, PendingOutput::Holding::NewSound, &own);
    if (descriptor < 0) return failure(Step::MakingFileBeside, errno);
    Beside beside;
    beside.name = std::move(name);
    beside.output = target.name_;
    beside.replaces = replaces;
    beside.device = old.device;
    beside.inode = old.inode;
    PendingOutput pending(File(descriptor), std::move(beside));
    Beside &made = std::get<Beside>(pending.way_);
    made.ownDevice = static_cast<std::uint64_t>(own.st_dev);
    made.ownInode = static_cast<std::uint64_t>(own.st_ino);
    if (replaces && !intoOld && !giveRightsOf(oldFile, old, descriptor)) {
        // What the new file cannot show, the old one keeps if the new sound goes into it.
        if (!target.readable_) return unreadable;
        intoOld = true;
        roomBefore = roomOnDisk(oldFile); // the file beside holds nothing yet
    }
    made.intoOld = intoOld;
    made.roomBefore = roomBefore;
    if (replaces && target.readable_) made.oldFile = std::move(*target.file_);
    made.directory = std::move(target.directory_);
    return pending;
}

Result<PendingOutput> PendingOutput::inPlace(File &&existing) {
    // A second descriptor, so that the output can still be emptied after a close that
    // failed (what reached the file is then unknown): without it, nothing is written.
    File second(::fcntl(static_cast<int>(existing.handle_), F_DUPFD_CLOEXEC, 0));
    if (second.handle_ == File::NoHandle) return failure(Step::OpeningOutput, errno);
    PendingOutput pending(std::move(existing), InPlace{std::move(second)});
    SignalsHeld held;
    undo::emptyOnEnd(static_cast<int>(pending.file_.handle_));
    return pending;
}

namespace {

// Removes a name, once more where that fails.
bool unlinkName(int directory, const char *name) {
    return ::unlinkat(directory, name, 0) == 0 || ::unlinkat(directory, name, 0) == 0 ||
           errno == ENOENT;
}

// Errors of a call the file system does not have (renameat2's flags on FUSE, links on
// exFAT), after which another way may do.
bool notHere(int error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP ||
           error == EPERM || error == EMLINK || error == EXDEV;
}

// A new name given to the file beside, never over a file that appeared there meanwhile:
// the system's rename that never replaces (renameat2's RENAME_NOREPLACE, renameatx_np's
// RENAME_EXCL), or where it or the file system lacks one a hard link and the removal of
// the name beside (a link fails on an existing name). False where neither is there (errno
// ENOTSUP), or where the name is taken. Signals are held.
bool nameWithoutReplacing(int directory, const char *pending, const char *output) {
    if (system::renameWithoutReplacing(directory, pending, output) == 0) return true;
    if (!notHere(errno) || errno == EPERM || errno == EXDEV) return false;
    if (::linkat(directory, pending, directory, output, 0) != 0) {
        if (notHere(errno)) errno = ENOTSUP;
        return false;
    }
    // The pending name goes; the file has the output's name now. Where it cannot, the
    // output's name goes again, and the run fails with the output as it was; where neither
    // can go, the output is the new sound, and its other name stays beside it.
    if (unlinkName(directory, pending)) return true;
    const int error = errno;
    if (!unlinkName(directory, output)) return true;
    errno = error;
    return false;
}

// How a rename over the old file went.
enum class Renamed { Placed, Failed, Refused };

// A second name for the old file, beside it, so that a rename over it can be taken back: a
// hard link under a fresh name. Empty where the file system makes no links.
std::string linkToOld(int directory, const char *output) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint64_t random = 0;
        if (!system::randomNumber(random)) return {};
        std::string name =
            PendingOutput::nameBeside(output, random, PendingOutput::Holding::OldSound);
        if (::linkat(directory, output, directory, name.c_str(), 0) == 0) return name;
        if (errno != EEXIST) return {};
    }
    return {};
}

// Renames the file beside over the old one once the output's name is seen to hold the file
// that was looked up, and checks that it holds the file beside afterwards. The old file
// keeps a name beside it (where the file system can exchange the two, the name beside; where
// it cannot, a hard link) until the folder's new names are stored: where that fails, the
// old file takes its name back, so that a failure is reported only with the output as it
// was. Refused: the system will not rename over that name (a file mounted over it). Why it
// failed goes into `why`. Signals are held.
Renamed renameOverOld(int directory, const char *pending, const char *output,
                      const PendingOutput::Placed &files, Failed &why) {
    auto isOurs = [&](const char *name) {
        return holds(directory, name, files.ownDevice, files.ownInode);
    };
    const Failed another = failure(Step::Replacing, Fault::AnotherFileThere);
    auto failedWith = [&why](Failed cause) {
        why = cause;
        return Renamed::Failed;
    };
    if (!holds(directory, output, files.oldDevice, files.oldInode)) return failedWith(another);
    auto refused = [] { return errno == EBUSY || errno == EPERM || errno == EACCES; };
    if (system::exchangeNames(directory, pending, output) == 0) {
        if (!isOurs(output) || !holds(directory, pending, files.oldDevice, files.oldInode)) {
            (void)system::exchangeNames(directory, pending, output);
            return failedWith(another);
        }
        if (!storeNames(directory, output)) {
            const Failed cause = failure(Step::Storing, errno);
            (void)system::exchangeNames(directory, pending, output);
            (void)storeNames(directory, output);
            return failedWith(cause);
        }
        // The old file goes, and its going is stored; where it cannot go, it is exchanged
        // back.
        if (unlinkName(directory, pending)) {
            (void)storeNames(directory, output);
            return Renamed::Placed;
        }
        const Failed cause = failure(Step::Replacing, errno);
        (void)system::exchangeNames(directory, pending, output);
        return failedWith(cause);
    }
    why = failure(Step::Replacing, errno);
    if (refused()) return Renamed::Refused;
    if (!notHere(errno) || errno == EXDEV) return Renamed::Failed;
    const std::string kept = linkToOld(directory, output);
    auto dropKept = [&] {
        if (!kept.empty()) (void)unlinkName(directory, kept.c_str());
    };
    if (::renameat(directory, pending, directory, output) != 0) {
        why = failure(Step::Replacing, errno);
        const bool wasRefused = refused(); // before the link's removal sets errno
        dropKept();
        return wasRefused ? Renamed::Refused : Renamed::Failed;
    }
    if (!holdsAsFarAsKnown(directory, output, files.ownDevice, files.ownInode).value_or(true)) {
        dropKept();
        return failedWith(another);
    }
    if (!storeNames(directory, output) && !kept.empty()) {
        const Failed cause = failure(Step::Storing, errno);
        if (::renameat(directory, kept.c_str(), directory, output) == 0) {
            (void)storeNames(directory, output);
            return failedWith(cause);
        }
    }
    dropKept();
    (void)storeNames(directory, output);
    return Renamed::Placed;
}

} // namespace

Result<> PendingOutput::putBesideInPlace(Beside &beside) {
    const int directory = static_cast<int>(beside.directory.handle_);
    // The new sound is on the disk before it takes the output's place: a power cut then
    // leaves the old file or the new one, whole (without, a file system may keep the name
    // and not yet the data).
    if (!storeData(static_cast<int>(file_.handle_))) return failure(Step::Storing, errno);
    if (beside.intoOld) return copyIntoOld(beside);
    const char *pending = beside.name.c_str();
    const char *output = beside.output.c_str();
    const Placed files{beside.device, beside.inode, beside.ownDevice, beside.ownInode};
    const Failed another = failure(Step::Replacing, Fault::AnotherFileThere);
    Renamed renamed = Renamed::Failed;
    Failed why = another;
    {
        // Put in place and settled at once: a handler finds the file beside or nothing
        // to undo.
        SignalsHeld held;
        // The file beside is this run's, or another was put under its name.
        if (!holds(directory, pending, files.ownDevice, files.ownInode)) return another;
        if (!beside.replaces) {
            // Never over a file made meanwhile, and never reported placed when the name
            // holds another file.
            if (nameWithoutReplacing(directory, pending, output)) {
                undo::settle();
                // Given in one call, the name held this file; another's may have taken it
                // since.
                renamed = holdsAsFarAsKnown(directory, output, files.ownDevice, files.ownInode)
                                  .value_or(true)
                              ? Renamed::Placed
                              : Renamed::Failed;
            } else if (errno == ENOTSUP) {
                renamed = Renamed::Refused;
            } else {
                why = failure(Step::Replacing, errno);
            }
        } else {
            renamed = renameOverOld(directory, pending, output, files, why);
            if (renamed == Renamed::Placed) undo::settle();
        }
    }
    if (renamed == Renamed::Refused) {
        if (!beside.replaces) return copyToNewName(beside);
        if (beside.oldFile) return copyIntoOld(beside);
    }
    if (renamed != Renamed::Placed) return why;
    // Nothing was written through it since it was stored; a failing close now is no
    // lost data.
    (void)file_.close();
    // A new name's entry stored (over an old file, stored already); where it cannot be, the
    // name goes again, so that a failure leaves no output.
    if (!beside.replaces && !storeNames(directory, output)) {
        const Failed cause = failure(Step::Storing, errno);
        SignalsHeld held;
        if (holds(directory, output, files.ownDevice, files.ownInode)) {
            (void)unlinkName(directory, output);
            (void)storeNames(directory, output);
        }
        return cause;
    }
    return {};
}

Result<> PendingOutput::closeInPlace(InPlace &inPlace) {
    SignalsHeld held;
    // Emptied through the one left open after the close.
    undo::emptyOnEnd(static_cast<int>(inPlace.second.handle_));
    if (!file_.close()) return failure(Step::Storing, errno);
    undo::settle();
    return {};
}

void PendingOutput::undoNow() noexcept {
    SignalsHeld held;
    undo::undoNow();
}

} // namespace tarnwick::platform
