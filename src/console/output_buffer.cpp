// The console's bytes on their way to the sink, collected so that it gets them in large
// pieces.
#include "console/output_buffer.h"

namespace tarnwick {

namespace {
constexpr std::size_t Capacity = 64 * 1024;
}

OutputBuffer::OutputBuffer(OutputSink &sink) : sink_(sink), bytes_(Capacity, '\0') {}

void OutputBuffer::appendLarge(std::string_view bytes) {
    sink_.write({bytes_.data(), size_});
    size_ = 0;
    if (bytes.size() > bytes_.size()) return sink_.write(bytes);
    std::memcpy(bytes_.data(), bytes.data(), bytes.size());
    size_ = bytes.size();
}

void OutputBuffer::handOn() {
    if (size_ > 0) sink_.write({bytes_.data(), size_});
    size_ = 0;
    sink_.flush();
}

} // namespace tarnwick
