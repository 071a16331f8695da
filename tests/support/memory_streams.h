// In-memory byte source and sink for driving the conversion without files.
#pragma once

#include "convert/repeating_voc.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace tarnwick::testing {

// Hands out its bytes in reads of at most `chunk` bytes; fails the read that would start
// at or past `failAt`.
class MemorySource final : public ByteSource {
  public:
    explicit MemorySource(std::string bytes,
                          std::size_t chunk = std::numeric_limits<std::size_t>::max(),
                          std::size_t failAt = std::numeric_limits<std::size_t>::max())
        : bytes_(std::move(bytes)), chunk_(chunk), failAt_(failAt) {}
    std::optional<std::size_t> read(std::span<std::byte> buffer) override {
        if (next_ >= failAt_) return std::nullopt;
        std::size_t n = std::min({buffer.size(), bytes_.size() - next_, chunk_});
        std::copy_n(reinterpret_cast<const std::byte *>(bytes_.data() + next_), n, buffer.data());
        next_ += n;
        return n;
    }

  private:
    std::string bytes_;
    std::size_t chunk_;
    std::size_t failAt_;
    std::size_t next_ = 0;
};

// Keeps what is written; refuses every byte from position `capacity` on, like a full disk.
class MemorySink final : public ByteSink {
  public:
    explicit MemorySink(std::size_t capacity = std::numeric_limits<std::size_t>::max())
        : capacity_(capacity) {}
    std::size_t write(std::span<const std::byte> bytes) override {
        std::size_t n = std::min(bytes.size(), capacity_ - std::min(capacity_, bytes_.size()));
        bytes_.append(reinterpret_cast<const char *>(bytes.data()), n);
        return n;
    }
    const std::string &bytes() const { return bytes_; }

  private:
    std::size_t capacity_;
    std::string bytes_;
};

// Records every progress report.
class RecordedProgress final : public BodyProgress {
  public:
    void bodyWritten(std::uint64_t total) override { reports.push_back(total); }
    std::vector<std::uint64_t> reports;
};

} // namespace tarnwick::testing
