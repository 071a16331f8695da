// Names looked up as the kernel looks them up, and the two files the program opens by
// name: the input, and what the output's name stands for.
#include "platform/posix/look_up.h"

#include "platform/files.h"
#include "platform/posix/system.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::platform {

namespace posix {

std::pair<std::string, std::string> splitName(const std::string &name) {
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos) return {".", name};
    return {slash == 0 ? "/" : name.substr(0, slash), name.substr(slash + 1)};
}

namespace {

// How a directory is opened for the *at calls alone: by the system's own flag, by POSIX's
// O_SEARCH where the headers have it, or for reading, which a folder the user may write but
// not read refuses. The portable build takes the last, so that the test suite runs the way
// of a system that has nothing else.
int searchOnly() {
    if (system::OwnSearchOnly != 0) return system::OwnSearchOnly;
#if defined(O_SEARCH) && !defined(TARNWICK_PORTABLE_POSIX)
    return O_SEARCH;
#else
    return O_RDONLY;
#endif
}

// What `name` in `directory` is, reached as the kernel reaches it for any other program
// (through links, but not one that another user planted in a sticky directory the system
// protects), without reading it: 0, or the errno of the look-up.
int lookUp(int directory, const char *name, struct stat &info) {
    const int error = system::lookUpByHandle(directory, name, info);
    if (error != ENOSYS) return error;
    return ::fstatat(directory, name, &info, 0) == 0 ? 0 : errno;
}

} // namespace

int openDirectory(int base, const std::string &name) {
    return ::openat(base, name.c_str(), searchOnly() | O_DIRECTORY | O_CLOEXEC);
}

bool holds(int directory, const std::string &name, const struct stat &info) {
    struct stat there {};
    return ::fstatat(directory, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           sameFile(there, info);
}

bool holds(int directory, const std::string &name, std::uint64_t device, std::uint64_t inode) {
    struct stat there {};
    return ::fstatat(directory, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           sameFile(there, device, inode);
}

std::optional<bool> holdsAsFarAsKnown(int directory, const std::string &name, std::uint64_t device,
                                      std::uint64_t inode) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat there {};
        if (::fstatat(directory, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
            return sameFile(there, device, inode);
        }
        if (errno == ENOENT) return false;
    }
    return std::nullopt;
}

namespace {

// The longest chain of links followed, as the kernel's own limit.
constexpr int MostLinks = 40;

// Where the file `info` describes is, when the kernel reached it from `name` in `directory`
// through links: the links read one by one, each target's directory looked up as the
// kernel looks it up, until a name that holds that very file. Needs no /proc, and so works
// the same on every system. nullopt where the chain is not that file's any more (changed
// meanwhile) or leads through something that is no link.
std::optional<Place> whereLinksLead(int directory, std::string name, const struct stat &info) {
    Descriptor current;
    for (int hop = 0; hop <= MostLinks; ++hop) {
        if (holds(directory, name, info)) return Place{std::move(current), std::move(name)};
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlinkat(directory, name.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
        target.resize(static_cast<std::size_t>(length));
        auto [parent, last] = splitName(target);
        if (last.empty()) return std::nullopt; // a directory's name
        Descriptor next(openDirectory(target.front() == '/' ? AT_FDCWD : directory, parent));
        if (next.get() < 0) return std::nullopt;
        current = std::move(next);
        directory = current.get();
        name = std::move(last);
    }
    return std::nullopt;
}

// Where the system says the file it opened through the links is (system.h), for a regular
// file; taken only where that name holds that very file.
std::optional<Place> whereSystemFoundIt(int directory, const std::string &name,
                                        const struct stat &info) {
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    const std::optional<std::string> path = system::pathOf(directory, name.c_str());
    if (!path) return std::nullopt;
    auto [parent, last] = splitName(*path);
    Descriptor place(openDirectory(AT_FDCWD, parent));
    if (place.get() < 0 || last.empty() || !holds(place.get(), last, info)) return std::nullopt;
    return Place{std::move(place), std::move(last)};
}

} // namespace

std::optional<Place> placeOfLinked(int directory, const std::string &name,
                                   const struct stat &info) {
    if (auto place = whereSystemFoundIt(directory, name, info)) return place;
    return whereLinksLead(directory, name, info);
}

} // namespace posix

using namespace posix;

bool namesCharacterDevice(const std::string &name) {
    struct stat info {};
    return ::stat(name.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

bool namesAFolder(const std::string &name) {
    struct stat info {};
    return ::stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

namespace {

File::Status statusOf(const struct stat &info) {
    return {.size = static_cast<std::uint64_t>(info.st_size),
            .device = deviceOf(info),
            .inode = static_cast<std::uint64_t>(info.st_ino),
            .owner = static_cast<std::uint32_t>(info.st_uid),
            .group = static_cast<std::uint32_t>(info.st_gid),
            .mode = static_cast<std::uint32_t>(info.st_mode & 07777),
            .links = static_cast<std::uint64_t>(info.st_nlink)};
}

// The names in `directory` of the old sound's copies that runs which did not end left beside
// `output`, sorted; none where the directory cannot be listed (a drop folder).
std::vector<std::string> oldSoundsNextTo(int directory, const std::string &output) {
    std::vector<std::string> found;
    const int listing = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return found;
    const std::string prefix = PendingOutput::oldSoundPrefix(output);
    (void)system::forEachName(listing, [&](std::string_view name) {
        if (name.size() == prefix.size() + 10 && name.starts_with(prefix)) found.emplace_back(name);
    });
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace

Result<File> File::openForReading(const std::string &path) {
    const int descriptor = openWithoutWaiting(AT_FDCWD, path.c_str(), O_RDONLY);
    if (descriptor < 0) return failure(Step::OpeningInput, errno);
    File file(descriptor);
    const std::optional<struct stat> info = status(descriptor);
    if (!info) return failure(Step::OpeningInput, errno);
    if (S_ISDIR(info->st_mode)) return failure(Step::OpeningInput, Fault::IsAFolder);
    if (!S_ISREG(info->st_mode)) return failure(Step::OpeningInput, Fault::NotARegularFile);
    file.status_ = statusOf(*info);
    return file;
}

OutputTarget OutputTarget::find(const std::string &name) {
    OutputTarget target;
    // Refused, and why.
    auto refused = [&target](Failed why) {
        target.refusal_ = why;
        return std::move(target);
    };
    auto [directoryName, lastPart] = splitName(name);
    if (lastPart.empty()) return refused(failure(Step::OpeningOutput, Fault::NoFileName));
    // The directory is looked up once; from here on every name is taken within it, so
    // that a directory swapped for a link meanwhile sends nothing anywhere else.
    File directory(openDirectory(AT_FDCWD, directoryName));
    if (directory.handle_ == File::NoHandle) return refused(failure(Step::OpeningFolder, errno));
    struct stat info {};
    if (const int error = lookUp(static_cast<int>(directory.handle_), lastPart.c_str(), info)) {
        struct stat link {};
        if (error != ENOENT) return refused(failure(Step::OpeningOutput, error));
        if (::fstatat(static_cast<int>(directory.handle_), lastPart.c_str(), &link,
                      AT_SYMLINK_NOFOLLOW) != 0 &&
            errno == ENOENT) {
            target.kind_ = Kind::Absent;
            target.directory_ = std::move(directory);
            target.name_ = std::move(lastPart);
            return target;
        }
        return refused(failure(Step::OpeningOutput, Fault::LinkToNothing));
    }
    if (S_ISDIR(info.st_mode)) return refused(failure(Step::OpeningOutput, Fault::IsAFolder));
    if (!(S_ISREG(info.st_mode) || S_ISCHR(info.st_mode))) {
        return refused(failure(Step::OpeningOutput, Fault::NotARegularFile));
    }
    // `tarnwick in.voc out.voc > out.voc`, /dev/stdout, a link to /proc/self/fd/1: told by
    // what the name reaches, before the links are followed one by one (the file may have
    // no name left to reach it by).
    const std::optional<struct stat> out = status(STDOUT_FILENO);
    if (S_ISREG(info.st_mode) && out && S_ISREG(out->st_mode) && sameFile(info, *out)) {
        return refused(failure(Step::OpeningOutput, Fault::StandardOutputsFile));
    }
    if (!holds(static_cast<int>(directory.handle_), lastPart, info)) {
        // Reached through a link: the file is taken in its own directory, by its own name.
        auto place = placeOfLinked(static_cast<int>(directory.handle_), lastPart, info);
        if (!place) return refused(failure(Step::OpeningOutput, Fault::ChangedMeanwhile));
        if (place->directory.get() >= 0) directory = File(place->directory.release());
        lastPart = std::move(place->name);
    }
    // Opened without O_CREAT, so that a failed run leaves no file where there was none, and
    // without O_TRUNC, so that nothing is lost before the conversion has succeeded. The
    // name is the file itself, so no link is followed. A regular file is opened for
    // reading too where the user may read it: then the new sound can be copied into it,
    // its old contents kept until the new are whole.
    const int at = static_cast<int>(directory.handle_);
    int descriptor = -1;
    if (S_ISREG(info.st_mode)) {
        descriptor = openWithoutWaiting(at, lastPart.c_str(), O_RDWR | O_NOFOLLOW);
        target.readable_ = descriptor >= 0;
        if (descriptor < 0) target.unreadable_ = errno;
    }
    if (descriptor < 0)
        descriptor = openWithoutWaiting(at, lastPart.c_str(), O_WRONLY | O_NOFOLLOW);
    if (descriptor < 0) return refused(failure(Step::OpeningOutput, errno));
    File file(descriptor);
    const std::optional<struct stat> opened = status(descriptor);
    if (!opened || !sameFile(*opened, info)) {
        return refused(failure(Step::OpeningOutput, Fault::ChangedMeanwhile));
    }
    if (S_ISREG(info.st_mode)) {
        target.kind_ = Kind::Regular;
        target.oldSoundsBeside_ = oldSoundsNextTo(at, lastPart);
    } else if (::isatty(descriptor) != 1) {
        target.kind_ = Kind::Device;
    } else {
        return refused(failure(Step::OpeningOutput, Fault::Terminal));
    }
    file.status_ = statusOf(*opened);
    target.file_ = std::move(file);
    target.directory_ = std::move(directory);
    target.name_ = std::move(lastPart);
    return target;
}

} // namespace tarnwick::platform
