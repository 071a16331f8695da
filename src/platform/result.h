// How every operation of the program that can fail says so: a Result, its value or a failure
// that carries its cause.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <utility>

namespace tarnwick {

// What the program was doing when it failed: the step its cause line names.
enum class Step : std::uint8_t {
    Unknown,
    OpeningInput,
    ReadingInput,
    // The input's check: what was found says which rule it breaks.
    CheckingInput,
    // The output's folder, and the output's name within it.
    OpeningFolder,
    OpeningOutput,
    // A file beside the output, for the conversion or for the old sound's copy.
    MakingFileBeside,
    // The old sound copied into its file beside, before the new one goes into the old file.
    KeepingOldSound,
    Writing,
    // Storing the new sound on the disk.
    Storing,
    // Putting it in the output's place: renamed over it, named, or copied into it.
    Replacing,
    Memory,
};

// What the system layer itself found wrong, where the system reported no error.
enum class Fault : std::uint8_t {
    None,
    // A name with nothing before its extension: empty, or a folder's.
    NoFileName,
    IsAFolder,
    NotARegularFile,
    // Outputs the program does not write.
    Terminal,
    // A name the system takes for a device (Windows' PRN, AUX, COM1): no file is made.
    Device,
    StandardOutputsFile,
    LinkToNothing,
    ChangedMeanwhile,
    // An old file the new sound would have to be copied into, which the user may not read.
    OldFileNotReadable,
    // Another's file under the name meanwhile (the output's, or the file beside's).
    AnotherFileThere,
    // Too little room on the disk for the new sound beside the old sound's copy, which
    // must stay until the new one is in the old file.
    TooLittleRoom,
};

// A failure: the step, the system's error (errno; on Windows GetLastError()), 0 where the
// system reported none, and what the program found wrong, if anything: what this layer
// found, or what a layer above found in what it was given, in that layer's own numbering
// (0 for nothing), which this one only carries, with the count of bytes it looked at. One
// message on standard output stands for every failure; this is what the line on standard
// error says.
struct Failed {
    Step step = Step::Unknown;
    int error = 0;
    Fault fault = Fault::None;
    std::uint8_t finding = 0;
    std::uint32_t bytesLookedAt = 0;
};

inline Failed failure(Step step, int error = 0) {
    return Failed{step, error, Fault::None, 0, 0};
}
inline Failed failure(Step step, Fault fault) {
    return Failed{step, 0, fault, 0, 0};
}

// The value of an operation that has none to give.
struct Done {};

// An operation's value, or the failure. Tested as a bool; the value is read with * and ->,
// the failure with failure().
template <class T = Done> class [[nodiscard]] Result {
  public:
    Result() requires std::same_as<T, Done> : value_(Done{}) {}
    Result(T value) : value_(std::move(value)) {}
    Result(Failed failure) : failure_(failure) {}

    bool succeeded() const { return value_.has_value(); }
    explicit operator bool() const { return succeeded(); }
    T &operator*() { return *value_; }
    const T &operator*() const { return *value_; }
    T *operator->() { return &*value_; }
    const T *operator->() const { return &*value_; }
    const Failed &failure() const { return failure_; }

  private:
    std::optional<T> value_;
    Failed failure_;
};

// What an operation returns whose cause is not known: `return failed;`.
inline constexpr Failed failed{};

} // namespace tarnwick
