// The one loop that writes a whole buffer, on Windows.
#include "platform/windows_text.h"
#include "platform/write_all.h"

#include <algorithm>

namespace tarnwick::platform {

std::size_t writeToHandle(void *handle, const void *data, std::size_t size) noexcept {
    const char *next = static_cast<const char *>(data);
    std::size_t left = size;
    while (left > 0) {
        DWORD done = 0;
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(left, LargestTransfer));
        if (!WriteFile(handle, next, piece, &done, nullptr) || done == 0) break;
        next += done;
        left -= done;
    }
    return size - left;
}

} // namespace tarnwick::platform
