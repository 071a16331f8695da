// The process on POSIX systems: the arguments as the shell split them, and a copy thread
// with every signal blocked, so that the main thread takes them.
#include "platform/process.h"

#include "platform/signals.h"

namespace tarnwick::platform {

CommandLine commandLine(int argc, char **argv) {
    return CommandLine{{argv + 1, argv + argc}, std::nullopt};
}

std::thread startThreadWithoutSignals(std::function<void()> work) {
    // The new thread takes the mask it starts with; this one has its own back afterwards,
    // also when no thread can be started.
    const SignalsHeld held;
    return std::thread(std::move(work));
}

} // namespace tarnwick::platform
