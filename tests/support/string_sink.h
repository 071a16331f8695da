// A console sink that keeps every byte in memory, for comparing them.
#pragma once

#include "console/output_sink.h"

#include <string>

namespace tarnwick::testing {

class StringSink final : public OutputSink {
  public:
    void write(std::string_view bytes) override { bytes_ += bytes; }
    const std::string &bytes() const { return bytes_; }

  private:
    std::string bytes_;
};

} // namespace tarnwick::testing
