// The one loop that writes bytes to a descriptor, for the terminal, the files and the
// handlers of signals alike, and the copy of a whole file built on it.
#pragma once

#include <cstddef>

namespace tarnwick::platform::posix {

// Writes all bytes to a descriptor: retries on EINTR, finishes short writes, and waits while
// a non-blocking descriptor is full. With a wait of 0 or more milliseconds, it waits no
// longer than that in all (a paused terminal takes nothing until Ctrl-Q) and returns what
// was written by then. Returns how many were written, fewer only when writing failed or
// the wait ran out. Only calls that are safe in a signal handler, and errno as it was; the
// error of a write that failed goes into `error`, where there is one.
std::size_t writeToDescriptor(int descriptor, const void *data, std::size_t size,
                              int waitMilliseconds = -1, int *error = nullptr) noexcept;

// Copies the whole of `from` over `to` from their first bytes and cuts `to` to that
// length; false with errno set where that fails. Only calls that are safe in a signal
// handler: its buffer is one, shared by the program and the handlers, which take it only
// to end the program.
bool copyWhole(int from, int to) noexcept;

} // namespace tarnwick::platform::posix
