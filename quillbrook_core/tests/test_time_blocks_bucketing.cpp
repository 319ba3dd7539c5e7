// Fitting blocks to the time grid: activity spread over slots, active slots hiding idle and away
// time, and each active slot matched on its own dominant activity.
#include "blocks_fixture.hpp"
#include "time_blocks/internal.hpp"

namespace time_blocks_test {
namespace {

using tb::ActivityWeights;

class Bucketing : public BlocksTest {
  protected:
    std::vector<tb::TimeBlock> bucket(const std::vector<tb::TimeBlock>& blocks) {
        return tb::_bucket_blocks_to_grid(blocks, matcher.fn());
    }
    static tb::TimeBlock with_percent(tb::TimeBlock b, std::optional<int> percent) {
        b.engagement_percent = percent;
        return b;
    }

    FakeMatcher matcher;
};

TEST_F(Bucketing, TooLittleWorkInASlotLeavesOnlyItsIdleTime) {
    const tb::TimeBlock idle = with_percent(block("10:04", "10:09", "", "", true), 0);
    EXPECT_EQ(describe(bucket(
                  {with_percent(block("10:02:30", "10:04", "acad.exe", "Plan.dwg"), 100), idle})),
              (std::vector<std::string>{"10:00-10:06 idle  | Away / Inactive | - | 0",
                                        "10:06-10:12 idle  | Away / Inactive | - | 0"}));
    EXPECT_TRUE(matcher.asked.empty());

    matcher.project_for("Plan", project("2301"));
    const auto result =
        bucket({with_percent(block("10:00", "10:04", "acad.exe", "Plan.dwg"), 100), idle});
    EXPECT_EQ(describe(result),
              (std::vector<std::string>{"10:00-10:06 active acad.exe | Plan.dwg | 2301 | 100",
                                        "10:06-10:12 idle  | Away / Inactive | - | 0"}));
    EXPECT_EQ(result[0].confidence, 0.8);
    EXPECT_EQ(result[0].match_reason, "Title names 2301");
    EXPECT_EQ(result[0]._activity_weights,
              (ActivityWeights{{{"acad.exe", "Plan.dwg", ""}, 240.0}}));
    EXPECT_EQ(matcher.asked.size(), 1U);
}

TEST_F(Bucketing, ThreeMinutesOfActivityMakeASlotActive) {
    EXPECT_EQ(bucket({block("10:00:00", "10:03:00", "acad.exe", "Plan.dwg")}).size(), 1U);
    tb::TimeBlock short_by_a_tenth = block("10:00:00", "10:03:00", "acad.exe", "Plan.dwg");
    short_by_a_tenth.end = short_by_a_tenth.end - Duration::of({.milliseconds = 100});
    EXPECT_TRUE(bucket({short_by_a_tenth}).empty());

    // A long block is spread evenly: its ends may fall below the threshold.
    auto result = bucket({block("10:03", "10:15", "acad.exe", "Plan.dwg")});
    ASSERT_EQ(result.size(), 3U);
    EXPECT_EQ(result[0].start, at(10, 0));
    EXPECT_EQ(result[2].end, at(10, 18));
    std::vector<double> seconds;
    for (const tb::TimeBlock& b : result) {
        seconds.push_back(b._activity_weights->items().front().second);
    }
    EXPECT_EQ(seconds, (std::vector<double>{180.0, 360.0, 180.0}));
    EXPECT_EQ(describe(bucket({block("10:04", "10:14", "acad.exe", "Plan.dwg")})),
              (std::vector<std::string>{"10:06-10:12 active acad.exe | Plan.dwg | - | none"}));

    // The threshold is half the default slot on any grid.
    use_slot(5);
    result = bucket({block("10:00", "10:02:50", "acad.exe", "Plan.dwg")});
    EXPECT_TRUE(result.empty());
    use_slot(15);
    result = bucket({block("10:02", "10:20", "acad.exe", "Plan.dwg")});
    EXPECT_EQ(describe(result),
              (std::vector<std::string>{"10:00-10:15 active acad.exe | Plan.dwg | - | none",
                                        "10:15-10:30 active acad.exe | Plan.dwg | - | none"}));
}

TEST_F(Bucketing, AwayAndIdleTimeShareASlotGapFirst) {
    const auto result =
        bucket({with_percent(block("10:00", "10:02", "", "", true), 0), gap("10:02", "10:10")});
    EXPECT_EQ(
        describe(result),
        (std::vector<std::string>{"10:00-10:06 gap", "10:00-10:06 idle  | Away / Inactive | - | 0",
                                  "10:06-10:12 gap"}));
    EXPECT_EQ(result[0].title, "Away / Inactive");
    EXPECT_EQ(result[0].engagement_percent, std::nullopt);
    EXPECT_TRUE(result[0].is_idle);
}

TEST_F(Bucketing, ABlockAcrossMidnightFillsSlotsOnBothDates) {
    EXPECT_EQ(describe(bucket({block("23:57", "+00:03", "acad.exe", "Plan.dwg")})),
              (std::vector<std::string>{"23:54-+00:00 active acad.exe | Plan.dwg | - | none",
                                        "+00:00-+00:06 active acad.exe | Plan.dwg | - | none"}));
}

TEST_F(Bucketing, EngagementIsWeighedByOverlap) {
    auto result = bucket({with_percent(block("10:00", "10:02", "acad.exe", "Plan.dwg"), 50),
                          with_percent(block("10:02", "10:04", "acad.exe", "Plan.dwg"), 80)});
    ASSERT_EQ(result.size(), 1U);
    EXPECT_EQ(result[0].engagement_percent, 65);
    result = bucket({with_percent(block("10:00:00", "10:01:30", "acad.exe", "Plan.dwg"), 60),
                     with_percent(block("10:01:30", "10:03:00", "acad.exe", "Plan.dwg"), 65)});
    ASSERT_EQ(result.size(), 1U);
    EXPECT_EQ(result[0].engagement_percent, 62);  // 62.5 to the even number
}

TEST_F(Bucketing, TheDominantActivityOfASlotIsWhatIsMatched) {
    matcher.project_for("Budget", project("2417"));
    tb::TimeBlock work = block("10:00", "10:06", "excel.exe", "Budget.xlsx");
    work._activity_weights =
        ActivityWeights{{{"excel.exe", "Budget.xlsx", "C:\\Jobs\\Budget.xlsx"}, 200.0},
                        {{"outlook.exe", "Inbox - Outlook", ""}, 160.0}};
    const auto result = bucket({work});
    ASSERT_EQ(result.size(), 1U);
    EXPECT_EQ(result[0].app, "excel.exe");
    EXPECT_EQ(result[0].project->number, "2417");
    EXPECT_EQ(result[0].activity_mix.size(), 2U);
    EXPECT_EQ(result[0].activity_mix[1]["app"], "outlook.exe");
    ASSERT_EQ(matcher.asked.size(), 1U);
    EXPECT_EQ(matcher.asked[0],
              std::make_tuple(std::string("excel.exe"), std::string("Budget.xlsx"),
                              std::string("C:\\Jobs\\Budget.xlsx")));

    // The blocks' own matches do not travel into the slots.
    tb::TimeBlock matched = block("11:00", "11:06", "acad.exe", "Plan.dwg");
    matched.project = project("9999");
    EXPECT_FALSE(bucket({matched})[0].project.has_value());
}

TEST_F(Bucketing, ActivityWithoutAProgramMakesAnUnmatchedIdleSlot) {
    tb::TimeBlock nameless = with_percent(block("10:00", "10:06", "", ""), 40);
    auto result = bucket({nameless});
    EXPECT_EQ(describe(result),
              (std::vector<std::string>{"10:00-10:06 idle  | Away / Inactive | - | 40"}));
    EXPECT_FALSE(result[0].is_gap);
    nameless.title = "Untitled";
    EXPECT_EQ(bucket({nameless})[0].title, "Untitled");
    tb::TimeBlock untitled = block("11:00", "11:06", "acad.exe", "");
    EXPECT_EQ(bucket({untitled})[0].title, "acad.exe");  // an active slot shows its program
    EXPECT_EQ(matcher.asked.size(), 1U);
    EXPECT_EQ(std::get<1>(matcher.asked[0]), "");  // asked with the title as it is
}

TEST_F(Bucketing, BlocksWithoutLengthGiveNothing) {
    EXPECT_TRUE(bucket({}).empty());
    EXPECT_TRUE(bucket({block("10:00", "10:00", "acad.exe", "Plan.dwg"),
                        block("10:06", "10:00", "acad.exe", "Plan.dwg")})
                    .empty());
}

}  // namespace
}  // namespace time_blocks_test
