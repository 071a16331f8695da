// The process on POSIX systems: the arguments as the shell split them, and a copy thread
// with every signal blocked, so that the main thread takes them.
#include "platform/process.h"

#include <csignal>
#include <pthread.h>

namespace tarnwick::platform {

CommandLine commandLine(int argc, char **argv) {
    return CommandLine{{argv + 1, argv + argc}, std::nullopt};
}

std::thread startThreadWithoutSignals(std::function<void()> work) {
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &before);
    // The mask as it was afterwards, also when no thread can be started.
    struct Restored {
        const sigset_t &mask;
        ~Restored() { ::pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
    } restored{before};
    return std::thread(std::move(work)); // takes the mask it starts with
}

} // namespace tarnwick::platform
