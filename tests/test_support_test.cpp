// The tests' own tools, where a fault of theirs would read as the program's.
#include "support/process.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <stdexcept>

namespace tarnwick {
namespace {

using namespace testing;

// A write the disk refuses only when the buffer is flushed, at the close (a full disk, as
// /dev/full always is), fails the test's setup, not the program's run after it.
TEST(TestSupport, WritingAFileFailsWhereTheDiskRefusesItsLastBytes) {
    EXPECT_THROW(writeFile("/dev/full", "a few bytes"), std::runtime_error);
}

// A test's process killed (as ctest kills one that runs past its time limit) leaves
// nothing of its own: its folder removed, its tmux server and the processes it started
// ended, by the watchdog that waits for its end.
TEST(TestSupport, AKilledTestsFolderTmuxServerAndProcessesGoWithIt) {
    if (!haveProgram("tmux")) GTEST_SKIP() << "tmux is not installed";
    TemporaryDirectory directory;
    const std::filesystem::path report = directory / "left.txt";
    BackgroundProcess hanging({LEAVE_AND_HANG_BINARY, report.string()}, directory.path());
    ASSERT_TRUE(hanging.waitFor([&] { return std::filesystem::exists(report); }, "its report"));
    const std::vector<std::string> left = linesOf(readFile(report));
    ASSERT_EQ(left.size(), 3u);
    const std::string folder = left[0], socket = left[1];
    const int sleeper = std::stoi(left[2]);
    ASSERT_TRUE(std::filesystem::exists(folder));
    auto serverRuns = [&] { return runShell("tmux -S '" + socket + "' has-session").status == 0; };
    ASSERT_TRUE(serverRuns());
    hanging.signal(SIGKILL);
    EXPECT_EQ(hanging.waitForExit(Patience), 128 + SIGKILL);
    // A process ended, but not yet waited for by its parent (init), counts as gone.
    auto ended = [](int pid) { return processState(pid) == 0 || processState(pid) == 'Z'; };
    EXPECT_TRUE(waitUntil([&] { return !std::filesystem::exists(folder); }, Patience)) << folder;
    EXPECT_TRUE(waitUntil([&] { return !serverRuns(); }, Patience)) << socket;
    EXPECT_TRUE(waitUntil([&] { return ended(sleeper); }, Patience)) << sleeper;
}

} // namespace
} // namespace tarnwick
