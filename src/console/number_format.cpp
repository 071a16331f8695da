// The console's number format.
#include "console/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tarnwick {

namespace {

constexpr std::size_t SignificantDigits = 7;

// Writes the decimal digits of n at the start of `out`, which has room for 20; returns
// their count.
std::size_t decimalDigits(std::uint64_t n, char *out) {
    char *end = n <= UINT32_MAX ? std::to_chars(out, out + 20, static_cast<std::uint32_t>(n)).ptr
                                : std::to_chars(out, out + 20, n).ptr;
    return static_cast<std::size_t>(end - out);
}

// The exact decimal digits of a whole, non-negative float; returns their count.
std::size_t wholeDigits(float magnitude, char (&digits)[NumberItemCapacity]) {
    if (magnitude < 1e19f) return decimalDigits(static_cast<std::uint64_t>(magnitude), digits);
    auto written =
        std::to_chars(digits, digits + sizeof digits, magnitude, std::chars_format::fixed, 0);
    return static_cast<std::size_t>(written.ptr - digits);
}

} // namespace

std::size_t formatNumber(float value, char *out) {
    // The common case, a progress count: a whole number below ten million.
    if (value >= 0 && value < 1e7f) {
        out[0] = ' ';
        const std::size_t count = decimalDigits(static_cast<std::uint32_t>(value), out + 1);
        out[count + 1] = ' ';
        return count + 2;
    }
    char *end = out;
    *end++ = std::signbit(value) && value != 0 ? '-' : ' ';
    char digits[NumberItemCapacity];
    std::size_t count = wholeDigits(std::trunc(std::fabs(value)), digits);

    if (count <= SignificantDigits) {
        std::memcpy(end, digits, count);
        end += count;
    } else {
        int exponent = static_cast<int>(count) - 1;
        // Only the first dropped digit decides the rounding: 5 or more rounds up.
        if (digits[SignificantDigits] >= '5') {
            std::size_t i = SignificantDigits;
            while (i > 0 && digits[i - 1] == '9')
                digits[--i] = '0';
            if (i == 0) {
                digits[0] = '1'; // 9999999|5 becomes 1000000, one power of ten up
                ++exponent;
            } else {
                ++digits[i - 1];
            }
        }
        std::size_t kept = SignificantDigits;
        while (kept > 1 && digits[kept - 1] == '0')
            --kept;
        *end++ = digits[0];
        if (kept > 1) {
            *end++ = '.';
            std::memcpy(end, digits + 1, kept - 1);
            end += kept - 1;
        }
        *end++ = 'E';
        *end++ = '+';
        if (exponent < 10) *end++ = '0';
        end = std::to_chars(end, out + NumberItemCapacity, exponent).ptr;
    }
    *end++ = ' ';
    return static_cast<std::size_t>(end - out);
}

std::string formatNumber(float value) {
    char item[NumberItemCapacity];
    return std::string(item, formatNumber(value, item));
}

} // namespace tarnwick
