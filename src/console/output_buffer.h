// The console's bytes on their way to the sink, collected so that it gets them in large
// pieces.
#pragma once

#include "console/output_sink.h"

#include <cstring>
#include <string>
#include <string_view>

namespace tarnwick {

class OutputBuffer {
  public:
    explicit OutputBuffer(OutputSink &sink);

    void append(std::string_view bytes) {
        if (bytes.size() > bytes_.size() - size_) return appendLarge(bytes);
        std::memcpy(bytes_.data() + size_, bytes.data(), bytes.size());
        size_ += bytes.size();
    }
    // Gives the sink everything collected and asks it to hand it on.
    void handOn();
    // Drops what is collected and not yet given to the sink.
    void discard() { size_ = 0; }

  private:
    void appendLarge(std::string_view bytes);

    OutputSink &sink_;
    std::string bytes_; // a fixed buffer; the first size_ bytes are waiting
    std::size_t size_ = 0;
};

} // namespace tarnwick
