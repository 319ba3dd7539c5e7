// Suggestion runs, the tail rule and the dominant block.
#include "planner_fixture.hpp"

namespace tallywright_test {
namespace {

const Project P1 = project("24-017");
const Project P2 = project("24-018");

using Spans = std::vector<std::pair<std::string, std::string>>;

Spans spans_of(const std::vector<tw::SuggestedEntry>& suggestions) {
    Spans spans;
    for (const tw::SuggestedEntry& s : suggestions) {
        spans.emplace_back(s.start.isoformat().substr(11, 5), s.end.isoformat().substr(11, 5));
    }
    return spans;
}

TEST(Suggestions, OnlyGoodBlocksCount) {
    TimeBlock idle_one = matched("09:00", "09:30", P1, 1.0);
    idle_one.is_idle = true;
    TimeBlock no_category = overhead("09:00", "09:30", "");
    const std::vector<std::pair<std::vector<TimeBlock>, Spans>> cases = {
        {{matched("09:00", "09:30", P1, 0.75)}, {{"09:00", "09:30"}}},  // at the threshold
        {{matched("09:00", "09:30", P1, 0.7499)}, {}},
        {{idle_one}, {}},
        {{no_category}, {}},
        {{block("09:00", "09:30")}, {}},
        {{overhead("09:00", "09:30", "Admin")}, {{"09:00", "09:30"}}},
    };
    for (const auto& [blocks, expected] : cases) {
        EXPECT_EQ(spans_of(tw::build_suggestions(blocks, {})), expected) << expected.size();
    }
}

TEST(Suggestions, RunsJoinWithinAMinuteOfTheSameKey) {
    TimeBlock other_overhead = matched("09:20", "09:40", P1);
    other_overhead.overhead = "Admin";
    const std::vector<std::pair<std::vector<TimeBlock>, Spans>> cases = {
        {{matched("09:00", "09:20", P1), matched("09:21", "09:40", P1)}, {{"09:00", "09:40"}}},
        {{matched("09:00", "09:20", P1), matched("09:21:01", "09:40", P1)},
         {{"09:00", "09:20"}, {"09:21", "09:40"}}},
        {{matched("09:00", "09:20", P1), matched("09:15", "09:40", P1)}, {{"09:00", "09:40"}}},
        {{matched("09:00", "09:20", P1), other_overhead}, {{"09:00", "09:20"}, {"09:20", "09:40"}}},
        {{matched("09:00", "09:20", P1), overhead("09:20", "09:40", "Admin")},
         {{"09:00", "09:20"}, {"09:20", "09:40"}}},
        // A left-out block between two good ones splits them only through the gap.
        {{matched("09:00", "09:20", P1), block("09:20", "09:21"), matched("09:21", "09:40", P1)},
         {{"09:00", "09:40"}}},
        // Runs come in the order they were opened; the same key later is a run of its own.
        {{matched("09:00", "09:20", P1), matched("09:20", "09:40", P2),
          matched("09:40", "10:00", P1)},
         {{"09:00", "09:20"}, {"09:20", "09:40"}, {"09:40", "10:00"}}},
    };
    for (const auto& [blocks, expected] : cases) {
        EXPECT_EQ(spans_of(tw::build_suggestions(blocks, {})), expected) << expected.size();
    }
}

TEST(Suggestions, EntriesCutRunsAndShortPiecesAreDropped) {
    const std::vector<TimeBlock> run = {matched("09:00", "09:40", P1)};
    const std::vector<std::pair<std::vector<TimeEntry>, Spans>> cases = {
        {{entry("09:20", "09:25")}, {{"09:00", "09:20"}, {"09:25", "09:40"}}},
        {{entry("09:10", "09:35")}, {}},
        {{entry("08:00", "09:00"), entry("09:40", "10:00")}, {{"09:00", "09:40"}}},
        {{entry("08:00", "11:00")}, {}},
        // Overlapping and nested entries cut one hole.
        {{entry("09:05", "09:15"), entry("09:10", "09:20"), entry("09:12", "09:14")},
         {{"09:20", "09:40"}}},
    };
    for (const auto& [entries, expected] : cases) {
        EXPECT_EQ(spans_of(tw::build_suggestions(run, entries)), expected) << entries.size();
    }
    EXPECT_EQ(
        spans_of(tw::build_suggestions(run, {entry("09:10", "09:35")}, std::nullopt, 0.75, 5)),
        (Spans{{"09:00", "09:10"}, {"09:35", "09:40"}}));
    const std::vector<TimeBlock> short_run = {matched("09:00", "09:11:59", P1)};
    EXPECT_TRUE(tw::build_suggestions(short_run, {}).empty());
    const std::vector<TimeBlock> exact = {matched("09:00", "09:12", P1)};
    EXPECT_EQ(tw::build_suggestions(exact, {}).size(), 1U);
}

TEST(Suggestions, TheBestBlockInsideThePieceSuppliesItsFields) {
    TimeBlock first = matched("09:00", "09:20", P1, 0.8);
    first.phase = "DD";
    first.match_reason = "first";
    TimeBlock hidden = matched("09:20", "09:30", P1, 0.99);
    hidden.phase = "CA";
    TimeBlock second = matched("09:30", "09:50", P1, 0.8);
    second.phase = "SD";
    // The most confident block lies wholly under the entry: it supplies nothing.
    const std::vector<tw::SuggestedEntry> got =
        tw::build_suggestions({first, hidden, second}, {entry("09:19", "09:31")});
    ASSERT_EQ(got.size(), 2U);
    EXPECT_EQ(got[0].phase, "DD");
    EXPECT_EQ(got[0].reason, "first");
    EXPECT_EQ(got[0].blocks.size(), 1U);
    EXPECT_EQ(got[1].phase, "SD");
    // Reaching into the piece, it does.
    const auto reaching = tw::build_suggestions({first, hidden, second}, {entry("09:19", "09:25")});
    ASSERT_EQ(reaching.size(), 2U);
    EXPECT_EQ(reaching[1].phase, "CA");
    EXPECT_EQ(reaching[1].blocks.size(), 2U);
    // Of equal confidences the earlier block wins; the date changes nothing.
    TimeBlock next = matched("09:20", "09:40", P1, 0.8);
    next.phase = "SD";
    const auto equal = tw::build_suggestions({first, next}, {}, DAY);
    ASSERT_EQ(equal.size(), 1U);
    EXPECT_EQ(equal[0].phase, "DD");
    EXPECT_EQ(equal[0].confidence, 0.8);
}

TEST(Suggestions, RecordsMadeWithoutBlocksHoldTheirOwnLists) {
    tw::SuggestedEntry a{.start = at("09:00"),
                         .end = at("09:30"),
                         .project = std::nullopt,
                         .phase = std::nullopt,
                         .overhead = "Admin",
                         .confidence = 1.0};
    tw::SuggestedEntry b = a;
    a.blocks.push_back(block("09:00", "09:30"));
    EXPECT_TRUE(b.blocks.empty());
    EXPECT_EQ(tw::MAX_CHOICES, 4U);
    EXPECT_EQ(tw::MEETING_MAX_HOURS, 4);
    EXPECT_EQ(tw::DAYS_BACK, 7);
    EXPECT_EQ(tw::RECENT_DAYS, 7);
}

TimeBlock engaged(const std::string& from, const std::string& to, std::optional<int> percent) {
    TimeBlock b = block(from, to);
    b.engagement_percent = percent;
    return b;
}

TEST(TailRule, RealActivitySoonAfterIsNeverATail) {
    const std::vector<TimeBlock> group = {engaged("17:00", "17:05", 10)};
    const std::vector<TimeEntry> just_before = {entry("16:00", "17:00")};
    struct Case {
        std::vector<TimeBlock> all;
        bool tail;
    };
    TimeBlock later = block("17:08:01", "17:20");
    const std::vector<Case> cases = {
        {{group[0], block("17:08", "17:20")}, false},  // 180 s after
        {{group[0], later}, true},                     // 181 s after
        {{group[0], block("17:05", "17:20")}, false},  // starts right at the end
        {{group[0], idle("17:05", "17:20")}, true},    // idle decides nothing
        {{group[0], gap("17:05", "17:20")}, true},     // nor does away time
        {{group[0]}, true},                            // nor no block at all
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tw::_is_tail(group, c.all, just_before, DAY), c.tail) << c.all.size();
    }
}

TEST(TailRule, AnEntryEndingNearTheStartMakesATail) {
    const std::vector<TimeBlock> group = {engaged("17:00", "17:05", 90)};
    const std::vector<std::pair<std::vector<TimeEntry>, bool>> cases = {
        {{entry("16:00", "16:59")}, true},
        {{entry("16:00", "17:01")}, true},
        {{entry("16:00", "16:58:59")}, false},
        {{entry("17:00", "18:00")}, false},  // only entry ends count
    };
    for (const auto& [entries, tail] : cases) {
        EXPECT_EQ(tw::_is_tail(group, group, entries, DAY), tail) << entries[0].end.isoformat();
    }
}

TEST(TailRule, LowWeightedEngagementMakesATail) {
    const std::vector<std::pair<std::vector<TimeBlock>, bool>> cases = {
        {{engaged("17:00", "17:05", 24)}, true},
        {{engaged("17:00", "17:05", 25)}, false},
        {{engaged("17:00", "17:10", 10), engaged("17:10", "17:12", 90)}, true},  // 23.3 %
        {{engaged("17:00", "17:10", 10), engaged("17:10", "17:12", std::nullopt)}, true},
        {{engaged("17:00", "17:05", std::nullopt)}, false},
    };
    for (const auto& [group, tail] : cases) {
        EXPECT_EQ(tw::_is_tail(group, group, {}, DAY), tail) << group.size();
        EXPECT_EQ(tw::_is_tail(group, group, {}, DAY + Duration(3)), tail);
    }
}

TEST(DominantBlock, TheLongestTheFirstOfEquals) {
    const std::vector<TimeBlock> blocks = {
        block("09:00", "09:10", "a"), block("09:10", "09:30", "b"), block("09:30", "09:50", "c")};
    EXPECT_EQ(tw::_dominant(blocks).app, "b");
    EXPECT_THROW(tw::_dominant({}), std::invalid_argument);
}

}  // namespace
}  // namespace tallywright_test
