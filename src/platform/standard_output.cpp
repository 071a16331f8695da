// Standard output as the console's sink: quiet once writing has failed.
#include "platform/standard_output.h"

namespace tarnwick::platform {

void StandardOutputSink::write(std::string_view bytes) {
    if (!failed_) failed_ = !writeStandardOutput(bytes);
}

} // namespace tarnwick::platform
