// Rounding, floor division and float text against tables printed by Python itself
// (tests/tools/gen_numbers_golden.py).
#include "foundation/numbers.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace {

using foundation::float_repr;
using foundation::floor_div;
using foundation::floor_mod;
using foundation::round_half_even;

const nlohmann::json& golden() {
    static const nlohmann::json table = [] {
        std::ifstream in(std::string(QB_TEST_DATA_DIR) + "/numbers_golden.json");
        return nlohmann::json::parse(in);
    }();
    return table;
}

double from_bits(const nlohmann::json& hex) {
    return std::bit_cast<double>(
        static_cast<std::uint64_t>(std::stoull(hex.get<std::string>(), nullptr, 16)));
}

// Exact text of a double for failure messages, independent of the code under test.
std::string exact(double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", x);
    return buf;
}

// Same value to the bit, any NaN matching any NaN.
::testing::AssertionResult same_double(double expected, double actual) {
    if (std::isnan(expected)
            ? std::isnan(actual)
            : std::bit_cast<std::uint64_t>(expected) == std::bit_cast<std::uint64_t>(actual)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "expected " << exact(expected) << ", got " << exact(actual);
}

TEST(RoundHalfEven, MatchesPythonRound) {
    for (const auto& c : golden()["round"]) {
        const double x = from_bits(c["x"]);
        SCOPED_TRACE("round(" + exact(x) + ", " + c["n"].dump() + ")");
        if (c["n"].is_null()) {
            // Python's round(x) is an int, which has no negative zero: compare by value.
            EXPECT_EQ(from_bits(c["out"]), round_half_even(x));
        } else if (c["out"] == "overflow") {
            EXPECT_THROW(round_half_even(x, c["n"].get<int>()), std::overflow_error);
        } else {
            EXPECT_TRUE(same_double(from_bits(c["out"]), round_half_even(x, c["n"].get<int>())));
        }
    }
}

// The ties people ask about, readable at a glance; the golden table holds the rest.
TEST(RoundHalfEven, WellKnownTies) {
    struct Case {
        double x;
        int ndigits;
        double expected;
    };
    const Case cases[] = {
        {2.675, 2, 2.67},  {0.125, 2, 0.12},     {0.375, 2, 0.38},     {2.5, 0, 2.0},
        {-0.5, 0, -0.0},   {1250.0, -2, 1200.0}, {1350.0, -2, 1400.0}, {50.0, -2, 0.0},
        {51.0, -2, 100.0}, {-40.0, -2, -0.0},    {-0.001, 2, -0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("round(" + exact(c.x) + ", " + std::to_string(c.ndigits) + ")");
        EXPECT_TRUE(same_double(c.expected, round_half_even(c.x, c.ndigits)));
    }
    EXPECT_TRUE(same_double(2.0, round_half_even(2.5)));
    EXPECT_TRUE(same_double(-0.0, round_half_even(-0.5)));
    EXPECT_TRUE(same_double(0.0, round_half_even(0.5)));
}

TEST(RoundHalfEven, NonFiniteValuesStayAsTheyAre) {
    const double inf = std::numeric_limits<double>::infinity();
    for (int ndigits : {-400, -2, 0, 3, 400}) {
        EXPECT_EQ(inf, round_half_even(inf, ndigits));
        EXPECT_EQ(-inf, round_half_even(-inf, ndigits));
        EXPECT_TRUE(std::isnan(round_half_even(std::nan(""), ndigits)));
    }
    EXPECT_EQ(inf, round_half_even(inf));
    EXPECT_TRUE(std::isnan(round_half_even(std::nan(""))));
}

TEST(FloatRepr, MatchesPythonRepr) {
    for (const auto& c : golden()["repr"]) {
        const double x = from_bits(c["x"]);
        EXPECT_EQ(c["repr"].get<std::string>(), float_repr(x)) << exact(x);
    }
}

TEST(FloatRepr, AppendKeepsWhatIsThere) {
    std::string out = "[";
    foundation::append_float_repr(out, 1e-05);
    foundation::append_float_repr(out, 2.0);
    EXPECT_EQ("[1e-052.0", out);
}

TEST(FloorDivMod, IntegersMatchPython) {
    for (const auto& c : golden()["int_divmod"]) {
        const auto a = c["a"].get<std::int64_t>();
        const auto b = c["b"].get<std::int64_t>();
        SCOPED_TRACE(std::to_string(a) + " // " + std::to_string(b));
        EXPECT_EQ(c["div"].get<std::int64_t>(), floor_div(a, b));
        EXPECT_EQ(c["mod"].get<std::int64_t>(), floor_mod(a, b));
    }
}

TEST(FloorDivMod, IntegerErrors) {
    const auto min = std::numeric_limits<std::int64_t>::min();
    EXPECT_THROW(floor_div(std::int64_t{5}, std::int64_t{0}), std::domain_error);
    EXPECT_THROW(floor_mod(std::int64_t{5}, std::int64_t{0}), std::domain_error);
    // Python gives 2**63, which has no int64.
    EXPECT_THROW(floor_div(min, std::int64_t{-1}), std::overflow_error);
    EXPECT_EQ(0, floor_mod(min, std::int64_t{-1}));
}

TEST(FloorDivMod, FloatsMatchPython) {
    for (const auto& c : golden()["float_divmod"]) {
        const double a = from_bits(c["a"]);
        const double b = from_bits(c["b"]);
        SCOPED_TRACE(exact(a) + " // " + exact(b));
        EXPECT_TRUE(same_double(from_bits(c["div"]), floor_div(a, b)));
        EXPECT_TRUE(same_double(from_bits(c["mod"]), floor_mod(a, b)));
    }
}

TEST(FloorDivMod, FloatDivisionByZero) {
    EXPECT_THROW(floor_div(1.0, 0.0), std::domain_error);
    EXPECT_THROW(floor_mod(1.0, -0.0), std::domain_error);
}

}  // namespace
