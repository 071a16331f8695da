// The console's bytes on their way to the sink, collected so that it gets them in large
// pieces.
#pragma once

#include "console/output_sink.h"

#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick {

class OutputBuffer {
  public:
    explicit OutputBuffer(OutputSink &sink);

    void append(std::string_view bytes) {
        if (bytes.size() > Capacity - size_) return appendLarge(bytes);
        std::memcpy(bytes_.data() + size_, bytes.data(), bytes.size());
        size_ += bytes.size();
    }
    // The free space, at least `size` bytes (at most 4 KiB), to be filled in place and
    // then counted with commit().
    std::span<char> space(std::size_t size) {
        if (Capacity - size_ < size) handOn();
        return {bytes_.data() + size_, Capacity - size_};
    }
    void commit(std::size_t size) { size_ += size; }
    // Gives the sink everything collected.
    void handOn();

  private:
    static constexpr std::size_t Capacity = 64 * 1024;
    void appendLarge(std::string_view bytes);

    OutputSink &sink_;
    std::string bytes_; // a fixed buffer; the first size_ bytes are waiting
    std::size_t size_ = 0;
};

} // namespace tarnwick
