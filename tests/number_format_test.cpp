#include "console/number_format.h"
#include <gtest/gtest.h>
TEST(NumberFormat, X) { EXPECT_EQ(tarnwick::formatNumber(27), " 27 "); }
