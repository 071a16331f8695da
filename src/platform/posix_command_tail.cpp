// The command line on POSIX systems: the arguments as the shell split them.
#include "platform/command_tail.h"

namespace tarnwick::platform {

CommandLine commandLine(int argc, char **argv) {
    return CommandLine{{argv + 1, argv + argc}, std::nullopt};
}

} // namespace tarnwick::platform
