// The console's number format: sign cell, 7 significant digits, exponent form above that.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace tarnwick {

// Formats a whole number the way the console writes it: a sign cell (a blank, or "-"),
// the value rounded to 7 significant digits, and a trailing blank. Up to 7 digits before
// the point are written in full ("27", "9999990"); larger values use the exponent form
// ("1.000002E+07", "2.7E+07"). A fractional part is dropped: the program only writes
// whole counts.
std::string formatNumber(float value);

// The same item written into `out`, which must hold NumberItemCapacity bytes; returns its
// length. Used where a string per number would cost more than the formatting.
inline constexpr std::size_t NumberItemCapacity = 48;
std::size_t formatNumber(float value, char *out);

// A count below 2^24 (which a float holds exactly) kept in decimal digits, for a run of
// counts a fixed step apart: each item comes from the digits, without formatting the
// count anew. item() gives what formatNumber gives for the same count.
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
        const int count = Digits - first_;
        if (count > PlainDigits) return exponentItem(out);
        // Below ten million: a blank, the digits and a blank. Copies of a fixed size, as
        // many bytes as there may be.
        out[0] = ' ';
        std::memcpy(out + 1, digits_ + first_, PlainDigits);
        out[count + 1] = ' ';
        return static_cast<std::size_t>(count) + 2;
    }

  private:
    static constexpr int PlainDigits = 7;
    static constexpr int Digits = 10;
    std::size_t exponentItem(char *out) const;
    // The digits right-aligned, '0' in front; the bytes after them keep every fixed-size
    // copy from the first digit on within the array.
    char digits_[Digits + PlainDigits] = {};
    int first_;              // the index of the first significant digit
    char step_[Digits] = {}; // the step's digits, the last first
    int stepDigits_ = 0;
};

} // namespace tarnwick
