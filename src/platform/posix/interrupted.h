// How often a call that a signal interrupted is made again.
#pragma once

namespace tarnwick::platform::posix {

// A call that a signal interrupts (EINTR) is made again, up to this many times in a row
// without progress: a burst of resizes, or a stop and fg, interrupts a few; a call that
// keeps being interrupted (a storm of signals, a file system that answers EINTR to
// everything) then fails with EINTR, rather than hang the run.
inline constexpr int InterruptedRetries = 1000;

} // namespace tarnwick::platform::posix
