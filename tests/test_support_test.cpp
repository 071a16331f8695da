// The tests' own tools, where a fault of theirs would read as the program's.
#include "support/process.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tarnwick {
namespace {

using namespace testing;

// A write the disk refuses only when the buffer is flushed, at the close (a full disk, as
// /dev/full always is), fails the test's setup, not the program's run after it.
TEST(TestSupport, WritingAFileFailsWhereTheDiskRefusesItsLastBytes) {
    EXPECT_THROW(writeFile("/dev/full", "a few bytes"), std::runtime_error);
}

} // namespace
} // namespace tarnwick
