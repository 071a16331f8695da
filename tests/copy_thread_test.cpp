// The copy's thread takes no signals but the faults of its own instructions: the others all
// reach the main thread, whose handlers undo an unfinished output and give the terminal
// back.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <pthread.h>

namespace tarnwick {
namespace {

sigset_t currentMask() {
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return mask;
}

TEST(CopyThread, BlocksEverySignalButTheFaultsAndLeavesTheCallersMaskAsItWas) {
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, SIGUSR2);
    ::pthread_sigmask(SIG_BLOCK, &one, nullptr);
    const sigset_t before = currentMask();
    sigset_t inside;
    sigemptyset(&inside);
    std::thread copy = platform::startThreadWithoutSignals([&] { inside = currentMask(); });
    copy.join();
    const sigset_t after = currentMask();
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    for (int signal = 1; signal < NSIG; ++signal) {
        // SIGKILL and SIGSTOP cannot be blocked; the C library keeps two for itself.
        if (signal == SIGKILL || signal == SIGSTOP || (signal > 31 && signal < SIGRTMIN)) continue;
        const bool fault =
            signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE;
        EXPECT_EQ(sigismember(&inside, signal), fault ? 0 : 1)
            << strsignal(signal) << (fault ? " does not reach the copy" : " reaches the copy");
        EXPECT_EQ(sigismember(&after, signal), sigismember(&before, signal)) << strsignal(signal);
    }
}

} // namespace
} // namespace tarnwick
