// The console's bytes on their way to the sink, collected so that it gets them in large
// pieces.
#include "console/output_buffer.h"

namespace tarnwick {

OutputBuffer::OutputBuffer(OutputSink &sink) : sink_(sink), bytes_(Capacity, '\0') {}

void OutputBuffer::handOn() {
    if (size_ > 0) sink_.write({bytes_.data(), size_});
    size_ = 0;
}

void OutputBuffer::appendLarge(std::string_view bytes) {
    handOn();
    if (bytes.size() <= Capacity) return append(bytes);
    sink_.write(bytes);
}

} // namespace tarnwick
