// Minutes of the planned day and the booked time just before and after a stretch.
#include "planner_fixture.hpp"

namespace tallywright_test {
namespace {

TEST(DayMinutes, LaterDatesEndTheDayEarlierDatesKeepTheirClock) {
    const std::vector<std::pair<LocalDateTime, int>> cases = {
        {at("09:59:59"), 599},
        {at("00:00"), 0},
        {at("+00:00"), 1440},
        {at("23:30", DAY + Duration(2)), 1440},
        {at("23:00", DAY - Duration(1)), 1380},
    };
    for (const auto& [dt, minute] : cases) {
        EXPECT_EQ(tw::_m(dt, DAY), minute) << dt.isoformat();
    }
}

class Neighbors : public PlannerTest {
  protected:
    static Json draft(const std::string& from, const std::string& to, const Json& number,
                      const Json& category = nullptr) {
        return {{"id", "t-x"},
                {"start", from},
                {"end", to},
                {"project_number", number},
                {"non_project_category", category}};
    }
    void SetUp() override {
        PlannerTest::SetUp();
        outside::timefmt::set_backend(
            {.of_minutes = [](long long m) { return "[" + std::to_string(m) + "]"; }});
    }
};

TEST_F(Neighbors, NothingBookedNothingNear) {
    const auto [before, after] = tw::_neighbor_spans(600, 660, {}, {}, DAY);
    EXPECT_FALSE(before);
    EXPECT_FALSE(after);
    EXPECT_TRUE(tw::_neighbors(600, 660, {}, {}, DAY).empty());
}

TEST_F(Neighbors, TheWindowOnEachSideIsClosedAndOverlapsNeverCount) {
    // A stretch of 600 to 660: (entry end, before?) and (entry start, after?).
    const std::vector<std::pair<std::string, bool>> ends = {
        {"09:40", true}, {"09:39", false}, {"10:00", true}, {"10:01", false}};
    for (const auto& [end, near] : ends) {
        const auto spans = tw::_neighbor_spans(
            600, 660, {entry("09:00", end, {.project = project("17")})}, {}, DAY);
        EXPECT_EQ(spans.first.has_value(), near) << end;
    }
    const std::vector<std::pair<std::string, bool>> starts = {
        {"11:00", true}, {"11:20", true}, {"11:21", false}, {"10:59", false}};
    for (const auto& [start, near] : starts) {
        const auto spans = tw::_neighbor_spans(
            600, 660, {entry(start, "12:00", {.project = project("17")})}, {}, DAY);
        EXPECT_EQ(spans.second.has_value(), near) << start;
    }
}

TEST_F(Neighbors, EntriesBeatDraftsAndTheEarlierOfEqualsWins) {
    const std::vector<TimeEntry> entries = {
        entry("09:00", "09:50", {.project = project("17", "Library")}),
        entry("09:30", "09:50", {.project = project("18")})};
    const std::vector<Json> drafts = {draft("09:40", "09:50", "19")};
    const auto [before, after] = tw::_neighbor_spans(600, 660, entries, drafts, DAY);
    ASSERT_TRUE(before);
    EXPECT_EQ(*before, (tw::NeighborSpan{540, 590, "17 Library", "", {"p", "17"}}));
    EXPECT_EQ(tw::_neighbors(600, 660, entries, drafts, DAY),
              std::vector<std::string>{"Just before: 17 Library, [540] to [590]"});
}

TEST_F(Neighbors, TheNearestSpanWinsEvenWithoutALabel) {
    const std::vector<TimeEntry> entries = {entry("09:00", "09:50", {.project = project("17")}),
                                            entry("09:50", "09:55")};
    const auto [before, after] = tw::_neighbor_spans(600, 660, entries, {}, DAY);
    ASSERT_TRUE(before);
    EXPECT_EQ(*before, (tw::NeighborSpan{590, 595, "", "", {"c", std::nullopt}}));
    EXPECT_TRUE(tw::_neighbors(600, 660, entries, {}, DAY).empty());
}

TEST_F(Neighbors, DraftsAreLabelledByNumberOrCategoryAndMarkedDrafted) {
    const std::vector<TimeEntry> entries = {
        entry("09:00", "09:55", {.project = project("17", "Library")})};
    const std::vector<Json> drafts = {draft("10:00", "10:00", "99"),  // unreadable span: left out
                                      draft("11:05", "12:00", "", "Marketing")};
    const auto [before, after] = tw::_neighbor_spans(600, 660, entries, drafts, DAY);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, (tw::NeighborSpan{665, 720, "Marketing", " (drafted)", {"c", "Marketing"}}));
    EXPECT_EQ(tw::_neighbors(600, 660, entries, drafts, DAY),
              (std::vector<std::string>{"Just before: 17 Library, [540] to [595]",
                                        "Just after: Marketing, [665] to [720] (drafted)"}));
}

TEST_F(Neighbors, AProjectWhoseNumberIsItsNameShowsTheNameAndMidnightEndsTheDay) {
    const std::vector<TimeEntry> entries = {
        entry("23:00", "00:10", {.project = project("Library", "Library")})};
    const auto [before, after] = tw::_neighbor_spans(1300, 1375, entries, {}, DAY);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->label, "Library");
    EXPECT_EQ(after->start, 1380);
    EXPECT_EQ(after->end, 1440);
}

}  // namespace
}  // namespace tallywright_test
