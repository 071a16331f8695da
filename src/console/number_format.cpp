// The console's number format.
#include "console/number_format.h"

#include <charconv>
#include <cmath>

namespace tarnwick {

namespace detail {

std::size_t exponentItem(bool negative, const char *digits, std::size_t count, char *out) {
    constexpr std::size_t Significant = 7;
    char kept[Significant];
    std::memcpy(kept, digits, Significant);
    int exponent = static_cast<int>(count) - 1;
    // Only the first dropped digit decides the rounding: 5 or more rounds up.
    if (digits[Significant] >= '5') {
        std::size_t i = Significant;
        while (i > 0 && kept[i - 1] == '9')
            kept[--i] = '0';
        if (i == 0) {
            kept[0] = '1'; // 9999999|5 becomes 1000000, one power of ten up
            ++exponent;
        } else {
            ++kept[i - 1];
        }
    }
    std::size_t significant = Significant;
    while (significant > 1 && kept[significant - 1] == '0')
        --significant;
    char *end = out;
    *end++ = negative ? '-' : ' ';
    *end++ = kept[0];
    if (significant > 1) {
        *end = '.';
        // A copy of a fixed size, as many bytes as there may be: `out` has room for them.
        std::memcpy(end + 1, kept + 1, Significant - 1);
        end += significant;
    }
    // A float's exponent has two digits at most.
    end[0] = 'E';
    end[1] = '+';
    end[2] = static_cast<char>('0' + exponent / 10);
    end[3] = static_cast<char>('0' + exponent % 10);
    end[4] = ' ';
    return static_cast<std::size_t>(end + 5 - out);
}

} // namespace detail

std::size_t formatNumber(float value, char *out) {
    // The exact digits of the whole part, with room after them for numberItem's reads.
    char digits[NumberItemCapacity + 8] = {};
    const float whole = std::trunc(std::fabs(value));
    const std::to_chars_result written =
        whole < 1e19f
            ? std::to_chars(digits, digits + NumberItemCapacity, static_cast<std::uint64_t>(whole))
            : std::to_chars(digits, digits + NumberItemCapacity, whole, std::chars_format::fixed,
                            0);
    return numberItem(std::signbit(value) && value != 0, digits,
                      static_cast<std::size_t>(written.ptr - digits), out);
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

} // namespace tarnwick
