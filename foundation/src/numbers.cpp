#include "foundation/numbers.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace foundation {

namespace {

// Python gives up rounding beyond these: every double is already a multiple of 10**-323, and
// none reaches 10**309.
constexpr int NDIGITS_MAX = 323;
constexpr int NDIGITS_MIN = -308;

// Fixed notation of a double can reach 309 integer digits plus 323 decimals.
using Buffer = std::array<char, 700>;

double read_back(const char* first, const char* last) {
    double value = 0.0;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec == std::errc::result_out_of_range) {
        throw std::overflow_error("The rounded value is too large to represent.");
    }
    if (ec != std::errc() || end != last) {
        throw std::logic_error("Formatted number did not read back.");
    }
    return value;
}

// Rounds to a multiple of 10**places (places > 0) through exact decimal formatting.
double round_to_tens(double x, int places) {
    Buffer buf;
    // The integer part of a double is exact in fixed notation; its length is the decimal
    // exponent plus one.
    const double whole = std::trunc(std::fabs(x));
    const auto [end, ec] =
        std::to_chars(buf.data(), buf.data() + buf.size(), whole, std::chars_format::fixed, 0);
    if (ec != std::errc()) {
        throw std::logic_error("Number did not format.");
    }
    const std::string_view digits(buf.data(), static_cast<std::size_t>(end - buf.data()));
    const int length = whole == 0.0 ? 0 : static_cast<int>(digits.size());
    if (length > places) {
        // Keep length - places significant digits: scientific notation rounds half to even
        // on the exact value.
        const auto [sci_end, sci_ec] =
            std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::scientific,
                          length - places - 1);
        if (sci_ec != std::errc()) {
            throw std::logic_error("Number did not format.");
        }
        return read_back(buf.data(), sci_end);
    }
    if (length == places) {
        // The value lies in [10**(places-1), 10**places): it goes up only when above half.
        bool above_half = digits[0] > '5';
        if (digits[0] == '5') {
            above_half =
                digits.find_first_not_of('0', 1) != std::string_view::npos || std::fabs(x) != whole;
        }
        if (above_half) {
            std::string text = x < 0 ? "-1e" : "1e";
            text += std::to_string(places);
            return read_back(text.data(), text.data() + text.size());
        }
    }
    return std::copysign(0.0, x);
}

void append_chars(std::string& out, const char* first, const char* last) {
    out.append(first, static_cast<std::size_t>(last - first));
}

}  // namespace

double round_half_even(double x) {
    return std::nearbyint(x);
}

double round_half_even(double x, int ndigits) {
    if (!std::isfinite(x) || ndigits > NDIGITS_MAX) {
        return x;
    }
    if (ndigits < NDIGITS_MIN) {
        return std::copysign(0.0, x);
    }
    if (ndigits < 0) {
        return round_to_tens(x, -ndigits);
    }
    Buffer buf;
    const auto [end, ec] =
        std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, ndigits);
    if (ec != std::errc()) {
        throw std::logic_error("Number did not format.");
    }
    return read_back(buf.data(), end);
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    if (b == 0) {
        throw std::domain_error("Integer division by zero.");
    }
    if (a == std::numeric_limits<std::int64_t>::min() && b == -1) {
        throw std::overflow_error("Integer division overflows.");
    }
    std::int64_t q = a / b;
    if (a % b != 0 && ((a % b < 0) != (b < 0))) {
        --q;
    }
    return q;
}

std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
    if (b == 0) {
        throw std::domain_error("Integer modulo by zero.");
    }
    if (b == -1) {
        return 0;  // also keeps INT64_MIN % -1 defined
    }
    std::int64_t r = a % b;
    if (r != 0 && ((r < 0) != (b < 0))) {
        r += b;
    }
    return r;
}

// The same steps as CPython's float divmod, so that the edge cases (signed zeros, infinities,
// a quotient that lands a hair off an integer) come out as Python's.
double floor_div(double a, double b) {
    if (b == 0.0) {
        throw std::domain_error("Float floor division by zero.");
    }
    double mod = std::fmod(a, b);
    double div = (a - mod) / b;
    if (mod != 0.0) {
        if ((b < 0) != (mod < 0)) {
            div -= 1.0;
        }
    }
    if (div != 0.0) {
        double floordiv = std::floor(div);
        if (div - floordiv > 0.5) {
            floordiv += 1.0;
        }
        return floordiv;
    }
    return std::copysign(0.0, a / b);
}

double floor_mod(double a, double b) {
    if (b == 0.0) {
        throw std::domain_error("Float modulo by zero.");
    }
    double mod = std::fmod(a, b);
    if (mod != 0.0) {
        if ((b < 0) != (mod < 0)) {
            mod += b;
        }
        return mod;
    }
    return std::copysign(0.0, b);
}

void append_float_repr(std::string& out, double x) {
    if (std::isnan(x)) {
        out += "nan";
        return;
    }
    if (std::isinf(x)) {
        out += x < 0 ? "-inf" : "inf";
        return;
    }
    // Shortest round-trip digits; to_chars writes the exponent as Python does (e-05, e+16).
    std::array<char, 32> buf;
    const auto [end, ec] =
        std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::scientific);
    if (ec != std::errc()) {
        throw std::logic_error("Number did not format.");
    }
    const char* e = buf.data();
    while (*e != 'e') {
        ++e;
    }
    int exponent = 0;
    std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), end, exponent);
    if (exponent < -4 || exponent >= 16) {
        append_chars(out, buf.data(), end);
        return;
    }
    const char* p = buf.data();
    if (*p == '-') {
        out += '-';
        ++p;
    }
    // Significant digits without the point.
    std::array<char, 20> digits;
    int count = 0;
    for (; p != e; ++p) {
        if (*p != '.') {
            digits[static_cast<std::size_t>(count++)] = *p;
        }
    }
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out.append(digits.data(), static_cast<std::size_t>(count));
        return;
    }
    const int whole = exponent + 1;
    if (count <= whole) {
        out.append(digits.data(), static_cast<std::size_t>(count));
        out.append(static_cast<std::size_t>(whole - count), '0');
        out += ".0";
        return;
    }
    out.append(digits.data(), static_cast<std::size_t>(whole));
    out += '.';
    out.append(digits.data() + whole, static_cast<std::size_t>(count - whole));
}

std::string float_repr(double x) {
    std::string out;
    append_float_repr(out, x);
    return out;
}

}  // namespace foundation
