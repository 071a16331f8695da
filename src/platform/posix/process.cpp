// The process on POSIX systems: the arguments as the shell split them, and a copy thread
// with every signal blocked, so that the main thread takes them.
#include "platform/process.h"

#include "platform/posix/signals_held.h"

#include <csignal>
#include <memory>
#include <new>
#include <pthread.h>

namespace tarnwick::platform {

CommandLine commandLine(int argc, char **argv) {
    // The shell has split and unquoted the words already; no raw tail is kept.
    return CommandLine{{argv + 1, argv + argc}, std::nullopt};
}

// A handler that ran on the copy's thread would write the restore bytes while the main
// thread goes on writing its text, the two interleaved; on the main thread it runs between
// two of its writes, and its CAN ends a control sequence that one cut off. So every signal
// goes to the main thread, but the faults of the copy's own instructions (a bad access, a
// file that shrank under a mapping): those can only be that thread's, and blocked they
// would end the program without its undo. Their handlers run on an alternate stack of the
// thread's own, so that an overflow of its stack is undone too (without the memory for
// one, on its own stack). A thread starts with the mask of the thread that starts it: the
// mask is full for the moment of the start, and this thread has its own back afterwards,
// also when no thread can be started.
std::thread startThreadWithoutSignals(std::function<void()> work) {
    std::unique_ptr<char[]> faultStack(new (std::nothrow) char[posix::FaultStackSize]);
    const posix::SignalsHeld held;
    return std::thread([work = std::move(work), faultStack = std::move(faultStack)] {
        const bool ownStack =
            faultStack && posix::setAlternateStack(faultStack.get(), posix::FaultStackSize);
        sigset_t faults;
        sigemptyset(&faults);
        for (int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE})
            sigaddset(&faults, fault);
        ::pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
        work();
        // Off before its memory goes with the thread's work.
        if (ownStack) (void)posix::setAlternateStack(nullptr, 0);
    });
}

} // namespace tarnwick::platform
