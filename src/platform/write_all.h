// The loop that finishes a write which the system takes in parts.
#pragma once

#include <cstddef>
#include <optional>

namespace tarnwick::platform {

// Hands bytes to writeSome(data, size) until all are written; writeSome writes a part
// and returns its size, or nullopt or 0 when it cannot go on. Returns how many were
// written.
template <class WriteSome>
std::size_t writeAll(const void *data, std::size_t size, WriteSome writeSome) {
    const char *bytes = static_cast<const char *>(data);
    std::size_t written = 0;
    while (written < size) {
        const std::optional<std::size_t> part = writeSome(bytes + written, size - written);
        if (!part || *part == 0) break;
        written += *part;
    }
    return written;
}

} // namespace tarnwick::platform
