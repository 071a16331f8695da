// The console's number format: sign cell, 7 significant digits, exponent form above that.
#pragma once

#include <cstddef>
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

} // namespace tarnwick
