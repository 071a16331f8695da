// The one loop that writes a whole buffer: every byte the program writes goes through it.
#pragma once

#include <cstddef>

namespace tarnwick::platform {

#ifdef _WIN32
// Writes all bytes to a file or pipe handle, in pieces WriteFile takes; returns how many
// were written, fewer only when writing failed.
std::size_t writeToHandle(void *handle, const void *data, std::size_t size) noexcept;
#else
// Writes all bytes to a descriptor: retries on EINTR, finishes short writes, and waits while
// a non-blocking descriptor is full. With a wait of 0 or more milliseconds, it waits no
// longer than that in all (a paused terminal takes nothing until Ctrl-Q) and returns what
// was written by then. Returns how many were written, fewer only when writing failed or
// the wait ran out. Only calls that are safe in a signal handler, and errno as it was.
std::size_t writeToDescriptor(int descriptor, const void *data, std::size_t size,
                              int waitMilliseconds = -1) noexcept;
#endif

} // namespace tarnwick::platform
