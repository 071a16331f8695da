// A thread's signals: held back while what their handlers look at changes, and the stack
// its fault handlers run on.
#pragma once

#include <csignal>
#include <cstddef>
#include <pthread.h>

namespace tarnwick::platform::posix {

// Holds every signal back from this thread while it lives, and then gives the thread back
// the mask it had: what a handler may look at changes meanwhile, or the handlers do.
class SignalsHeld {
  public:
    SignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, &before_);
    }
    ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

  private:
    sigset_t before_;
};

// The calling thread's fault handlers run on `size` bytes at `memory` from now on, so that
// an overflow of its own stack is handled too; false where the system refuses. Off again
// with nullptr, before the memory goes.
inline bool setAlternateStack(void *memory, std::size_t size) {
    stack_t area{};
    area.ss_sp = memory;
    area.ss_size = size;
    area.ss_flags = memory == nullptr ? SS_DISABLE : 0;
    return ::sigaltstack(&area, nullptr) == 0;
}

// The size of the stack a fault's handler runs on: the undo and the end.
inline constexpr std::size_t FaultStackSize = 64 * 1024;

} // namespace tarnwick::platform::posix
