// The one narrow channel through which the console's bytes leave the program.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// Receives the console's bytes. A real sink writes them to standard output; a test sink
// keeps them so that they can be compared byte for byte.
class OutputSink {
public:
    virtual ~OutputSink() = default;
    virtual void write(std::string_view bytes) = 0;
    // Hands everything written so far on; the console calls it where the reader should
    // see the text now.
    virtual void flush() = 0;
};

// Keeps every byte in memory.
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

} // namespace tarnwick
