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

// Writes a whole number of more than seven digits in exponent form: the first significant
// digit, a period and the further significant digits after trailing zeros are dropped (if
// any remain), then "E+" and the exponent in two digits. Returns the end; `out` must have
// room for 12 bytes.
char *writeExponentForm(const char *digits, std::size_t count, char *out) {
    char kept[SignificantDigits];
    std::memcpy(kept, digits, SignificantDigits);
    int exponent = static_cast<int>(count) - 1;
    // Only the first dropped digit decides the rounding: 5 or more rounds up.
    if (digits[SignificantDigits] >= '5') {
        std::size_t i = SignificantDigits;
        while (i > 0 && kept[i - 1] == '9')
            kept[--i] = '0';
        if (i == 0) {
            kept[0] = '1'; // 9999999|5 becomes 1000000, one power of ten up
            ++exponent;
        } else {
            ++kept[i - 1];
        }
    }
    std::size_t significant = SignificantDigits;
    while (significant > 1 && kept[significant - 1] == '0')
        --significant;
    // Copies of a fixed size, as many bytes as there may be: `out` has room for them.
    *out++ = kept[0];
    if (significant > 1) {
        *out = '.';
        std::memcpy(out + 1, kept + 1, SignificantDigits - 1);
        out += significant;
    }
    // A float's exponent has two digits at most.
    std::memcpy(out, "E+", 2);
    out[2] = static_cast<char>('0' + exponent / 10);
    out[3] = static_cast<char>('0' + exponent % 10);
    return out + 4;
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
    const std::size_t count = wholeDigits(std::trunc(std::fabs(value)), digits);
    if (count <= SignificantDigits) {
        std::memcpy(end, digits, count);
        end += count;
    } else {
        end = writeExponentForm(digits, count, end);
    }
    *end++ = ' ';
    return static_cast<std::size_t>(end - out);
}

std::string formatNumber(float value) {
    char item[NumberItemCapacity];
    return std::string(item, formatNumber(value, item));
}

DecimalCount::DecimalCount(std::uint32_t value, std::uint32_t step) {
    std::fill(digits_, digits_ + Digits, '0');
    first_ = Digits - 1;
    for (int at = Digits - 1; value != 0; value /= 10, --at) {
        digits_[at] = static_cast<char>('0' + value % 10);
        first_ = at;
    }
    for (; step != 0; step /= 10)
        step_[stepDigits_++] = static_cast<char>(step % 10);
}

// Eight digits, as every count from ten million to 2^24 has: seven significant ones,
// rounded at the eighth (no carry leaves the seventh below 99999995), exponent 07.
std::size_t DecimalCount::exponentItem(char *out) const {
    char kept[8];
    std::memcpy(kept, digits_ + Digits - 8, 8);
    if (kept[7] >= '5') {
        int i = 6;
        while (kept[i] == '9')
            kept[i--] = '0';
        ++kept[i];
    }
    int last = 6;
    while (last > 0 && kept[last] == '0')
        --last;
    out[0] = ' ';
    out[1] = kept[0];
    char *end = out + 2;
    if (last > 0) {
        out[2] = '.';
        std::memcpy(out + 3, kept + 1, 6);
        end = out + 3 + last;
    }
    std::memcpy(end, "E+07 ", 5);
    return static_cast<std::size_t>(end + 5 - out);
}

} // namespace tarnwick
