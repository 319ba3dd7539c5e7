// Dates, times and durations with Python's datetime semantics: the fields, their validation,
// arithmetic (exact, in microseconds), isoformat and the ISO calendar.
#include "foundation/time.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>

#include "foundation/errors.hpp"
#include "time_internal.hpp"

namespace foundation {

using time_detail::i128;
using time_detail::MAX_ORDINAL;
using time_detail::SECONDS_PER_DAY;
using time_detail::US_PER_DAY;
using time_detail::US_PER_SECOND;

namespace {

constexpr std::array<int, 13> DAYS_IN_MONTH = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr std::array<int, 13> DAYS_BEFORE_MONTH = {0,   0,   31,  59,  90,  120, 151,
                                                   181, 212, 243, 273, 304, 334};

bool leap(std::int64_t year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int month_length(std::int64_t year, int month) {
    return month == 2 && leap(year) ? 29 : DAYS_IN_MONTH[static_cast<std::size_t>(month)];
}

[[noreturn]] void throw_overflow_date() {
    throw std::overflow_error("date value out of range");
}

// ---- exact wide arithmetic --------------------------------------------------------------------
//
// Python multiplies and divides durations by floats exactly (through float.as_integer_ratio) and
// divides its integers with correct rounding. The operands reach 77 bits times 53 bits plus a
// shift, so a small fixed-width unsigned integer does the work.

using u128 = unsigned __int128;

class U256 {
  public:
    U256() = default;
    explicit U256(u128 v) {
        limbs_[0] = static_cast<std::uint64_t>(v);
        limbs_[1] = static_cast<std::uint64_t>(v >> 64);
    }
    static U256 power_of_two(int n) {
        U256 r;
        r.set_bit(n);
        return r;
    }

    int bit_length() const {
        for (int i = 3; i >= 0; --i) {
            if (limbs_[static_cast<std::size_t>(i)] != 0) {
                return 64 * i + std::bit_width(limbs_[static_cast<std::size_t>(i)]);
            }
        }
        return 0;
    }
    bool is_zero() const { return bit_length() == 0; }
    bool bit(int i) const { return (limbs_[static_cast<std::size_t>(i / 64)] >> (i % 64)) & 1U; }
    void set_bit(int i) {
        limbs_[static_cast<std::size_t>(i / 64)] |= std::uint64_t{1} << (i % 64);
    }
    // The low 128 bits (callers check bit_length first).
    u128 low() const { return (static_cast<u128>(limbs_[1]) << 64) | limbs_[0]; }

    U256 shifted_left(int n) const {
        U256 r;
        for (int i = bit_length() - 1; i >= 0; --i) {
            if (bit(i) && i + n < 256) {
                r.set_bit(i + n);
            }
        }
        return r;
    }
    U256 shifted_right(int n) const {
        U256 r;
        for (int i = n; i < 256; ++i) {
            if (bit(i)) {
                r.set_bit(i - n);
            }
        }
        return r;
    }
    U256 times(std::uint64_t m) const {
        U256 r;
        u128 carry = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const u128 product = static_cast<u128>(limbs_[i]) * m + carry;
            r.limbs_[i] = static_cast<std::uint64_t>(product);
            carry = product >> 64;
        }
        return r;
    }
    U256 plus_one() const {
        U256 r = *this;
        for (std::size_t i = 0; i < 4; ++i) {
            if (++r.limbs_[i] != 0) {
                break;
            }
        }
        return r;
    }
    // this - other, with this >= other.
    U256 minus(const U256& other) const {
        U256 r;
        std::uint64_t borrow = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const std::uint64_t a = limbs_[i];
            const std::uint64_t b = other.limbs_[i];
            r.limbs_[i] = a - b - borrow;
            borrow = (a < b || (a == b && borrow)) ? 1 : 0;
        }
        return r;
    }
    friend int compare(const U256& a, const U256& b) {
        for (int i = 3; i >= 0; --i) {
            const auto x = a.limbs_[static_cast<std::size_t>(i)];
            const auto y = b.limbs_[static_cast<std::size_t>(i)];
            if (x != y) {
                return x < y ? -1 : 1;
            }
        }
        return 0;
    }
    // Schoolbook binary division; d must not be zero.
    friend void divide(const U256& n, const U256& d, U256& quotient, U256& remainder) {
        quotient = U256();
        remainder = U256();
        for (int i = n.bit_length() - 1; i >= 0; --i) {
            remainder = remainder.shifted_left(1);
            if (n.bit(i)) {
                remainder.limbs_[0] |= 1U;
            }
            if (compare(remainder, d) >= 0) {
                remainder = remainder.minus(d);
                quotient.set_bit(i);
            }
        }
    }

  private:
    std::array<std::uint64_t, 4> limbs_{};
};

u128 magnitude(i128 v) {
    return v < 0 ? static_cast<u128>(0) - static_cast<u128>(v) : static_cast<u128>(v);
}

// n / d rounded half to even.
U256 divide_nearest(const U256& n, const U256& d) {
    U256 q;
    U256 r;
    divide(n, d, q, r);
    const int c = compare(r.shifted_left(1), d);
    if (c > 0 || (c == 0 && q.bit(0))) {
        q = q.plus_one();
    }
    return q;
}

// A product or quotient back into a signed duration; too wide a magnitude is Python's
// "Python int too large to convert to C int".
Duration signed_duration(const U256& magnitude_us, bool negative) {
    if (magnitude_us.bit_length() > 120) {
        throw std::overflow_error("Python int too large to convert to C int");
    }
    const i128 v = static_cast<i128>(magnitude_us.low());
    return time_detail::duration_from_microseconds(negative ? -v : v);
}

// a / b correctly rounded to a double by exact division (b != 0).
double exact_quotient(i128 a, i128 b) {
    const bool negative = (a < 0) != (b < 0);
    if (a == 0) {
        return negative ? -0.0 : 0.0;
    }
    const U256 num(magnitude(a));
    const U256 den(magnitude(b));
    // Scale the numerator so that the quotient has at least 55 bits: 53 kept, a guard bit and a
    // round bit; the remainder is the sticky bit.
    const int scale = std::max(0, 55 + den.bit_length() - num.bit_length());
    U256 q;
    U256 r;
    divide(num.shifted_left(scale), den, q, r);
    const int extra = q.bit_length() - 53;
    U256 kept = q.shifted_right(extra);
    const U256 dropped = q.minus(kept.shifted_left(extra));
    const int c = compare(dropped, U256::power_of_two(extra - 1));
    if (c > 0 || (c == 0 && (!r.is_zero() || kept.bit(0)))) {
        kept = kept.plus_one();
    }
    const double value =
        std::ldexp(static_cast<double>(static_cast<std::uint64_t>(kept.low())), extra - scale);
    return negative ? -value : value;
}

// |x| as mantissa * 2**exponent with an integer mantissa below 2**53 (x finite, nonzero).
void split_double(double x, std::uint64_t& mantissa, int& exponent) {
    int e = 0;
    const double m = std::frexp(std::fabs(x), &e);
    mantissa = static_cast<std::uint64_t>(std::ldexp(m, 53));
    exponent = e - 53;
}

void check_ratio_float(double x) {
    if (std::isnan(x)) {
        throw ValueError("cannot convert NaN to integer ratio");
    }
    if (std::isinf(x)) {
        throw std::overflow_error("cannot convert Infinity to integer ratio");
    }
}

// Python's accum() of timedelta(): adds num * factor exactly into sum; the fraction left below a
// microsecond goes to leftover.
void accumulate(i128& sum, double num, std::int64_t factor, double& leftover) {
    if (std::isnan(num)) {
        throw ValueError("cannot convert float NaN to integer");
    }
    if (std::isinf(num)) {
        throw std::overflow_error("cannot convert float infinity to integer");
    }
    double intpart = 0;
    double fracpart = std::modf(num, &intpart);
    // Far beyond any duration; keeps the 128-bit sum exact. (Python would still cancel such
    // terms against each other; no real caller does that.)
    if (std::fabs(intpart) * static_cast<double>(factor) > 1e36) {
        throw std::overflow_error("Python int too large to convert to C int");
    }
    sum += static_cast<i128>(intpart) * factor;
    if (fracpart == 0.0) {
        return;
    }
    fracpart = std::modf(static_cast<double>(factor) * fracpart, &intpart);
    sum += static_cast<i128>(intpart);
    leftover += fracpart;
}

[[noreturn]] void throw_zero_division(const char* message) {
    throw std::domain_error(message);
}

void append_two(std::string& out, int v) {
    out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
}

std::string format_time(const Time& t, std::string_view timespec) {
    char buf[32];
    int n = 0;
    if (timespec == "auto") {
        timespec = t.microsecond() != 0 ? "microseconds" : "seconds";
    }
    if (timespec == "hours") {
        n = std::snprintf(buf, sizeof buf, "%02d", t.hour());
    } else if (timespec == "minutes") {
        n = std::snprintf(buf, sizeof buf, "%02d:%02d", t.hour(), t.minute());
    } else if (timespec == "seconds") {
        n = std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour(), t.minute(), t.second());
    } else if (timespec == "milliseconds") {
        n = std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", t.hour(), t.minute(), t.second(),
                          t.microsecond() / 1000);
    } else if (timespec == "microseconds") {
        n = std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%06d", t.hour(), t.minute(), t.second(),
                          t.microsecond());
    } else {
        throw ValueError("Unknown timespec value");
    }
    return std::string(buf, static_cast<std::size_t>(n));
}

std::size_t mix(std::size_t seed, std::int64_t v) {
    return seed ^
           (std::hash<std::int64_t>{}(v) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace

// ---- shared internals ---------------------------------------------------------------------------

namespace time_detail {

i128 floor_div128(i128 a, i128 b) {
    // Nearly every caller divides values that fit 64 bits, where the division is a single
    // instruction rather than a call into the 128-bit routine.
    if (a == static_cast<std::int64_t>(a) && b == static_cast<std::int64_t>(b) && b != -1) {
        const auto x = static_cast<std::int64_t>(a);
        const auto y = static_cast<std::int64_t>(b);
        std::int64_t q = x / y;
        if (x % y != 0 && ((x < 0) != (y < 0))) {
            --q;
        }
        return q;
    }
    i128 q = a / b;
    if (a % b != 0 && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

std::int64_t days_before_year(std::int64_t year) {
    const std::int64_t y = year - 1;
    auto fdiv = [](std::int64_t a, std::int64_t b) {  // b > 0
        const std::int64_t q = a / b;
        return a % b < 0 ? q - 1 : q;
    };
    return y * 365 + fdiv(y, 4) - fdiv(y, 100) + fdiv(y, 400);
}

std::int64_t ymd_to_ordinal(std::int64_t year, int month, int day) {
    return days_before_year(year) + DAYS_BEFORE_MONTH[static_cast<std::size_t>(month)] +
           (month > 2 && leap(year) ? 1 : 0) + day;
}

void ordinal_to_ymd(std::int64_t ordinal, std::int64_t& year, int& month, int& day) {
    constexpr std::int64_t DI400Y = 146'097;
    constexpr std::int64_t DI100Y = 36'524;
    constexpr std::int64_t DI4Y = 1'461;
    std::int64_t n = ordinal - 1;
    const auto n400 = static_cast<std::int64_t>(floor_div128(n, DI400Y));
    n -= n400 * DI400Y;  // now 0 <= n < DI400Y
    year = n400 * 400 + 1;
    const std::int64_t n100 = n / DI100Y;
    n %= DI100Y;
    const std::int64_t n4 = n / DI4Y;
    n %= DI4Y;
    const std::int64_t n1 = n / 365;
    n %= 365;
    year += n100 * 100 + n4 * 4 + n1;
    if (n1 == 4 || n100 == 4) {
        // The last day of a leap cycle.
        year -= 1;
        month = 12;
        day = 31;
        return;
    }
    const bool is_leap_year = n1 == 3 && (n4 != 24 || n100 == 3);
    month = static_cast<int>((n + 50) >> 5);
    int preceding =
        DAYS_BEFORE_MONTH[static_cast<std::size_t>(month)] + (month > 2 && is_leap_year ? 1 : 0);
    if (preceding > n) {
        month -= 1;
        preceding -= month_length(year, month);
    }
    day = static_cast<int>(n - preceding + 1);
}

std::int64_t iso_week1_monday(std::int64_t year) {
    const std::int64_t first_day = ymd_to_ordinal(year, 1, 1);
    const std::int64_t first_weekday = ((first_day + 6) % 7 + 7) % 7;  // Monday is 0
    std::int64_t monday = first_day - first_weekday;
    if (first_weekday > 3) {  // 1 January on Friday, Saturday or Sunday: week 1 starts later
        monday += 7;
    }
    return monday;
}

bool has_iso_week_53(std::int64_t year) {
    const std::int64_t first_weekday = ((ymd_to_ordinal(year, 1, 1) + 6) % 7 + 7) % 7;
    return first_weekday == 3 || (first_weekday == 2 && leap(year));
}

i128 total_microseconds(const Duration& d) {
    return (static_cast<i128>(d.days()) * SECONDS_PER_DAY + d.seconds()) * US_PER_SECOND +
           d.microseconds();
}

Duration duration_from_microseconds(i128 us) {
    const i128 days = floor_div128(us, US_PER_DAY);
    if (days < std::numeric_limits<int>::min() || days > std::numeric_limits<int>::max()) {
        throw std::overflow_error("Python int too large to convert to C int");
    }
    if (days < -Duration::MAX_DAYS || days > Duration::MAX_DAYS) {
        throw std::overflow_error("days=" + std::to_string(static_cast<int>(days)) +
                                  "; must have magnitude <= 999999999");
    }
    const auto rest = static_cast<std::int64_t>(us - days * US_PER_DAY);  // within a day
    return Duration(static_cast<std::int64_t>(days), rest / US_PER_SECOND, rest % US_PER_SECOND);
}

std::string duration_repr(const Duration& d) {
    std::string args;
    auto add = [&args](const char* name, int v) {
        if (v != 0) {
            args += (args.empty() ? "" : ", ") + std::string(name) + "=" + std::to_string(v);
        }
    };
    add("days", d.days());
    add("seconds", d.seconds());
    add("microseconds", d.microseconds());
    return "datetime.timedelta(" + (args.empty() ? std::string("0") : args) + ")";
}

void check_date_fields(std::int64_t year, int month, int day) {
    if (year < MINYEAR || year > MAXYEAR) {
        throw ValueError("year " + std::to_string(year) + " is out of range");
    }
    if (month < 1 || month > 12) {
        throw ValueError("month must be in 1..12");
    }
    if (day < 1 || day > month_length(year, month)) {
        throw ValueError("day is out of range for month");
    }
}

void check_time_fields(int hour, int minute, int second, int microsecond) {
    if (hour < 0 || hour > 23) {
        throw ValueError("hour must be in 0..23");
    }
    if (minute < 0 || minute > 59) {
        throw ValueError("minute must be in 0..59");
    }
    if (second < 0 || second > 59) {
        throw ValueError("second must be in 0..59");
    }
    if (microsecond < 0 || microsecond > 999'999) {
        throw ValueError("microsecond must be in 0..999999");
    }
}

std::int64_t to_microseconds(const LocalDateTime& t) {
    return (static_cast<std::int64_t>(t.toordinal()) - 1) * US_PER_DAY +
           ((t.hour() * 60LL + t.minute()) * 60 + t.second()) * US_PER_SECOND + t.microsecond();
}

LocalDateTime from_microseconds(i128 us) {
    if (us < 0 || us >= static_cast<i128>(MAX_ORDINAL) * US_PER_DAY) {
        throw_overflow_date();
    }
    const auto v = static_cast<std::int64_t>(us);
    const Date date = Date::fromordinal(v / US_PER_DAY + 1);
    std::int64_t rest = v % US_PER_DAY;
    const int microsecond = static_cast<int>(rest % US_PER_SECOND);
    rest /= US_PER_SECOND;
    return LocalDateTime::combine(
        date, Time(static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                   static_cast<int>(rest % 60), microsecond));
}

double exact_ratio_to_double(i128 a, i128 b) {
    return exact_quotient(a, b);
}

double ratio_to_double(i128 a, i128 b) {
    // Below 2**53 both are doubles exactly, and IEEE division rounds their quotient correctly:
    // the exact division is needed only beyond (as Python's own int division does).
    constexpr i128 EXACT = i128{1} << 53;
    if (a > -EXACT && a < EXACT && b > -EXACT && b < EXACT) {
        return static_cast<double>(static_cast<std::int64_t>(a)) /
               static_cast<double>(static_cast<std::int64_t>(b));
    }
    return exact_quotient(a, b);
}

}  // namespace time_detail

// ---- Duration -----------------------------------------------------------------------------------

Duration::Duration(std::int64_t days, std::int64_t seconds, std::int64_t microseconds) {
    const i128 us =
        (static_cast<i128>(days) * SECONDS_PER_DAY + seconds) * US_PER_SECOND + microseconds;
    const i128 d = time_detail::floor_div128(us, US_PER_DAY);
    if (d < -MAX_DAYS || d > MAX_DAYS) {
        *this = time_detail::duration_from_microseconds(us);  // throws Python's sentence
        return;
    }
    const auto rest = static_cast<std::int64_t>(us - d * US_PER_DAY);  // within a day
    days_ = static_cast<int>(d);
    seconds_ = static_cast<int>(rest / US_PER_SECOND);
    microseconds_ = static_cast<int>(rest % US_PER_SECOND);
}

Duration Duration::of(const Parts& parts) {
    i128 sum = 0;
    double leftover = 0;
    // Python's order: the smallest unit first, so the leftover fractions add up the same way.
    accumulate(sum, parts.microseconds, 1, leftover);
    accumulate(sum, parts.milliseconds, 1'000, leftover);
    accumulate(sum, parts.seconds, US_PER_SECOND, leftover);
    accumulate(sum, parts.minutes, 60 * US_PER_SECOND, leftover);
    accumulate(sum, parts.hours, 3'600 * US_PER_SECOND, leftover);
    accumulate(sum, parts.days, US_PER_DAY, leftover);
    accumulate(sum, parts.weeks, 7 * US_PER_DAY, leftover);
    if (leftover != 0.0) {
        double whole = std::round(leftover);
        if (std::fabs(whole - leftover) == 0.5) {
            // Exactly half way: to the even total.
            const int odd = (sum & 1) != 0 ? 1 : 0;
            whole = 2.0 * std::round((leftover + odd) * 0.5) - odd;
        }
        sum += static_cast<i128>(whole);
    }
    return time_detail::duration_from_microseconds(sum);
}

Duration Duration::from_count(std::int64_t count, std::int64_t unit_microseconds) {
    return time_detail::duration_from_microseconds(static_cast<i128>(count) * unit_microseconds);
}

void Duration::throw_too_large() {
    throw std::overflow_error("Python int too large to convert to C int");
}

Duration Duration::min() {
    return Duration(-MAX_DAYS);
}

Duration Duration::max() {
    return Duration(MAX_DAYS, SECONDS_PER_DAY - 1, US_PER_SECOND - 1);
}

Duration Duration::resolution() {
    return Duration(0, 0, 1);
}

double Duration::total_seconds() const {
    return time_detail::ratio_to_double(time_detail::total_microseconds(*this), US_PER_SECOND);
}

Duration Duration::operator-() const {
    return time_detail::duration_from_microseconds(-time_detail::total_microseconds(*this));
}

Duration abs(const Duration& d) {
    return d.days() < 0 ? -d : d;
}

Duration operator+(const Duration& a, const Duration& b) {
    return time_detail::duration_from_microseconds(time_detail::total_microseconds(a) +
                                                   time_detail::total_microseconds(b));
}

Duration operator-(const Duration& a, const Duration& b) {
    return time_detail::duration_from_microseconds(time_detail::total_microseconds(a) -
                                                   time_detail::total_microseconds(b));
}

Duration Duration::multiply(const Duration& d, std::int64_t n) {
    i128 product = 0;
    if (__builtin_mul_overflow(time_detail::total_microseconds(d), static_cast<i128>(n),
                               &product)) {
        throw std::overflow_error("Python int too large to convert to C int");
    }
    return time_detail::duration_from_microseconds(product);
}

Duration operator*(const Duration& d, double x) {
    check_ratio_float(x);
    const i128 us = time_detail::total_microseconds(d);
    if (x == 0.0 || us == 0) {
        return Duration();
    }
    std::uint64_t mantissa = 0;
    int exponent = 0;
    split_double(x, mantissa, exponent);
    const U256 product = U256(magnitude(us)).times(mantissa);
    U256 result;
    if (exponent >= 0) {
        if (product.bit_length() + exponent > 200) {
            throw std::overflow_error("Python int too large to convert to C int");
        }
        result = product.shifted_left(exponent);
    } else if (-exponent < 250) {
        result = divide_nearest(product, U256::power_of_two(-exponent));
    }  // else far below half a microsecond: zero
    return signed_duration(result, (us < 0) != (x < 0));
}

Duration Duration::divide(const Duration& d, std::int64_t n) {
    if (n == 0) {
        throw_zero_division("integer division or modulo by zero");
    }
    const i128 us = time_detail::total_microseconds(d);
    const U256 q = divide_nearest(U256(magnitude(us)), U256(magnitude(n)));
    return signed_duration(q, (us < 0) != (n < 0));
}

Duration operator/(const Duration& d, double x) {
    if (x == 0.0) {
        throw_zero_division("integer division or modulo by zero");
    }
    check_ratio_float(x);
    const i128 us = time_detail::total_microseconds(d);
    if (us == 0) {
        return Duration();
    }
    std::uint64_t mantissa = 0;
    int exponent = 0;
    split_double(x, mantissa, exponent);
    const U256 num(magnitude(us));
    U256 result;
    if (exponent >= 0) {
        // us / (mantissa * 2**exponent)
        if (exponent < 190) {
            result = divide_nearest(num, U256(mantissa).shifted_left(exponent));
        }
    } else {
        // us * 2**-exponent / mantissa
        if (num.bit_length() - exponent - 54 >= 120) {
            throw std::overflow_error("Python int too large to convert to C int");
        }
        result = divide_nearest(num.shifted_left(-exponent), U256(mantissa));
    }
    return signed_duration(result, (us < 0) != (x < 0));
}

double operator/(const Duration& a, const Duration& b) {
    const i128 divisor = time_detail::total_microseconds(b);
    if (divisor == 0) {
        throw_zero_division("division by zero");
    }
    return time_detail::ratio_to_double(time_detail::total_microseconds(a), divisor);
}

Duration operator%(const Duration& a, const Duration& b) {
    const i128 divisor = time_detail::total_microseconds(b);
    if (divisor == 0) {
        throw_zero_division("integer modulo by zero");
    }
    const i128 dividend = time_detail::total_microseconds(a);
    return time_detail::duration_from_microseconds(
        dividend - time_detail::floor_div128(dividend, divisor) * divisor);
}

std::int64_t floor_div(const Duration& a, const Duration& b) {
    const i128 divisor = time_detail::total_microseconds(b);
    if (divisor == 0) {
        throw_zero_division("integer division or modulo by zero");
    }
    const i128 q = time_detail::floor_div128(time_detail::total_microseconds(a), divisor);
    if (q < std::numeric_limits<std::int64_t>::min() ||
        q > std::numeric_limits<std::int64_t>::max()) {
        throw std::overflow_error("The quotient of the durations does not fit a 64-bit integer.");
    }
    return static_cast<std::int64_t>(q);
}

Duration floor_div(const Duration& d, std::int64_t n) {
    if (n == 0) {
        throw_zero_division("integer division or modulo by zero");
    }
    return time_detail::duration_from_microseconds(
        time_detail::floor_div128(time_detail::total_microseconds(d), n));
}

std::string to_string(const Duration& d) {
    std::string out;
    if (d.days() != 0) {
        out = std::to_string(d.days()) + (d.days() == 1 || d.days() == -1 ? " day, " : " days, ");
    }
    const int s = d.seconds();
    out += std::to_string(s / 3600);
    out += ':';
    append_two(out, s / 60 % 60);
    out += ':';
    append_two(out, s % 60);
    if (d.microseconds() != 0) {
        char buf[8];
        std::snprintf(buf, sizeof buf, ".%06d", d.microseconds());
        out += buf;
    }
    return out;
}

// ---- Date ---------------------------------------------------------------------------------------

Date::Date(int year, int month, int day) : year_(year), month_(month), day_(day) {
    time_detail::check_date_fields(year, month, day);
}

Date Date::min() {
    return Date(MINYEAR, 1, 1);
}

Date Date::max() {
    return Date(MAXYEAR, 12, 31);
}

Date Date::fromordinal(std::int64_t ordinal) {
    if (ordinal < 1) {
        throw ValueError("ordinal must be >= 1");
    }
    if (ordinal > std::numeric_limits<int>::max()) {
        throw std::overflow_error("signed integer is greater than maximum");
    }
    std::int64_t year = 0;
    int month = 0;
    int day = 0;
    time_detail::ordinal_to_ymd(ordinal, year, month, day);
    time_detail::check_date_fields(year, month, day);
    return Date(static_cast<int>(year), month, day);
}

Date Date::replace(const DateChanges& changes) const {
    return Date(changes.year.value_or(year_), changes.month.value_or(month_),
                changes.day.value_or(day_));
}

int Date::toordinal() const {
    return static_cast<int>(time_detail::ymd_to_ordinal(year_, month_, day_));
}

int Date::weekday() const {
    return (toordinal() + 6) % 7;
}

int Date::isoweekday() const {
    return weekday() + 1;
}

IsoCalendarDate Date::isocalendar() const {
    int year = year_;
    const std::int64_t today = toordinal();
    std::int64_t monday = time_detail::iso_week1_monday(year);
    std::int64_t offset = today - monday;
    if (offset < 0) {
        --year;
        monday = time_detail::iso_week1_monday(year);
        offset = today - monday;
    } else if (offset >= 52 * 7 && today >= time_detail::iso_week1_monday(year + 1)) {
        ++year;
        offset = today - time_detail::iso_week1_monday(year);
    }
    return {year, static_cast<int>(offset / 7) + 1, static_cast<int>(offset % 7) + 1};
}

std::string Date::isoformat() const {
    char buf[16];
    const int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year_, month_, day_);
    return std::string(buf, static_cast<std::size_t>(n));
}

Date operator+(const Date& date, const Duration& d) {
    const std::int64_t ordinal = date.toordinal() + static_cast<std::int64_t>(d.days());
    if (ordinal < 1 || ordinal > MAX_ORDINAL) {
        throw_overflow_date();
    }
    return Date::fromordinal(ordinal);
}

Date operator-(const Date& date, const Duration& d) {
    const std::int64_t ordinal = date.toordinal() - static_cast<std::int64_t>(d.days());
    if (ordinal < 1 || ordinal > MAX_ORDINAL) {
        throw_overflow_date();
    }
    return Date::fromordinal(ordinal);
}

Duration operator-(const Date& a, const Date& b) {
    return Duration(a.toordinal() - b.toordinal());
}

// ---- Time ---------------------------------------------------------------------------------------

Time::Time(int hour, int minute, int second, int microsecond)
    : hour_(hour), minute_(minute), second_(second), microsecond_(microsecond) {
    time_detail::check_time_fields(hour, minute, second, microsecond);
}

Time Time::min() {
    return Time();
}

Time Time::max() {
    return Time(23, 59, 59, 999'999);
}

Time Time::replace(const TimeChanges& changes) const {
    return Time(changes.hour.value_or(hour_), changes.minute.value_or(minute_),
                changes.second.value_or(second_), changes.microsecond.value_or(microsecond_));
}

std::string Time::isoformat(std::string_view timespec) const {
    return format_time(*this, timespec);
}

// ---- LocalDateTime ------------------------------------------------------------------------------

LocalDateTime::LocalDateTime(int year, int month, int day, int hour, int minute, int second,
                             int microsecond)
    : date_(year, month, day), time_(hour, minute, second, microsecond) {}

LocalDateTime LocalDateTime::min() {
    return LocalDateTime(MINYEAR, 1, 1);
}

LocalDateTime LocalDateTime::max() {
    return LocalDateTime(MAXYEAR, 12, 31, 23, 59, 59, 999'999);
}

LocalDateTime LocalDateTime::combine(const Date& date, const Time& time) {
    LocalDateTime t;
    t.date_ = date;
    t.time_ = time;
    return t;
}

LocalDateTime LocalDateTime::fromordinal(std::int64_t ordinal) {
    return combine(Date::fromordinal(ordinal), Time());
}

LocalDateTime LocalDateTime::replace(const DateTimeChanges& c) const {
    return LocalDateTime(c.year.value_or(year()), c.month.value_or(month()), c.day.value_or(day()),
                         c.hour.value_or(hour()), c.minute.value_or(minute()),
                         c.second.value_or(second()), c.microsecond.value_or(microsecond()));
}

std::string LocalDateTime::isoformat(char sep, std::string_view timespec) const {
    std::string time = format_time(time_, timespec);  // validates timespec first
    std::string out = date_.isoformat();
    out += sep;
    out += time;
    return out;
}

LocalDateTime operator+(const LocalDateTime& t, const Duration& d) {
    return time_detail::from_microseconds(time_detail::to_microseconds(t) +
                                          time_detail::total_microseconds(d));
}

LocalDateTime operator-(const LocalDateTime& t, const Duration& d) {
    return time_detail::from_microseconds(time_detail::to_microseconds(t) -
                                          time_detail::total_microseconds(d));
}

Duration operator-(const LocalDateTime& a, const LocalDateTime& b) {
    return time_detail::duration_from_microseconds(time_detail::to_microseconds(a) -
                                                   time_detail::to_microseconds(b));
}

// ---- text -------------------------------------------------------------------------------------

std::string to_string(const Date& d) {
    return d.isoformat();
}

std::string to_string(const Time& t) {
    return t.isoformat();
}

std::string to_string(const LocalDateTime& t) {
    return t.isoformat(' ');
}

std::ostream& operator<<(std::ostream& out, const Duration& d) {
    return out << to_string(d);
}

std::ostream& operator<<(std::ostream& out, const Date& d) {
    return out << to_string(d);
}

std::ostream& operator<<(std::ostream& out, const Time& t) {
    return out << to_string(t);
}

std::ostream& operator<<(std::ostream& out, const LocalDateTime& t) {
    return out << to_string(t);
}

std::string utc_offset_text(const Duration& offset) {
    const std::int64_t seconds =
        static_cast<std::int64_t>(offset.days()) * 86400 + offset.seconds();
    const std::int64_t whole = seconds < 0 ? -seconds : seconds;
    char text[32];
    if (whole % 60 == 0) {
        std::snprintf(text, sizeof text, "%c%02d:%02d", seconds < 0 ? '-' : '+',
                      static_cast<int>(whole / 3600), static_cast<int>(whole % 3600 / 60));
    } else {
        std::snprintf(text, sizeof text, "%c%02d:%02d:%02d", seconds < 0 ? '-' : '+',
                      static_cast<int>(whole / 3600), static_cast<int>(whole % 3600 / 60),
                      static_cast<int>(whole % 60));
    }
    return text;
}

std::string to_string(const LocalInstant& t) {
    return to_string(t.local) + utc_offset_text(t.utc_offset);
}

std::ostream& operator<<(std::ostream& out, const LocalInstant& t) {
    return out << to_string(t);
}

}  // namespace foundation

std::size_t std::hash<foundation::Duration>::operator()(
    const foundation::Duration& d) const noexcept {
    return foundation::mix(foundation::mix(foundation::mix(0, d.days()), d.seconds()),
                           d.microseconds());
}

std::size_t std::hash<foundation::Date>::operator()(const foundation::Date& d) const noexcept {
    return foundation::mix(0, d.toordinal());
}

std::size_t std::hash<foundation::Time>::operator()(const foundation::Time& t) const noexcept {
    return foundation::mix(
        0, ((t.hour() * 60LL + t.minute()) * 60 + t.second()) * 1'000'000 + t.microsecond());
}

std::size_t std::hash<foundation::LocalDateTime>::operator()(
    const foundation::LocalDateTime& t) const noexcept {
    return foundation::mix(0, foundation::time_detail::to_microseconds(t));
}
