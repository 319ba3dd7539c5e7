// The last steps of the day plan: windows called not work, short tails, and questions about the
// stretches of uncovered time left.
#include "plan_fixture.hpp"

namespace tallywright_test {
namespace {

class UncoveredStep : public DayPlanTest {
  protected:
    void SetUp() override {
        DayPlanTest::SetUp();
        outside::timefmt::set_backend({.of_minutes = [](long long m) { return dk::hm(m); }});
    }
    // An unconfident block of a project: asked about, never drafted.
    TimeBlock unsure(const std::string& from, const std::string& to, const Project& p) const {
        return matched(from, to, p, 0.4);
    }
    static std::vector<std::pair<std::string, std::string>> spans(const std::vector<Json>& items) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const Json& item : items) {
            out.emplace_back(item["start"].get<std::string>(), item["end"].get<std::string>());
        }
        return out;
    }
};

TEST_F(UncoveredStep, WindowsCalledNotWorkAreSettledWithTheirTitlesLabel) {
    learn_title("Photos.exe", "Holiday photos - Viewer", la::NOT_WORK, 3);
    learn_title("Photos.exe", " - Viewer", la::NOT_WORK, 2);
    const std::string long_title = std::string(80, 'h') + " - Viewer";
    learn_title("Photos.exe", long_title, la::NOT_WORK, 2);
    learn_title("Revit.exe", "Level 1", la::project_answer("24-017"), 3);
    save_blocks({block("09:00", "09:30", "Photos.exe", "Holiday photos - Viewer"),
                 block("10:00", "10:30", "Photos.exe", " - Viewer"),
                 block("11:00", "11:30", "Photos.exe", long_title),
                 block("12:00", "12:30", "Revit.exe", "Level 1")});
    const tw::DayPlan plan = plan_day();
    ASSERT_EQ(plan.auto_items.size(), 3U);
    EXPECT_EQ(plan.auto_items[0].start, 540);
    EXPECT_EQ(plan.auto_items[0].end, 570);
    EXPECT_EQ(plan.auto_items[0].reason,
              "\u201cHoliday photos\u201d: you called this not work 3 times");
    EXPECT_EQ(plan.auto_items[0].memory.dump(),
              Json({{"kind", "title"}, {"app", "Photos.exe"}, {"title", "Holiday photos - Viewer"}})
                  .dump());
    EXPECT_EQ(plan.auto_items[1].reason, "\u201cPhotos\u201d: you called this not work 2 times");
    EXPECT_EQ(plan.auto_items[2].reason,
              "\u201c" + std::string(60, 'h') + "\u201d: you called this not work 2 times");
    EXPECT_EQ(plan.auto_items[2].memory["title"], long_title);
    // A project answer is not settled here: the block is asked about.
    EXPECT_EQ(spans(plan.questions), (decltype(spans({})){{"12:00", "12:30"}}));
}

TEST_F(UncoveredStep, TakenTimeIsLeftAloneAndUndoneTimeIsAskedAbout) {
    learn_title("Photos.exe", "Holiday photos - Viewer", la::NOT_WORK, 3);
    save_blocks({matched("09:00", "09:30", P1),
                 block("09:20", "09:40", "Photos.exe", "Holiday photos - Viewer"),
                 block("10:00", "10:30", "Photos.exe", "Holiday photos - Viewer")});
    undo("10:20", "10:25");
    const tw::DayPlan plan = plan_day();
    EXPECT_EQ(plan.drafts.size(), 1U);
    EXPECT_TRUE(plan.auto_items.empty());
    EXPECT_EQ(spans(plan.questions), (decltype(spans({})){{"10:00", "10:30"}}));
}

TEST_F(UncoveredStep, StretchesBreakAtGapsAndAtTheLongestAskedSpan) {
    // The worked example: the last block would make the stretch 65 minutes long.
    save_blocks({unsure("10:00", "10:20", P1), overhead("10:21", "10:40", "Admin", 0.4),
                 unsure("10:41", "11:05", P1),
                 // 180 s apart stay together, 181 s apart do not.
                 block("13:00", "13:20"), block("13:23", "13:40"), block("13:43:01", "14:00"),
                 // A stretch of exactly 60 minutes keeps its last block; a block longer than the
                 // longest span is one stretch of its own.
                 block("15:00", "15:30"), block("15:30", "16:00"), block("16:00", "17:40")});
    const tw::DayPlan plan = plan_day();
    EXPECT_EQ(spans(plan.questions), (decltype(spans({})){{"10:00", "10:40"},
                                                          {"10:41", "11:05"},
                                                          {"13:00", "13:40"},
                                                          {"13:43", "14:00"},
                                                          {"15:00", "16:00"},
                                                          {"16:00", "17:40"}}));
    EXPECT_EQ(ids_of(plan.questions)[0], "t-1000");
    EXPECT_EQ(option_ids(plan.questions[0]),
              (std::vector<std::string>{"p-24-017", "c-Admin", "not_work"}));
}

TEST_F(UncoveredStep, AtTheFewLevelOneQuestionCoversNinetyMinutes) {
    set_prefs([](Json& prefs) { prefs["inbox_ask_level"] = "few"; });
    save_blocks({block("09:00", "10:00"), block("10:00", "10:30"), block("10:30", "11:00")});
    EXPECT_EQ(spans(plan_day().questions),
              (decltype(spans({})){{"09:00", "10:30"}, {"10:30", "11:00"}}));
}

TEST_F(UncoveredStep, ShortStretchesAreSettledAsTailsOrDropped) {
    TimeBlock tail = block("17:02", "17:08");
    tail.engagement_percent = 10;
    TimeBlock tail_end = block("17:09", "17:12");
    tail_end.engagement_percent = 10;
    TimeBlock busy = block("12:00", "12:05");
    busy.engagement_percent = 90;
    TimeBlock undone_short = block("14:00", "14:05");
    undone_short.engagement_percent = 5;
    save_blocks(
        {busy, idle("12:05", "12:40"), undone_short, tail, tail_end, gap("17:12", "23:00")});
    undo("14:00", "14:05");
    const tw::DayPlan plan = plan_day();
    ASSERT_EQ(plan.auto_items.size(), 1U);
    EXPECT_EQ(plan.auto_items[0].start, 1022);
    EXPECT_EQ(plan.auto_items[0].end, 1032);
    EXPECT_EQ(plan.auto_items[0].reason, tw::TAIL_REASON);
    EXPECT_EQ(plan.auto_items[0].memory.dump(), Json({{"kind", "tail"}}).dump());
    EXPECT_EQ(plan.auto_items[0].blocks.size(), 2U);
    // The busy short stretch is dropped; the undone one is asked about although short.
    EXPECT_EQ(spans(plan.questions), (decltype(spans({})){{"14:00", "14:05"}}));

    // A stretch of exactly the ask level's minutes is not short.
    save_blocks({block("09:00", "09:12")});
    EXPECT_EQ(plan_day().questions.size(), 1U);
    save_blocks({block("09:00", "09:11")});
    EXPECT_TRUE(plan_day().questions.empty());
}

TEST_F(UncoveredStep, OptionsRankTheStretchThenItsNeighboursThenRecentChoices) {
    const Project p3 = project("24-019", "Quay House");
    const Project p4 = project("24-020", "Mill Yard");
    projects_with({p3, p4});
    // The week before: 24-020 most, then the closed project, then Admin.
    save_entries({entry("09:00", "12:00", {.project = p4, .date = DAY - Duration(2)}),
                  entry("13:00", "15:00", {.project = CLOSED, .date = DAY - Duration(2)}),
                  entry("15:00", "16:00", {.overhead = "Admin", .date = DAY - Duration(2)})},
                 DAY - Duration(2));
    save_entries(
        {entry("09:00", "09:50", {.project = P2}), entry("11:10", "12:00", {.project = p3})});
    save_blocks({unsure("10:00", "10:20", CLOSED), unsure("10:20", "10:30", P1),
                 unsure("10:30", "10:45", CLOSED), block("10:45", "11:00")});
    const tw::DayPlan plan = plan_day();
    ASSERT_EQ(plan.questions.size(), 1U);
    const Json& q = plan.questions[0];
    // The stretch's own closed project first (35 min), its own 24-017, the neighbours, then
    // the recent choices; the fifth and sixth keys are left out.
    EXPECT_EQ(option_ids(q), (std::vector<std::string>{"p-23-001", "p-24-017", "p-24-018",
                                                       "p-24-019", "not_work"}));
    EXPECT_EQ(q["options"][0]["label"], "23-001 Old Barn");
    EXPECT_EQ(q["prompt"], "What was this time for? Here's what you were doing:");
    EXPECT_EQ(q["context"].dump(), Json::array({"Revit: Level 1 (60 min)",
                                                "Just before: 24-018 Pier Hall, 09:00 to 09:50",
                                                "Just after: 24-019 Quay House, 11:10 to 12:00"})
                                       .dump());
    // Every answer books the stretch with the note of its longest block.
    EXPECT_EQ(q["options"][1]["outcome"]["entries"][0].dump(),
              tw::_entry(600, 660, {.project = "24-017", .note = "Level 1"}).dump());
}

TEST_F(UncoveredStep, RecentChoicesFillTheOptionsWhenTheStretchSaysNothing) {
    save_entries(
        {entry("09:00", "12:00", {.project = CLOSED, .date = DAY - Duration(1)}),
         entry("13:00", "14:00", {.overhead = "Admin", .date = DAY - Duration(1)}),
         entry("14:00", "14:30", {.overhead = "Gone", .date = DAY - Duration(1)}),
         entry("15:00", "15:10", {.project = project("99-999"), .date = DAY - Duration(1)})},
        DAY - Duration(1));
    TimeBlock unlisted = overhead("10:00", "10:30", "Gone", 0.4);
    save_blocks({unlisted, block("10:30", "10:40", "quillbrook.exe", "Inbox")});
    const tw::DayPlan plan = plan_day();
    ASSERT_EQ(plan.questions.size(), 1U);
    EXPECT_EQ(option_ids(plan.questions[0]), (std::vector<std::string>{"c-Admin", "not_work"}));
    EXPECT_EQ(plan.questions[0]["prompt"], "What was this time for? Here's what you were doing:");
}

TEST_F(UncoveredStep, AStretchWithNothingToOfferGetsNotWorkAndTheShortPrompt) {
    save_blocks({block("10:00", "10:30", "quillbrook.exe", "Inbox")});
    const tw::DayPlan plan = plan_day();
    ASSERT_EQ(plan.questions.size(), 1U);
    EXPECT_EQ(option_ids(plan.questions[0]), std::vector<std::string>{"not_work"});
    EXPECT_EQ(plan.questions[0]["prompt"], "What was this time for?");
    EXPECT_TRUE(plan.questions[0]["context"].empty());
}

TEST_F(UncoveredStep, AProjectNumberNotInTheListIsOfferedByNumber) {
    save_blocks(
        {unsure("10:00", "10:30", project("77-001", "Elsewhere")), block("23:40", "+00:10")});
    const tw::DayPlan plan = plan_day();
    ASSERT_EQ(plan.questions.size(), 2U);
    EXPECT_EQ(plan.questions[0]["options"][0]["label"], "77-001");
    EXPECT_EQ(plan.questions[1]["end"], "24:00");
}

// Blocks built before a tied project was closed or removed from the list still name it: the
// question offers only the candidates the user can still book, in the matcher's order.
TEST_F(UncoveredStep, AnAmbiguousBlockOffersOnlyItsCandidatesStillActive) {
    TimeBlock tied = block("10:00", "10:30");
    tied.confidence = 0.45;
    tied.match_reason = "Ambiguous: 23-001, 24-018, 24-099, 24-017";
    tied.candidates = {CLOSED.number, P2.number, "24-099", P1.number};
    save_blocks({tied});
    const tw::DayPlan plan = plan_day();
    ASSERT_EQ(plan.questions.size(), 1U);
    EXPECT_EQ(option_ids(plan.questions[0]),
              (std::vector<std::string>{"p-24-018", "p-24-017", "not_work"}));
}

// Among the projects a block was tied between, the question offers first the one booked just
// before, then those of the week's recent choices, then the rest in the block's order.
TEST_F(UncoveredStep, AnAmbiguousBlockOffersItsNeighbourAndRecentProjectsFirst) {
    const Project P3 = project("24-099", "Harbor Annex");
    projects_with({P3});
    TimeBlock tied = block("10:00", "10:30");
    tied.confidence = 0.45;
    tied.match_reason = "Ambiguous: 24-018, 24-099, 24-017";
    tied.candidates = {P2.number, P3.number, P1.number};
    save_blocks({tied});
    save_entries({entry("09:00", "09:50", {.project = P1})});
    const Date yesterday = DAY - Duration(1);
    save_entries({entry("09:00", "12:00", {.project = P3, .date = yesterday})}, yesterday);
    const tw::DayPlan plan = plan_day();
    ASSERT_EQ(plan.questions.size(), 1U);
    EXPECT_EQ(option_ids(plan.questions[0]),
              (std::vector<std::string>{"p-24-017", "p-24-099", "p-24-018", "not_work"}));
}

TEST_F(UncoveredStep, QuestionNeighboursIncludeTheDaysDrafts) {
    save_blocks({matched("09:00", "09:40", P1), block("09:45", "10:15")});
    const tw::DayPlan plan = plan_day();
    ASSERT_EQ(plan.questions.size(), 1U);
    EXPECT_EQ(option_ids(plan.questions[0]), (std::vector<std::string>{"p-24-017", "not_work"}));
    EXPECT_EQ(plan.questions[0]["context"].back(), "Just before: 24-017, 09:00 to 09:40 (drafted)");
}

}  // namespace
}  // namespace tallywright_test
