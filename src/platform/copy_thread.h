// The thread a large body is copied on, beside the one that writes the progress text.
#pragma once

#include <functional>
#include <thread>

namespace tarnwick::platform {

// Starts work on a thread of its own that takes none of the signals the program handles:
// they all reach the thread that writes the terminal, whose handlers give it back. Throws
// std::system_error where the system gives no thread; the caller's signal mask is as it
// was either way.
std::thread startThreadWithoutSignals(std::function<void()> work);

} // namespace tarnwick::platform
