// A console sink that keeps every byte in memory, for comparing them.
#pragma once

#include "console/output_sink.h"

#include <string>

namespace tarnwick::testing {

class StringSink final : public OutputSink {
  public:
    void write(std::string_view bytes) override { bytes_ += bytes; }
    void flush() override { ++flushes_; }
    const std::string &bytes() const { return bytes_; }
    int flushes() const { return flushes_; }

  private:
    std::string bytes_;
    int flushes_ = 0;
};

} // namespace tarnwick::testing
