// Minutes of a day and removing cuts from intervals.
#include <gtest/gtest.h>

#include "internal.hpp"
#include "lapsefinder/minutes.hpp"

namespace {

namespace lf = lapsefinder;
using foundation::Date;
using foundation::LocalDateTime;

TEST(Minutes, CountFromTheDaysMidnightRoundedDown) {
    const Date day(2024, 3, 14);
    EXPECT_EQ(lf::_m(LocalDateTime(2024, 3, 14, 9, 30, 59), day), 570);
    EXPECT_EQ(lf::_m(LocalDateTime(2024, 3, 14), day), 0);
    EXPECT_EQ(lf::_m(LocalDateTime(2024, 3, 14, 0, 0, 59, 999999), day), 0);
    EXPECT_EQ(lf::_m(LocalDateTime(2024, 3, 13, 23, 59, 30), day), -1);
    EXPECT_EQ(lf::_m(LocalDateTime(2024, 3, 15, 0, 10), day), 1450);
}

using Cuts = std::vector<std::pair<int, int>>;

TEST(Minutes, SubtractKeepsOrderAndSplitsAroundCuts) {
    struct Case {
        Cuts pieces;
        Cuts cuts;
        Cuts expected;
    };
    const Case cases[] = {
        {{{0, 20}}, {{5, 10}}, {{0, 5}, {10, 20}}},
        {{{0, 10}}, {{10, 15}}, {{0, 10}}},  // touching misses
        {{{0, 10}}, {{-5, 0}}, {{0, 10}}},
        {{{0, 10}}, {{0, 10}}, {}},
        {{{0, 10}}, {{-5, 20}}, {}},
        {{{0, 20}}, {{10, 10}}, {{0, 10}, {10, 20}}},  // an empty cut inside splits
        {{{0, 10}, {20, 30}}, {{5, 25}}, {{0, 5}, {25, 30}}},
        {{{0, 30}}, {{20, 25}, {5, 10}}, {{0, 5}, {10, 20}, {25, 30}}},
        {{{5, 9}, {0, 3}, {2, 7}}, {}, {{5, 9}, {0, 3}, {2, 7}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lf::_subtract(c.pieces, c.cuts), c.expected);
    }
}

}  // namespace
