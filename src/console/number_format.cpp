// The console's number format.
#include "console/number_format.h"

#include <charconv>
#include <cmath>

namespace tarnwick {

namespace {

constexpr std::size_t SignificantDigits = 7;

// The exact decimal digits of a whole, non-negative float.
std::string wholeDigits(float magnitude) {
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, magnitude,
                                      std::chars_format::fixed, 0);
    if (error != std::errc{}) return "0";
    return std::string(buffer, end);
}

} // namespace

std::string formatNumber(float value) {
    std::string item(1, std::signbit(value) && value != 0 ? '-' : ' ');
    std::string digits = wholeDigits(std::trunc(std::fabs(value)));

    if (digits.size() <= SignificantDigits) {
        item += digits;
    } else {
        int exponent = static_cast<int>(digits.size()) - 1;
        // Only the first dropped digit decides the rounding: 5 or more rounds up.
        bool roundUp = digits[SignificantDigits] >= '5';
        digits.resize(SignificantDigits);
        if (roundUp) {
            std::size_t i = SignificantDigits;
            while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
            if (i == 0) {
                digits.insert(digits.begin(), '1');
                digits.pop_back();
                ++exponent;
            } else {
                ++digits[i - 1];
            }
        }
        while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
        item += digits[0];
        if (digits.size() > 1) {
            item += '.';
            item.append(digits, 1);
        }
        item += "E+";
        if (exponent < 10) item += '0';
        item += std::to_string(exponent);
    }
    item += ' ';
    return item;
}

} // namespace tarnwick
