// Standard output as the console's sink: buffered, and quiet once writing has failed.
#include "platform/terminal.h"

namespace tarnwick::platform {

namespace {
constexpr std::size_t StandardOutputBuffer = 64 * 1024;
}

StandardOutputSink::~StandardOutputSink() {
    flush();
}

void StandardOutputSink::write(std::string_view bytes) {
    if (failed_) return;
    if (buffer_.empty() && bytes.size() >= StandardOutputBuffer) {
        failed_ = !writeStandardOutput(bytes);
        return;
    }
    buffer_ += bytes;
    if (buffer_.size() >= StandardOutputBuffer) flush();
}

void StandardOutputSink::flush() {
    if (!failed_ && !buffer_.empty()) failed_ = !writeStandardOutput(buffer_);
    buffer_.clear();
}

} // namespace tarnwick::platform
