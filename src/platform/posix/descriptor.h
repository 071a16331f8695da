// Descriptors as the POSIX files code holds them: closed when they go, their files told
// apart by identity, opened without waiting on a FIFO.
#pragma once

#include <cstdint>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tarnwick::platform::posix {

// A descriptor, closed when the value goes.
class Descriptor {
  public:
    explicit Descriptor(int descriptor = -1) : descriptor_(descriptor) {}
    Descriptor(Descriptor &&other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    Descriptor &operator=(Descriptor &&other) noexcept {
        std::swap(descriptor_, other.descriptor_);
        return *this;
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    int get() const { return descriptor_; }
    int release() { return std::exchange(descriptor_, -1); }

  private:
    int descriptor_;
};

inline std::optional<struct stat> status(int descriptor) {
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) return std::nullopt;
    return info;
}

// A device number as the program keeps it (dev_t is signed on macOS).
inline std::uint64_t deviceOf(const struct stat &info) {
    return static_cast<std::uint64_t>(info.st_dev);
}

inline bool sameFile(const struct stat &a, std::uint64_t device, std::uint64_t inode) {
    return deviceOf(a) == device && a.st_ino == inode;
}

inline bool sameFile(const struct stat &a, const struct stat &b) {
    return sameFile(a, deviceOf(b), b.st_ino);
}

// Opens without waiting (a FIFO would wait for its other end), then makes the descriptor
// blocking again; -1 with errno set if either fails.
int openWithoutWaiting(int directory, const char *name, int flags);

} // namespace tarnwick::platform::posix
