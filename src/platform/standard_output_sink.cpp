// Standard output as the console's sink: quiet once writing has failed.
#include "platform/terminal.h"

namespace tarnwick::platform {

void StandardOutputSink::write(std::string_view bytes) {
    if (!failed_) failed_ = !writeStandardOutput(bytes);
}

// The console's pieces are written as they come: nothing waits here.
void StandardOutputSink::flush() {}

} // namespace tarnwick::platform
