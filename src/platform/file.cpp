// The parts of a file that are the same on every system: ownership and the write loop.
#include "platform/file.h"

#include "platform/write_all.h"

namespace tarnwick::platform {

File::File(File &&other) noexcept : handle_(other.handle_) {
    other.handle_ = NoHandle;
}

File &File::operator=(File &&other) noexcept {
    if (this != &other) {
        if (handle_ != NoHandle) closeHandle();
        handle_ = other.handle_;
        other.handle_ = NoHandle;
    }
    return *this;
}

// A file given up without close() is one whose outcome no longer matters.
File::~File() {
    if (handle_ != NoHandle) closeHandle();
}

std::size_t File::write(std::span<const std::byte> bytes) {
    return writeAll(bytes.data(), bytes.size(), [this](const char *part, std::size_t size) {
        return writeSome(std::as_bytes(std::span(part, size)));
    });
}

bool File::close() {
    if (handle_ == NoHandle) return true;
    const bool closed = closeHandle();
    handle_ = NoHandle;
    return closed;
}

} // namespace tarnwick::platform
