// Files as the conversion uses them: the input read, the output found, written and put in
// place only when it is whole.
#pragma once

#include "platform/result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnwick::platform {

// An open file, closed when the value goes away.
class File {
  public:
    // What the system said of the file when it was opened.
    struct Status {
        std::uint64_t size = 0;
        // POSIX: st_dev and st_ino; Windows: the volume's serial number and the file index.
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        // POSIX: the owner, the group, the permissions, and how many names the file has
        // (unused on Windows).
        std::uint32_t owner = 0;
        std::uint32_t group = 0;
        std::uint32_t mode = 0;
        std::uint64_t links = 1;
    };

    // An existing regular file, for reading. Never creates or changes anything; does not
    // wait on a FIFO.
    static Result<File> openForReading(const std::string &path);

    File(File &&other) noexcept;
    File &operator=(File &&other) noexcept;
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    ~File();

    // The size of a file opened for reading or found as a regular output, as it was then.
    // What the system says of a file is read once, when it is opened.
    Result<std::uint64_t> size() const;
    // Whether both denote the same file, by the file system's identity of the two (known
    // for the files size() knows).
    [[nodiscard]] bool isSameFileAs(const File &other) const;

    // Reads up to buffer.size() bytes; 0 at the end.
    Result<std::size_t> read(std::span<std::byte> buffer);
    // Writes all bytes; returns how many were written, fewer only when writing failed
    // (then systemError() says why): what reached the file is what the progress counts.
    [[nodiscard]] std::size_t write(std::span<const std::byte> bytes);
    // Starts writing what was written to the disk, without waiting for it (Linux's
    // sync_file_range), so that a flush after it finds less to do; nothing where the system
    // has no such call. What it does not do, the flush does.
    void startWriteBack();
    // Closes the file; fails if closing reported an error (such as data that could not be
    // stored). Closing twice is harmless.
    Result<> close();

  private:
    friend class OutputTarget;
    friend class PendingOutput;
    // A descriptor on POSIX, a HANDLE on Windows; -1 is "none" on both.
    using Handle = std::intptr_t;
    static constexpr Handle NoHandle = -1;
    explicit File(Handle handle) : handle_(handle) {}

    // Releases the handle; false if the system reported an error.
    bool closeHandle();

    Handle handle_;
    std::optional<Status> status_;
};

// What the output's name stands for. The name is looked up by the kernel, which follows a
// symbolic link exactly where it would follow it for `cat in.voc > name` (not a link that
// another user planted in a shared sticky directory such as /tmp, where the system
// protects links); a link that leads nowhere is refused, as cp refuses to write through
// one. Where a link leads, its target takes the conversion.
class OutputTarget {
  public:
    enum class Kind {
        // No file of that name: a new one is made.
        Absent,
        // An existing regular file, opened for writing (nothing written, nothing shortened).
        Regular,
        // A character device that is no terminal (the null device), opened for writing.
        Device,
        // Not to be written: a terminal (a user's screen is no sound file), standard
        // output's own file (the messages would be written into the sound, and the sound
        // over them), a link that leads nowhere or that the system will not follow, or what
        // cannot be opened for writing or is no file (a directory, a FIFO, a name the
        // system refuses).
        Refused,
    };

    // Looks the name up, following symbolic links as the kernel does.
    [[nodiscard]] static OutputTarget find(const std::string &name);

    Kind kind() const { return kind_; }
    // Refused: why.
    const Failed &refusal() const { return refusal_; }
    // Regular and Device: the file, open for writing from its first byte (and, POSIX, for
    // reading too where its permissions let the user read it).
    File &file() { return *file_; }
    // Gives the file up for the caller to write (Regular and Device).
    File takeFile() { return std::move(*file_); }
    // Regular (POSIX): the copies of the old sound that runs which did not end (killed, or
    // cut off by a power cut while they copied a new sound into it) left beside the output,
    // by their names in its folder. Never touched: only the user knows what they hold.
    const std::vector<std::string> &oldSoundsBeside() const { return oldSoundsBeside_; }

  private:
    friend class PendingOutput;
    Kind kind_ = Kind::Refused;
    std::optional<File> file_;
    // Where the output is (Absent and Regular). POSIX: its directory, open, and the name
    // within it, through every link, so that what takes its place later goes exactly there,
    // once the name is seen to hold the file found (its identity is the file's): in one
    // step where the system can exchange two names, by a check and then a rename where it
    // cannot. Windows: the full name.
    File directory_{File::NoHandle};
    std::string name_;
    bool readable_ = false; // POSIX: file() is open for reading as well
    int unreadable_ = 0;    // POSIX: why not, where it is not
    std::vector<std::string> oldSoundsBeside_;
    Failed refusal_;
};

// An output being written, which stands in the output's place only once it is finished.
// Unless finish() succeeds, the output is left as it was before: a file written beside
// it is removed, an empty output written in place is emptied again, an old file the new
// sound was being copied into gets its own contents back. So is it when the program is
// ended by a signal (or, on Windows, by Ctrl-C or a closed console). The new sound reaches
// the disk before it takes the output's place, and its name after, so that after a power
// cut the output is the old file or the new one, whole, and a reported success stands;
// only a kill that cannot be caught, or a power cut during the run, leaves a file beside
// it (the old sound's copy, when the new one was being copied into the old file).
class PendingOutput {
  public:
    // A new file in the output's directory, created exclusively under a name no one can
    // guess that starts with the output's own name. Beside a new name it gets what the
    // user's umask (or the directory's default ACL) gives; beside an existing file it is
    // created for its user alone, then given what the owner set on that file (rights.h),
    // so that at no moment may anyone open it whom the old file would not let in. Where
    // it cannot show all of it, or a rename could not take the old file's place (a
    // sticky directory, another user's file, a file mounted over the name, a FUSE mount),
    // it stays its user's alone, and the new sound is copied into the old file at the end
    // (POSIX): then the old file must be readable, or nothing is made. Fails when the
    // directory takes no new file.
    static Result<PendingOutput> beside(OutputTarget &target);
    // An existing empty output, written in place, where no file can be made beside it.
    // Fails where the second handle that can empty it again cannot be had: then it is not
    // written at all.
    static Result<PendingOutput> inPlace(File &&existing);

    PendingOutput(PendingOutput &&other) noexcept;
    PendingOutput &operator=(PendingOutput &&) = delete;
    PendingOutput(const PendingOutput &) = delete;
    PendingOutput &operator=(const PendingOutput &) = delete;
    ~PendingOutput();

    File &file() { return file_; }
    bool isInPlace() const { return std::holds_alternative<InPlace>(way_); }
    // Stores the file and puts it in the output's place: renamed over the output (readers
    // see the old file or the new one, never a part), or copied into the old file with the
    // old contents kept beside until the new are whole and stored. A new name is never put
    // over a file made meanwhile, and nothing is reported put in place that is not this
    // file. Fails if any of it fails, or if the output's name no longer holds the file
    // that was looked up, and then the output is as it was.
    Result<> finish();

  private:
    // Written beside the output, then put in its place: renamed over it, or (POSIX, where a
    // rename could not keep the old file as it was) copied into the old file itself.
    struct Beside {
        // POSIX: the output's directory, open (unused on Windows).
        File directory{File::NoHandle};
        // The new file's name and the output's (POSIX: within the directory; Windows:
        // full names).
        std::string name;
        std::string output;
        // Whether an existing file is replaced, and (POSIX) its identity and the new
        // file's own.
        bool replaces = false;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint64_t ownDevice = 0;
        std::uint64_t ownInode = 0;
        // POSIX: the old file, open for reading and writing (where the user may read it),
        // and whether the new sound is to be copied into it rather than renamed over it
        // (also where a rename is refused at the end: a file mounted over the name).
        std::optional<File> oldFile;
        bool intoOld = false;
        // POSIX: the room the disk had for this user before anything was written (nullopt
        // where the system cannot say): what the new sound, the old sound's copy and the
        // copy into the old file take comes out of it, whatever the file system has
        // counted of them by then.
        std::optional<std::uint64_t> roomBefore;
    };
    // The output itself, written where it is, and emptied again unless it is finished.
    struct InPlace {
        // A second handle of the output, which can empty it after a close that failed.
        File second;
    };

  public:
    // What a file beside an output holds: the new sound, or (copying into the old file) the
    // old sound's copy, whose name says so to whoever finds it.
    enum class Holding { NewSound, OldSound };
    // The name of a file beside an output: the output's own name (cut to leave room),
    // ".tarnwick-" (".tarnwick-old-sound-" for the old sound's copy) and ten letters and
    // digits from a random number.
    static std::string nameBeside(std::string_view outputName, std::uint64_t random,
                                  Holding holding = Holding::NewSound);
    // What the names of the old sound's copies beside an output start with.
    static std::string oldSoundPrefix(std::string_view outputName);
    // POSIX: the identities of the old file and of the file beside that takes its place.
    struct Placed {
        std::uint64_t oldDevice, oldInode, ownDevice, ownInode;
    };

  private:
    PendingOutput(File file, Beside beside) : file_(std::move(file)), way_(std::move(beside)) {}
    PendingOutput(File file, InPlace inPlace) : file_(std::move(file)), way_(std::move(inPlace)) {}
    // Undoes what was done to the file system, unless it is settled.
    void giveUp() noexcept;

    // What each system does its own way. Stores the file beside, closes it, renames it over
    // the output and leaves the handlers nothing to undo, kept out of it meanwhile:
    Result<> putBesideInPlace(Beside &beside);
    // Lets the undo work through the second handle, closes the file, and leaves the
    // handlers nothing to undo:
    Result<> closeInPlace(InPlace &inPlace);
    // Undoes now, the handlers kept out meanwhile:
    static void undoNow() noexcept;
#ifndef _WIN32
    // The stored file beside, copied into the old file, whose contents are kept in a
    // second file beside until the new are stored; then both files beside go:
    Result<> copyIntoOld(Beside &beside);
    // The stored file beside, copied into a file made exclusively under the new name,
    // where the file system can neither rename without replacing nor link:
    Result<> copyToNewName(Beside &beside);
#endif

    File file_;
    std::variant<Beside, InPlace> way_;
    bool settled_ = false; // finished, or given up
};

// The longest part of a name file systems take: 255 bytes (Windows: 255 UTF-16 units,
// never fewer than UTF-8 bytes).
inline constexpr std::size_t LongestNamePart = 255;

// The error the system last reported on this thread: errno, or GetLastError() on Windows.
[[nodiscard]] int systemError();
// The system's own words for an error (strerror; Windows' FormatMessageW, as UTF-8), as its
// tools say them.
[[nodiscard]] std::string systemErrorText(int error);

// Whether a name names an existing character device, through links (/dev/null,
// /dev/tty). Always false on Windows, whose device names (NUL, CON) the system finds
// whatever their extension.
[[nodiscard]] bool namesCharacterDevice(const std::string &name);

// Whether a name names an existing folder, through links.
[[nodiscard]] bool namesAFolder(const std::string &name);

// The name, in the output's folder, of the file beside it that holds its old sound, where
// this run copied a new sound into the old file, failed, and could not put the old one back
// (a disk that keeps failing): empty where there is none.
[[nodiscard]] std::string oldSoundLeftBeside();

// Undoes what an unfinished PendingOutput did to the file system: removes the file beside
// the output, or empties the output written in place. For the handlers of signals (and of
// the Windows console's control events) that end the program: safe to call there, and a
// second call does nothing.
void undoPendingOutput() noexcept;

} // namespace tarnwick::platform
