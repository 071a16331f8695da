// The console's number format: sign cell, 7 significant digits, exponent form above that.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace tarnwick {

// The longest number item, and then some: what a caller's buffer for one must hold.
inline constexpr std::size_t NumberItemCapacity = 48;

namespace detail {
// numberItem for more than seven digits.
std::size_t exponentItem(bool negative, const char *digits, std::size_t count, char *out);
} // namespace detail

// The number item of a whole number given by its exact decimal digits (no leading 0 but
// for the number 0 itself), the one place the format is made: a sign cell (a blank, or
// "-"), the value rounded to 7 significant digits (the first dropped digit decides: 5 or
// more rounds up), and a trailing blank. Up to 7 digits are written in full ("27",
// "9999990"); more take the exponent form: the first digit, a period and the further
// significant digits after trailing zeros are dropped (if any remain), "E+" and the
// exponent in two digits ("1.000002E+07", "2.7E+07"). `digits` must be readable for 8 bytes
// from its start; `out` must hold NumberItemCapacity bytes. Returns the item's length.
inline std::size_t numberItem(bool negative, const char *digits, std::size_t count, char *out) {
    if (count > 7) return detail::exponentItem(negative, digits, count, out);
    out[0] = negative ? '-' : ' ';
    // A copy of a fixed size, as many bytes as there may be.
    std::memcpy(out + 1, digits, 7);
    out[count + 1] = ' ';
    return count + 2;
}

// The item of a value the console writes: its whole part, as numberItem writes it.
std::string formatNumber(float value);
std::size_t formatNumber(float value, char *out);

// A count below 2^24 (which a float holds exactly) kept in decimal digits, for a run of
// counts a fixed step apart: each item comes from the digits, without converting the count
// anew. item() gives what formatNumber gives for the same count.
class DecimalCount {
  public:
    // The count `value`, to go up by `step` (below 10^8) at each next().
    DecimalCount(std::uint32_t value, std::uint32_t step);

    void next() {
        int at = Digits - 1;
        int carry = 0;
        for (int i = 0; i < stepDigits_; ++i, --at) {
            const int sum = digits_[at] - '0' + step_[i] + carry;
            carry = sum >= 10;
            digits_[at] = static_cast<char>('0' + sum - 10 * carry);
        }
        for (; carry != 0; --at) {
            carry = digits_[at] == '9';
            digits_[at] = carry ? '0' : static_cast<char>(digits_[at] + 1);
        }
        first_ = std::min(first_, at + 1);
    }

    // The number item, written into `out` (NumberItemCapacity bytes); returns its length.
    std::size_t item(char *out) const {
        return numberItem(false, digits_ + first_, static_cast<std::size_t>(Digits - first_), out);
    }

  private:
    static constexpr int Digits = 10;
    // The digits right-aligned, '0' in front; the bytes after them keep numberItem's
    // fixed-size reads from the first digit on within the array.
    char digits_[Digits + 8] = {};
    int first_;              // the index of the first significant digit
    char step_[Digits] = {}; // the step's digits, the last first
    int stepDigits_ = 0;
};

} // namespace tarnwick
