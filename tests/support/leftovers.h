// What a test makes that must not outlive its process: its folders, its tmux servers and
// the processes it starts. A ctest timeout kills the test's process, which cannot clean up
// then; a watchdog it starts, which waits for its end however it comes, does.
#pragma once

#include <filesystem>

namespace tarnwick::testing {

// Removed, or its tmux server ended, once the test's process has ended, if it is still
// there. The first call starts the watchdog, and puts the test's process in a process
// group of its own (unless it reads a terminal), whose every process the watchdog ends
// where the test's process did not end as a program does (killed, timed out).
void removeWhenTheTestEnds(const std::filesystem::path &folder);
void endTmuxWhenTheTestEnds(const std::filesystem::path &socket);

} // namespace tarnwick::testing
