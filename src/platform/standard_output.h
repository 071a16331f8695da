// Standard output as the console's sink.
#pragma once

#include "console/output_sink.h"

#include <string_view>

namespace tarnwick::platform {

// Writes all bytes to standard output; false if it cannot. A console on Windows gets the
// text as UTF-16, its VT sequences carried out by the console API where it has no VT
// processing of its own.
[[nodiscard]] bool writeStandardOutput(std::string_view bytes);

// Standard output as the console's sink, which hands over its bytes in large pieces: each
// goes out as it comes. After a write fails (a closed pipe, a full disk) the rest of the
// messages are dropped; the conversion goes on.
class StandardOutputSink final : public OutputSink {
  public:
    void write(std::string_view bytes) override;

  private:
    bool failed_ = false;
};

} // namespace tarnwick::platform
