// The console's number format: plain digits below ten million, exponent form above.
#include "console/number_format.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

struct NumberCase {
    const char *name;
    float value;
    const char *item;
};

class NumberFormatTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberFormatTest, WritesSignCellDigitsAndTrailingBlank) {
    EXPECT_EQ(formatNumber(GetParam().value), GetParam().item);
}

INSTANTIATE_TEST_SUITE_P(
    Values, NumberFormatTest,
    ::testing::Values(NumberCase{"Zero", 0, " 0 "}, NumberCase{"FirstCount", 27, " 27 "},
                      NumberCase{"FourthCount", 108, " 108 "},
                      NumberCase{"LastInDigits", 9'999'990, " 9999990 "},
                      // Eight digits: rounded to seven significant ones.
                      NumberCase{"TenMillion", 10'000'000, " 1E+07 "},
                      NumberCase{"FirstInExponentForm", 10'000'017, " 1.000002E+07 "},
                      NumberCase{"RoundedUp", 10'000'071, " 1.000007E+07 "},
                      NumberCase{"TrailingZerosDropped", 10'000'098, " 1.00001E+07 "},
                      NumberCase{"OneDigitAfterThePoint", 27'000'000, " 2.7E+07 "},
                      NumberCase{"LastCountShown", 16'777'206, " 1.677721E+07 "},
                      NumberCase{"TwoTo24", 16'777'216, " 1.677722E+07 "},
                      // The first dropped digit is 5 and nothing follows it: rounds up.
                      NumberCase{"HalfRoundsUp", 10'000'005, " 1.000001E+07 "},
                      NumberCase{"LessThanHalfRoundsDown", 10'000'004, " 1E+07 "},
                      // A carry through every digit moves the exponent.
                      NumberCase{"CarryMovesTheExponent", 99'999'997'952.0f, " 1E+11 "},
                      NumberCase{"NoCarry", 99'999'992.0f, " 9.999999E+07 "},
                      NumberCase{"TwoDigitExponent", 1e20f, " 1E+20 "},
                      NumberCase{"Negative", -27, "-27 "}),
    [](const auto &info) { return info.param.name; });

// The counts of a run, kept in decimal digits, give the same items as formatting each.
TEST(DecimalCount, GivesWhatFormatNumberGives) {
    struct Run {
        std::uint32_t first, step, last;
    } runs[] = {
        {27, 27, 16'777'216},        // every progress count
        {0, 1, 20'000},              // every digit count's first carries
        {9'999'000, 1, 10'001'000},  // into exponent form
        {16'776'000, 1, 16'777'216}, // up to 2^24
        {99'990, 7, 100'500},
    };
    for (const Run &run : runs) {
        DecimalCount count(run.first, run.step);
        char item[NumberItemCapacity];
        for (std::uint32_t value = run.first; value <= run.last; value += run.step, count.next()) {
            ASSERT_EQ(std::string(item, count.item(item)), formatNumber(static_cast<float>(value)))
                << value;
        }
    }
}

} // namespace
} // namespace tarnwick
