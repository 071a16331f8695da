// The copy's thread takes no signals but the faults of its own instructions: the others all
// reach the main thread, whose handlers undo an unfinished output and give the terminal
// back. A fault of its own is undone too, an overflow of its stack included.
#include "platform/files.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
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

// Deeper and deeper, each frame's bytes kept, until the thread's stack has no more.
volatile bool deepEnough = false;
[[gnu::noinline]] int deeper(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (deepEnough) return frame[0];
    return deeper(depth + 1) + frame[0];
}

TEST(CopyThread, AStackOverflowOnItStillRemovesTheFileBeside) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's runtime handles a stack overflow itself";
#endif
    testing::TemporaryDirectory directory;
    const std::string output = (directory / "loop.voc").string();
    EXPECT_EXIT(
        {
            platform::endCleanlyOnSignals("");
            platform::OutputTarget target = platform::OutputTarget::find(output);
            Result<platform::PendingOutput> pending = platform::PendingOutput::beside(target);
            if (!pending || testing::entries(directory.path()).size() != 1) std::_Exit(2);
            std::thread copy = platform::startThreadWithoutSignals([] { (void)deeper(0); });
            copy.join();
            std::_Exit(3);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    EXPECT_TRUE(testing::entries(directory.path()).empty())
        << ::testing::PrintToString(testing::entries(directory.path()));
}

} // namespace
} // namespace tarnwick
