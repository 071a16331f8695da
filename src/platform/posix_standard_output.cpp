// Standard output on POSIX systems.
#include "platform/standard_output.h"
#include "platform/write_all.h"

#include <unistd.h>

namespace tarnwick::platform {

bool writeStandardOutput(std::string_view bytes) {
    return writeToDescriptor(STDOUT_FILENO, bytes.data(), bytes.size()) == bytes.size();
}

} // namespace tarnwick::platform
