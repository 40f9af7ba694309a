// Exact decimal values: a file's numbers are kept as whole multiples of
// 1e-9 of the file's own unit, so that incremental positions accumulate
// without drift and each output point is converted once, by integer
// arithmetic, to 0.001 inch.
#pragma once

#include <cstdint>
#include <string_view>

namespace plotprep {

using nano = int64_t;  // 1e-9 of the file's unit (inch, mm or plotter unit)
__extension__ typedef __int128 wide;  // for products of two positions

constexpr nano per_unit = 1000000000;
// Largest magnitude a number may have: 1e8 units. Far beyond any board, and
// small enough that products of two differences stay inside 128 bits.
constexpr nano number_limit = 100000000LL * per_unit;

// The units a file measures in, with the nano-units one mil holds.
enum class unit { inch, mm, plu };
constexpr int64_t nano_per_mil(unit u) {
    return u == unit::inch ? 1000000LL : u == unit::mm ? 25400000LL : 1016000000LL;
}
const char* unit_name(unit u);

// num / den rounded to the nearest integer, halves away from zero. den != 0.
wide div_round(wide num, wide den);

// An output coordinate in mil from a position in nano-units.
inline int64_t to_mil(nano v, unit u) { return static_cast<int64_t>(div_round(v, nano_per_mil(u))); }
// The same as a real number, for geometry.
inline double to_mil_real(nano v, unit u) {
    return static_cast<double>(v) / static_cast<double>(nano_per_mil(u));
}

// digits (decimal, no sign) x 10^exp10 units, negated when `neg`, in
// nano-units; digits beyond the ninth decimal are rounded half away from zero.
// False when the value is beyond number_limit or `digits` holds a non-digit.
bool scaled_digits(std::string_view digits, int exp10, bool neg, nano& out);

// A plain decimal such as "-12.5", ".25", "+3" or "7.": false when it is not
// one or is out of range. Leading and trailing blanks are not accepted.
bool parse_decimal(std::string_view s, nano& out);

// A real number for parameters that are no positions (sizes, angles).
inline double real(nano v) { return static_cast<double>(v) / static_cast<double>(per_unit); }

}  // namespace plotprep
