// Files as the conversion uses them: opened, read, written, compared and removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tarnwick::platform {

// An open file, closed when the value goes away.
class File {
  public:
    // An existing regular file, for reading. Never creates or changes anything; does not
    // wait on a FIFO.
    [[nodiscard]] static std::optional<File> openForReading(const std::string &path);
    // A file for writing from its first byte, created empty if no file of that name
    // exists; an existing one is not shortened. Regular files and character devices
    // only: anything else is closed again and refused.
    [[nodiscard]] static std::optional<File> openForWriting(const std::string &path);
    // A new, empty regular file; fails if the name exists.
    [[nodiscard]] static std::optional<File> createNew(const std::string &path);

    File(File &&other) noexcept;
    File &operator=(File &&other) noexcept;
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    ~File();

    [[nodiscard]] std::optional<std::uint64_t> size() const;
    // Whether both denote the same file, by the file system's identity of the two.
    [[nodiscard]] bool isSameFileAs(const File &other) const;

    // Reads up to buffer.size() bytes; 0 at the end; nullopt on an error.
    [[nodiscard]] std::optional<std::size_t> read(std::span<std::byte> buffer);
    // Writes all bytes; returns how many were written, fewer only when writing failed.
    [[nodiscard]] std::size_t write(std::span<const std::byte> bytes);
    // Closes the file; false if closing reported an error (such as data that could not
    // be stored). Closing twice is harmless.
    [[nodiscard]] bool close();

  private:
    // A descriptor on POSIX, a HANDLE on Windows; -1 is "none" on both.
    using Handle = std::intptr_t;
    static constexpr Handle NoHandle = -1;
    explicit File(Handle handle) : handle_(handle) {}

    // What each system does its own way.
    // Writes some of the bytes; how many, or nullopt on an error (0 is an error too).
    std::optional<std::size_t> writeSome(std::span<const std::byte> bytes);
    // Releases the handle; false if the system reported an error.
    bool closeHandle();

    Handle handle_;
};

// Removes a file by its name.
[[nodiscard]] bool removeFile(const std::string &path);

} // namespace tarnwick::platform
