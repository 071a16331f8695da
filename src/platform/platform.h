// What differs between operating systems: standard output, the command tail, files.
#pragma once

#include "app/command_line.h"
#include "console/output_sink.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::platform {

// The command line: on POSIX the arguments after the program's name; on Windows the raw
// text after it, with the arguments the system's rules find in it. Both in UTF-8.
CommandLine commandLine(int argc, char **argv);

// What the program's standard output is.
struct StandardOutput {
    bool isScreen = false; // a terminal that understands VT sequences
    int width = 80;        // its columns; 80 when unknown
};

// Looks at standard output once, at start, and prepares it for the program's bytes:
// SIGPIPE no longer ends the program (a closed pipe only stops the messages), and a
// terminal is switched to UTF-8 and VT sequences where the system needs that.
StandardOutput prepareStandardOutput();

// From now until the end, a SIGINT, SIGTERM or SIGHUP first writes these bytes to
// standard output, then ends the program as that signal does.
void restoreTerminalOnSignal(std::string_view bytes);

// Writes all bytes to standard output (finishing short writes, retrying on EINTR); false
// if it cannot.
bool writeStandardOutput(std::string_view bytes);

// Standard output as a sink, buffered.
// After a write fails (a closed pipe, a full disk) the rest of the messages are dropped;
// the conversion goes on.
class StandardOutputSink final : public OutputSink {
public:
    StandardOutputSink() = default;
    ~StandardOutputSink() override;
    void write(std::string_view bytes) override;
    void flush() override;

private:
    std::string buffer_;
    bool failed_ = false;
};

// An open file, closed when the value goes away.
class File {
public:
    // An existing regular file, for reading. Never creates or changes anything; does not
    // wait on a FIFO.
    static std::optional<File> openForReading(const std::string &path);
    // A file for writing from its first byte, created empty if no file of that name
    // exists; an existing one is not shortened. Regular files and character devices
    // only: anything else is closed again and refused.
    static std::optional<File> openForWriting(const std::string &path);
    // A new, empty regular file; fails if the name exists.
    static std::optional<File> createNew(const std::string &path);

    File(File &&other) noexcept;
    File &operator=(File &&other) noexcept;
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    ~File();

    std::optional<std::uint64_t> size() const;
    // Whether both denote the same file, by the file system's identity of the two.
    bool isSameFileAs(const File &other) const;

    // Reads up to buffer.size() bytes; 0 at the end; nullopt on an error.
    std::optional<std::size_t> read(std::span<std::byte> buffer);
    // Writes all bytes; returns how many were written, fewer only when writing failed.
    std::size_t write(std::span<const std::byte> bytes);
    // Copies up to count bytes from the source's current position to this file's inside
    // the system, where it can do that; nullopt where it cannot, and nothing moved.
    // Otherwise returns how many were copied: fewer than count at the end of the source
    // or when writing failed.
    std::optional<std::uint64_t> copyFrom(File &source, std::uint64_t count);
    // Closes the file; false if closing reported an error (such as data that could not
    // be stored). Closing twice is harmless.
    bool close();

private:
    explicit File(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

// Removes a file by its name.
bool removeFile(const std::string &path);

} // namespace tarnwick::platform
