// The console's bytes on their way to the sink, collected so that it gets them in large
// pieces.
#pragma once

#include "console/output_sink.h"

#include <cstring>
#include <memory>
#include <span>
#include <string_view>

namespace tarnwick {

class OutputBuffer {
  public:
    // Left as the allocator gives it: a page is touched only once text reaches it.
    explicit OutputBuffer(OutputSink &sink)
        : sink_(sink), bytes_(std::make_unique_for_overwrite<char[]>(Capacity)) {}

    void append(std::string_view bytes) {
        if (bytes.size() > Capacity - size_) return appendLarge(bytes);
        std::memcpy(bytes_.get() + size_, bytes.data(), bytes.size());
        size_ += bytes.size();
    }
    // The free space, at least `size` bytes (at most 4 KiB), to be filled in place and
    // then counted with commit().
    std::span<char> space(std::size_t size) {
        if (Capacity - size_ < size) handOn();
        return {bytes_.get() + size_, Capacity - size_};
    }
    void commit(std::size_t size) { size_ += size; }
    // Gives the sink everything collected.
    void handOn() {
        if (size_ > 0) sink_.write({bytes_.get(), size_});
        size_ = 0;
    }

  private:
    static constexpr std::size_t Capacity = 64 * 1024;
    // What does not fit goes after what is collected: in the buffer when it fits an empty
    // one, straight to the sink otherwise.
    void appendLarge(std::string_view bytes) {
        handOn();
        if (bytes.size() <= Capacity) return append(bytes);
        sink_.write(bytes);
    }

    OutputSink &sink_;
    std::unique_ptr<char[]> bytes_; // a fixed buffer; the first size_ bytes are waiting
    std::size_t size_ = 0;
};

} // namespace tarnwick
