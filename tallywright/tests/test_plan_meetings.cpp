// The meeting step of the day plan: settled time, drafts from learned answers, or questions.
#include "plan_fixture.hpp"
#include "quillbrook_core/calendar_auth.hpp"

namespace tallywright_test {
namespace {

class MeetingStep : public DayPlanTest {
  protected:
    void SetUp() override {
        DayPlanTest::SetUp();
        save_blocks({});
    }
    tw::DayPlan plan_with(const std::vector<CalendarEvent>& events) { return plan_day(events); }
    static std::size_t meeting_questions(const tw::DayPlan& plan) {
        return std::count_if(plan.questions.begin(), plan.questions.end(), [](const Json& q) {
            return q["prompt"].get<std::string>().starts_with("Your calendar had");
        });
    }
};

TEST_F(MeetingStep, AnUnknownMeetingIsAskedAboutOnItsRoundedSpan) {
    const tw::DayPlan plan =
        plan_with({event("24-017 Harbor Library design review", "09:02", "09:58")});
    ASSERT_EQ(plan.questions.size(), 1U);
    const Json& q = plan.questions[0];
    EXPECT_EQ(q["id"], "t-0900");
    EXPECT_EQ(q["start"], "09:00");
    EXPECT_EQ(q["end"], "10:00");
    EXPECT_EQ(
        q["prompt"],
        "Your calendar had \u201c24-017 Harbor Library design review\u201d. What was it for?");
    EXPECT_FALSE(q.contains("context"));
    EXPECT_EQ(option_ids(q), (std::vector<std::string>{"project", "internal", "not_work"}));
    EXPECT_EQ(q["options"][0]["label"], "24-017 Harbor Library");
    EXPECT_EQ(
        q["options"][0]["outcome"]["entries"][0].dump(),
        tw::_entry(540, 600, {.project = "24-017", .note = "24-017 Harbor Library design review"})
            .dump());
    EXPECT_EQ(q["options"][1]["label"], "Internal Meetings");
    EXPECT_EQ(q["options"][1]["outcome"]["entries"][0]["non_project_category"],
              "Internal Meetings");
    EXPECT_EQ(
        q["options"][2].dump(),
        Json({{"id", "not_work"}, {"label", "Not work"}, {"outcome", {{"resolve", "not_work"}}}})
            .dump());
    EXPECT_TRUE(plan.drafts.empty());
    EXPECT_TRUE(plan.auto_items.empty());
}

// On 25 October 2026 Berlin's clock goes back from 03:00 to 02:00 at 01:00 UTC. A meeting the
// calendar gives from 00:45 to 01:15 UTC (02:45 summer time to 02:15 winter time) reaches the
// planner as the quarter after the change, never ending before it starts, and is asked about.
TEST_F(MeetingStep, AMeetingAcrossTheChangeBackIsKept) {
    qb_test::TzScope tz("Europe/Berlin");
    const auto read = quillbrook_core::calendar_auth::parse_graph_event(
        {{"subject", "24-017 Harbor Library design review"},
         {"start", {{"dateTime", "2026-10-25T00:45:00.0000000"}, {"timeZone", "UTC"}}},
         {"end", {{"dateTime", "2026-10-25T01:15:00.0000000"}, {"timeZone", "UTC"}}}});
    const CalendarEvent meeting{.subject = read.subject,
                                .start = read.start,
                                .end = read.end,
                                .location = "",
                                .body = "",
                                .busy = true};
    const tw::DayPlan plan =
        tw::plan_day(Date(2026, 10, 25), projects, std::vector<CalendarEvent>{meeting});
    ASSERT_EQ(meeting_questions(plan), 1U);
    EXPECT_EQ(plan.questions[0]["start"], "02:00");
    EXPECT_EQ(plan.questions[0]["end"], "02:18");
}

TEST_F(MeetingStep, TheFirmsOwnSpellingOfInternalMeetingsInItsOrder) {
    pd::set_overhead_categories(std::vector<std::string>{"Staff Meetings", "Meetings", "Admin"});
    const tw::DayPlan plan = plan_with({event("Catch-up", "10:00", "10:01")});
    ASSERT_EQ(plan.questions.size(), 1U);
    EXPECT_EQ(plan.questions[0]["end"], "10:06");
    EXPECT_EQ(option_ids(plan.questions[0]), (std::vector<std::string>{"internal", "not_work"}));
    EXPECT_EQ(plan.questions[0]["options"][0]["label"], "Meetings");  // first in the equivalents

    pd::set_overhead_categories(std::vector<std::string>{"Admin"});
    EXPECT_EQ(option_ids(plan_with({event("Catch-up", "10:00", "10:30")}).questions[0]),
              std::vector<std::string>{"not_work"});
}

TEST_F(MeetingStep, TakenTimeAndEmptySpansPassMeetingsOver) {
    save_entries({entry("08:00", "09:01"), entry("11:00", "12:00")});
    const tw::DayPlan plan = plan_with({
        event("overlaps an entry by a minute", "09:00", "09:30"),
        event("same minute", "13:00", "13:00"),
        event("backwards", "14:00", "13:00"),
        event("ends where an entry starts", "10:30", "11:00"),
        event("the same time again", "10:30", "11:00"),
        event("late", "23:50", "+00:20"),
    });
    EXPECT_EQ(ids_of(plan.questions), (std::vector<std::string>{"t-1030", "t-2348"}));
    EXPECT_EQ(plan.questions[1]["end"], "24:00");
}

TEST_F(MeetingStep, MeetingsSpentAtOtherWorkArePassedOver) {
    // A 60-minute meeting; blocks of other programs inside it, meeting programs not counting.
    const std::vector<std::pair<std::vector<TimeBlock>, std::size_t>> cases = {
        {{block("10:00", "10:31")}, 0},
        {{block("10:00", "10:30")}, 1},
        {{block("09:50", "10:20"), block("10:50", "11:10")}, 1},  // 30 minutes inside
        {{block("10:00", "11:00", "ms-teams.exe"), block("10:00", "11:00", "Zoom.exe")}, 1},
    };
    for (const auto& [blocks, questions] : cases) {
        save_blocks(blocks);
        EXPECT_EQ(meeting_questions(plan_with({event("Review", "10:00", "11:00")})), questions)
            << blocks.size();
    }
}

TEST_F(MeetingStep, SubjectsAreCleanedCutAndDefaulted) {
    const std::string long_subject = std::string(100, 'w');
    const tw::DayPlan plan = plan_with({event("", "09:00", "09:30"), event("  ", "10:00", "10:30"),
                                        event(" Site \n walk   ", "11:00", "11:30"),
                                        event(long_subject, "12:00", "12:30")});
    ASSERT_EQ(plan.questions.size(), 4U);
    EXPECT_EQ(plan.questions[0]["prompt"],
              "Your calendar had \u201ca meeting\u201d. What was it for?");
    EXPECT_EQ(plan.questions[1]["prompt"], "Your calendar had \u201c\u201d. What was it for?");
    EXPECT_EQ(plan.questions[2]["prompt"],
              "Your calendar had \u201cSite walk\u201d. What was it for?");
    EXPECT_EQ(plan.questions[3]["options"][0]["outcome"]["entries"][0]["note"],
              std::string(80, 'w'));
}

TEST_F(MeetingStep, LearnedNotWorkSettlesTheUncoveredBlocksWhollyInside) {
    learn_meeting("Lunch and learn", la::NOT_WORK, 3);
    save_blocks({block("11:55", "12:10", "ms-teams.exe", "Lunch and learn"),
                 block("12:10", "12:40", "ms-teams.exe", "Lunch and learn"),
                 block("12:40", "13:05", "ms-teams.exe", "Lunch and learn")});
    const tw::DayPlan plan = plan_with({event("Lunch and learn", "12:00", "13:00")});
    ASSERT_EQ(plan.auto_items.size(), 1U);
    const tw::AutoItem& item = plan.auto_items[0];
    EXPECT_EQ(item.start, 720);
    EXPECT_EQ(item.end, 780);
    ASSERT_EQ(item.blocks.size(), 1U);
    EXPECT_EQ(item.blocks[0].start, at("12:10"));
    EXPECT_EQ(item.reason, "\u201cLunch and learn\u201d: you called this meeting not work 3 times");
    EXPECT_EQ(item.memory.dump(),
              Json({{"kind", "meeting"}, {"subject", "Lunch and learn"}}).dump());
    EXPECT_TRUE(plan.questions.empty());
    // The blocks straddling the meeting's ends lie in its time: neither settled nor asked about.
    EXPECT_TRUE(plan.drafts.empty());
}

TEST_F(MeetingStep, LearnedNotWorkWithNothingInsideStillTakesTheTime) {
    learn_meeting("Lunch and learn", la::NOT_WORK, 2);
    const tw::DayPlan plan = plan_with(
        {event("Lunch and learn", "12:00", "13:00"), event("Overlapping", "12:30", "13:30")});
    EXPECT_TRUE(plan.auto_items.empty());
    EXPECT_TRUE(plan.questions.empty());
}

TEST_F(MeetingStep, LearnedNotWorkOverUndoneTimeIsAskedAgain) {
    learn_meeting("Lunch and learn", la::NOT_WORK, 3);
    save_blocks({block("12:10", "12:40")});
    undo("12:30", "12:45");
    const tw::DayPlan plan = plan_with({event("Lunch and learn", "12:00", "13:00")});
    EXPECT_TRUE(plan.auto_items.empty());
    EXPECT_EQ(ids_of(plan.questions), std::vector<std::string>{"t-1200"});
}

TEST_F(MeetingStep, LearnedProjectsAndCategoriesStillValidBecomeDrafts) {
    set_prefs([](Json& prefs) { prefs["sticky_phases"] = {{"24-018", "SD"}}; });
    learn_meeting("Pier coordination", la::project_answer("24-018"), 4);
    learn_meeting("Staff huddle", la::category_answer("Admin"), 2);
    learn_meeting("Barn walk", la::project_answer("23-001"), 3);   // closed
    learn_meeting("Old habit", la::category_answer("Travel"), 3);  // no longer listed
    learn_meeting("Unknown", la::project_answer("99-999"), 3);
    const tw::DayPlan plan = plan_with({
        event("Pier coordination", "09:00", "10:00"),
        event("Staff huddle", "10:00", "10:15"),
        event("Barn walk", "11:00", "12:00"),
        event("Old habit", "13:00", "14:00"),
        event("Unknown", "15:00", "16:00"),
    });
    ASSERT_EQ(plan.drafts.size(), 2U);
    EXPECT_EQ(plan.drafts[0].dump(),
              Json({{"id", "t-0900"},
                    {"start", "09:00"},
                    {"end", "10:00"},
                    {"project_number", "24-018"},
                    {"non_project_category", nullptr},
                    {"phase", "SD"},
                    {"note", "Pier coordination"},
                    {"why", "You logged \u201cPier coordination\u201d this way 4 times"}})
                  .dump());
    EXPECT_EQ(plan.drafts[1]["non_project_category"], "Admin");
    EXPECT_EQ(plan.drafts[1]["phase"], nullptr);
    EXPECT_EQ(ids_of(plan.questions), (std::vector<std::string>{"t-1100", "t-1300", "t-1500"}));
}

TEST_F(MeetingStep, MeetingsAreRoundedOutwardToTheFirmsSlot) {
    tb::_set_slot_minutes_source([] { return 5; });
    const tw::DayPlan plan =
        plan_with({event("Review", "10:02", "10:58"), event("Walk", "11:05", "11:35")});
    tb::_set_slot_minutes_source({});
    ASSERT_EQ(plan.questions.size(), 2U);
    EXPECT_EQ(plan.questions[0]["start"], "10:00");
    EXPECT_EQ(plan.questions[0]["end"], "11:00");
    EXPECT_EQ(plan.questions[1]["start"], "11:05");  // on the grid: unchanged
    EXPECT_EQ(plan.questions[1]["end"], "11:35");
}

}  // namespace
}  // namespace tallywright_test
