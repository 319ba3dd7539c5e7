// Number rules as Python has them: rounding half to even on the exact binary value, floor
// division and modulo toward minus infinity, and the shortest round-trip text of a float.
#pragma once

#include <cstdint>
#include <string>

namespace foundation {

// Python's round(x) as a double: half to even (2.5 -> 2.0, -0.5 -> -0.0); inf and nan stay.
double round_half_even(double x);

// Python's round(x, ndigits) on the exact binary value (round(2.675, 2) == 2.67,
// round(1250, -2) == 1200.0). Throws std::overflow_error when the result is beyond a double.
double round_half_even(double x, int ndigits);

// Python's a // b and a % b for integers (toward minus infinity; the remainder takes b's sign).
// Throws std::domain_error when b is 0 and std::overflow_error for INT64_MIN // -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b);
std::int64_t floor_mod(std::int64_t a, std::int64_t b);

// Python's a // b and a % b for floats, signed zeros and infinities included.
// Throws std::domain_error when b is 0.
double floor_div(double a, double b);
double floor_mod(double a, double b);

// Python's repr of a float: "2.0", "0.1", "1e-05", "1e+16", "-0.0", "nan", "inf", "-inf".
std::string float_repr(double x);

// Appends float_repr(x) to out without a temporary string.
void append_float_repr(std::string& out, double x);

}  // namespace foundation
