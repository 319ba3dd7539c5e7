// The quotient of two whole numbers as a double: the quick road while both are below 2**53 in
// magnitude must give the exact division's double, bit for bit, on both sides of that bound.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "../src/time_internal.hpp"
#include "foundation/time.hpp"

namespace {

namespace td = foundation::time_detail;
using td::i128;

constexpr i128 P53 = i128{1} << 53;

std::string text_of(i128 v) {
    const bool negative = v < 0;
    unsigned __int128 m = negative ? -static_cast<unsigned __int128>(v) : v;
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
        m /= 10;
    } while (m != 0);
    return negative ? "-" + digits : digits;
}

std::uint64_t bits(double x) {
    return std::bit_cast<std::uint64_t>(x);
}

TEST(RatioToDouble, AgreesWithTheExactDivisionAtAndAroundTwoToThe53) {
    // Around the bound, both signs; and the divisors of the callers (a second, a day).
    const std::vector<i128> numerators = {
        0,
        1,
        -1,
        7,
        P53 - 2,
        P53 - 1,
        P53,
        P53 + 1,
        P53 + 2,
        -(P53 - 1),
        -P53,
        -(P53 + 1),
        2 * P53 - 1,
        2 * P53 + 1,
        3 * P53 + 3,
        P53 * 1000,
        i128{86'400'000'000} * 999'999'999,
    };
    const std::vector<i128> divisors = {
        1,   -1,      3,       -7,         1'000'000, 86'400'000'000,
        P53, P53 - 1, P53 + 1, -(P53 - 1), -P53,      -(P53 + 1),
    };
    for (const i128 a : numerators) {
        for (const i128 b : divisors) {
            EXPECT_EQ(bits(td::ratio_to_double(a, b)), bits(td::exact_ratio_to_double(a, b)))
                << text_of(a) << " / " << text_of(b);
        }
    }
}

TEST(RatioToDouble, KnownQuotients) {
    struct Case {
        i128 a;
        i128 b;
        double expected;
    };
    const std::vector<Case> cases = {
        {1, 3, 1.0 / 3.0},
        {-1, 3, -1.0 / 3.0},
        {0, -5, -0.0},  // a zero keeps the quotient's sign
        {0, 5, 0.0},
        {P53 - 1, 1, 9007199254740991.0},
        {P53 + 1, 1, 9007199254740992.0},  // half way: to the even neighbour
        {P53 + 3, 1, 9007199254740996.0},
        {-(P53 + 1), 1, -9007199254740992.0},
        {P53 + 1, 1'000'000, 9007199254.740993},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bits(td::ratio_to_double(c.a, c.b)), bits(c.expected))
            << text_of(c.a) << " / " << text_of(c.b);
    }
}

// Every caller of total_seconds goes through it.
TEST(RatioToDouble, TotalSecondsOnBothSidesOfTheBound) {
    for (const i128 us : {P53 - 1, P53, P53 + 1, -(P53 + 1)}) {
        const foundation::Duration d = td::duration_from_microseconds(us);
        EXPECT_EQ(bits(d.total_seconds()), bits(td::exact_ratio_to_double(us, 1'000'000)))
            << text_of(us);
    }
}

}  // namespace
