// What happens with a stretch away: the chosen suggestion saved and remembered for the
// meeting, not work remembered, or the stretch asked in the review inbox.
#include "qb_test/recorded_day.hpp"
#include "quillbrook_core/day_status.hpp"
#include "tallywright/plan.hpp"
#include "tallywright/run.hpp"
#include "yonderpick_fixture.hpp"

namespace yonderpick_test {
namespace {

const Json PROJECT_CHOICE = {{"label", "2107 Harbor Museum"},
                             {"project_number", "2107"},
                             {"phase", "CD"},
                             {"note", SUBJECT},
                             {"why", "The meeting's subject names it"}};
const Json CATEGORY_CHOICE = {{"label", "Marketing"},
                              {"non_project_category", "Marketing"},
                              {"note", ""},
                              {"why", "A meeting"}};

// The answer stored for the subject's meeting on the date, or null.
Json meeting_answer(const std::string& subject, const Date& date = DAY) {
    const Json meetings = la::get_learned_answers(false).data()["meetings"];
    const Json* record = foundation::find(meetings, la::normalize_subject(subject));
    const Json* answer =
        record ? foundation::find((*record)["by_date"], date.isoformat()) : nullptr;
    return answer ? *answer : Json();
}

class Away : public VerdictaTest {};

TEST_F(Away, SavingAChoiceSavesTheSnappedSpanAndRemembersTheAnswer) {
    const Duration saved =
        yp::save(at(9, 2), LocalDateTime(2024, 3, 15, 9, 56, 40), PROJECT_CHOICE, meeting(SUBJECT));
    EXPECT_EQ(saved, Duration::from_minutes(54));  // 09:00-09:54, not the 54:40 passed in
    const Json rows = entry_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["saved_by"], "Quillbrook (away prompt)");
    EXPECT_EQ(rows[0]["start"], "2024-03-15T09:00:00");
    EXPECT_EQ(rows[0]["end"], "2024-03-15T09:54:00");
    EXPECT_EQ(rows[0]["project_number"], "2107");
    EXPECT_EQ(rows[0]["phase"], "CD");
    EXPECT_EQ(rows[0]["note"], SUBJECT);
    EXPECT_EQ(meeting_answer(SUBJECT), "P:2107");
    EXPECT_FALSE(fs::exists(dk::path_for(DAY)));  // the inbox is not touched

    yp::save(at(13), at(13, 30), CATEGORY_CHOICE, meeting(SUBJECT));
    EXPECT_EQ(meeting_answer(SUBJECT), "C:Marketing");
    EXPECT_EQ(tb::load_entries_for_date(DAY).back().overhead, "Marketing");

    // Without a meeting subject the entry is saved and nothing remembered.
    const Json before = la::get_learned_answers(false).data();
    yp::save(at(14), at(14, 6), CATEGORY_CHOICE);
    yp::save(at(15), at(15, 6), CATEGORY_CHOICE, meeting(""));
    EXPECT_EQ(la::get_learned_answers(false).data(), before);
    EXPECT_EQ(live_spans(), (std::vector<std::string>{"09:00-09:54", "13:00-13:30", "14:00-14:06",
                                                      "15:00-15:06"}));
}

TEST_F(Away, ASpanPastMidnightIsSavedToTheEndOfItsDay) {
    const Duration saved = yp::save(at(23, 30), next_day_at(0, 30), CATEGORY_CHOICE);
    EXPECT_EQ(saved, Duration::from_minutes(30));
    EXPECT_EQ(live_spans(), std::vector<std::string>{"23:30-00:00"});
    EXPECT_EQ(entry_rows()[0]["end"], "2024-03-16T00:00:00");
    EXPECT_TRUE(tb::load_entries_for_date(NEXT_DAY).empty());
}

// On 29 March 2026 Berlin's clock skips from 02:00 to 03:00 (New York's on 8 March). What an
// answer saves is the time that passed over the span it writes; a start snapped onto the
// skipped hour's first minute is the moment of the change, which the clock shows as 03:00.
TEST_F(Away, OverTheSpringJumpTheAnswerSavesTheTimeThatPassed) {
    for (const auto& [zone, spring] :
         {std::pair("Europe/Berlin", foundation::Date(2026, 3, 29)),
          std::pair("America/New_York", foundation::Date(2026, 3, 8))}) {
        SCOPED_TRACE(zone);
        qb_test::TzScope tz(zone);
        const foundation::Date day = spring;
        const auto on = [&day](int hour, int minute) {
            return LocalDateTime::combine(day, foundation::Time(hour, minute));
        };
        EXPECT_EQ(yp::save(on(1, 55), on(3, 20), CATEGORY_CHOICE), Duration::from_minutes(24));
        EXPECT_EQ(live_spans(day), std::vector<std::string>{"01:54-03:18"});
        fs::remove(entries_file(day));
        EXPECT_EQ(yp::saved_span(on(1, 58), on(3, 40)), std::pair(on(3, 0), on(3, 42)));
        EXPECT_EQ(yp::save(on(1, 58), on(3, 40), CATEGORY_CHOICE), Duration::from_minutes(42));
        EXPECT_EQ(live_spans(day), std::vector<std::string>{"03:00-03:42"});
    }
}

TEST_F(Away, RefusedRowsPassTheirSentenceAndRememberNothing) {
    sm::save_prefs({{"overhead_categories", {"Internal Meetings", "Marketing"}},
                    {"entry_note_policy", "required"}});
    EXPECT_EQ(refusal_of([] { yp::save(at(9), at(10), CATEGORY_CHOICE, meeting(SUBJECT)); }),
              "09:00-10:00 needs a note (the user's notes are required).");
    EXPECT_EQ(refusal_of([] { yp::save(at(9, 1), at(9, 2), CATEGORY_CHOICE, meeting(SUBJECT)); }),
              "09:00-09:00 ends before it starts.");
    EXPECT_TRUE(meeting_answer(SUBJECT).is_null());
    EXPECT_FALSE(fs::exists(entries_file()));
    // As an option of an away question the same suggestion needs no note.
    EXPECT_EQ(yp::ask_in_inbox(at(9), at(10), meeting(SUBJECT), std::vector<pd::Project>{}),
              "away-0900");
}

TEST_F(Away, NotWorkRemembersNForTheSubjectOnTheUnsnappedDay) {
    const LocalDateTime late(2024, 3, 15, 23, 59, 30);
    yp::not_work(late, meeting(SUBJECT));
    EXPECT_EQ(meeting_answer(SUBJECT), "N");
    const Json before = la::get_learned_answers(false).data();
    yp::not_work(late, meeting(""));
    yp::not_work(late);
    EXPECT_EQ(la::get_learned_answers(false).data(), before);
    EXPECT_FALSE(fs::exists(entries_file()));
    EXPECT_FALSE(fs::exists(dk::path_for(DAY)));
}

TEST_F(Away, RememberingThatFailsIsSwallowed) {
    // The learned answers' file is a folder: nothing can be saved there.
    la::get_learned_answers(false);
    drop_stores();
    const fs::path file = la::LEARNED_ANSWERS_PATH();
    std::error_code ignored;
    fs::remove(file, ignored);
    fs::create_directories(file / "blocked");
    EXPECT_EQ(yp::save(at(9), at(10), PROJECT_CHOICE, meeting(SUBJECT)), Duration::from_hours(1));
    yp::not_work(at(11), meeting(SUBJECT));
    fs::remove_all(file, ignored);
}

TEST_F(Away, AskingPostsOneQuestionWithTheSuggestionsAndNotWorkLast) {
    // Marketing, ending after the span as given starts: not what the user was on before.
    add_entries({{"06:30", "06:48"}});
    const std::optional<std::string> id = yp::ask_in_inbox(
        LocalDateTime(2024, 3, 15, 6, 40), LocalDateTime(2024, 3, 15, 10, 2), meeting(SUBJECT));
    ASSERT_EQ(id, "away-0700");
    const Json q = item_of(stored(), "away-0700");
    EXPECT_EQ(q["start"], "07:00");  // clipped to the working hours, then snapped
    EXPECT_EQ(q["end"], "10:00");
    EXPECT_EQ(q["prompt"], "You were away during \u201c" + SUBJECT + "\u201d. What was it for?");
    EXPECT_EQ(q["source"], "Quillbrook");
    EXPECT_EQ(q["status"], "open");
    // The suggestions were ranked for the span as given: nothing ended before 06:40.
    ASSERT_EQ(q["options"].size(), 3u);
    EXPECT_EQ(q["options"][0]["id"], "c0");
    EXPECT_EQ(q["options"][0]["label"], "2107 Harbor Museum");
    EXPECT_EQ(q["options"][0]["outcome"], Json({{"entries",
                                                 {{{"start", "07:00"},
                                                   {"end", "10:00"},
                                                   {"project_number", "2107"},
                                                   {"phase", nullptr},
                                                   {"non_project_category", nullptr},
                                                   {"note", SUBJECT},
                                                   {"activity", nullptr}}}}}));
    EXPECT_EQ(q["options"][1]["id"], "c1");
    EXPECT_EQ(q["options"][1]["label"], "Internal Meetings");
    EXPECT_EQ(
        q["options"][2],
        Json({{"id", "not_work"}, {"label", "Not work"}, {"outcome", {{"resolve", "not_work"}}}}));
}

TEST_F(Away, WithoutSuggestionsTheQuestionOnlyOffersNotWork) {
    ASSERT_EQ(yp::ask_in_inbox(at(9), at(9, 30), yp::Meeting(), std::vector<pd::Project>{}),
              "away-0900");
    const Json q = item_of(stored(), "away-0900");
    EXPECT_EQ(q["prompt"], "You were away from the computer. What was this time?");
    ASSERT_EQ(q["options"].size(), 1u);
    EXPECT_EQ(q["options"][0]["id"], "not_work");
}

TEST_F(Away, AskingAgainReplacesAnOpenQuestionAndNotAnAnsweredOne) {
    EXPECT_EQ(yp::ask_in_inbox(at(9, 1), at(9, 30)), "away-0900");
    EXPECT_EQ(yp::ask_in_inbox(at(8, 59), at(10)), "away-0900");
    EXPECT_EQ(item_of(stored(), "away-0900")["end"], "10:00");
    EXPECT_EQ(stored()["questions"].size(), 1u);
    verdicta::answer_question(DAY, "away-0900", std::string("not_work"));
    EXPECT_EQ(yp::ask_in_inbox(at(9), at(9, 30)), std::nullopt);
    EXPECT_EQ(item_of(stored(), "away-0900")["status"], "answered");
}

TEST_F(Away, NothingIsAskedOutsideWorkingHoursOrForASpanThatSnapsAway) {
    const Date saturday(2024, 3, 16);
    EXPECT_EQ(yp::ask_in_inbox(at(9, 0, saturday), at(10, 0, saturday)), std::nullopt);
    EXPECT_EQ(yp::ask_in_inbox(at(20), at(22)), std::nullopt);
    EXPECT_EQ(yp::ask_in_inbox(at(9, 1), at(9, 2)), std::nullopt);
    EXPECT_FALSE(fs::exists(dk::path_for(DAY)));
    EXPECT_FALSE(fs::exists(dk::path_for(saturday)));
}

TEST_F(Away, ASpanPastMidnightIsAskedUpToTheEndOfItsDay) {
    sm::save_prefs(
        {{"overhead_categories", {"Internal Meetings", "Marketing"}},
         {"working_hours", {{"days", {1, 2, 3, 4, 5}}, {"start", "07:00"}, {"end", "24:00"}}}});
    ASSERT_EQ(yp::ask_in_inbox(at(23, 30), next_day_at(0, 30)), "away-2330");
    const Json q = item_of(stored(), "away-2330");
    EXPECT_EQ(q["start"], "23:30");
    EXPECT_EQ(q["end"], "24:00");
}

TEST_F(Away, TheSnappedEndStopsAtTheWorkTheUserCameBackTo) {
    const struct {
        std::vector<tb::TimeBlock> blocks;
        std::string span;
    } cases[] = {
        {{}, "10:00-11:00"},
        {{block(at(10, 54), at(11, 30))}, "10:00-10:54"},  // the return's block
        {{block(at(11), at(11, 30))}, "10:00-11:00"},      // starts at the snapped end
        {{block(at(10, 6), at(10, 57))}, "10:00-11:00"},   // over before the return
        {{block(at(9), at(11, 30))}, "10:00-11:00"},       // began before the span
        {{tb::TimeBlock{
             .start = at(10, 54), .end = at(11, 30), .app = "", .title = "", .is_idle = true}},
         "10:00-11:00"},
    };
    for (const auto& c : cases) {
        record_blocks(c.blocks);
        const auto [start, end] = yp::_span(at(10, 1), at(10, 57));
        EXPECT_EQ(foundation::strftime(start, "%H:%M") + "-" + foundation::strftime(end, "%H:%M"),
                  c.span);
    }
}

TEST_F(Away, ADayBeforeTheFreshStartIsNotAsked) {
    sm::set_fresh_start(NEXT_DAY);
    EXPECT_EQ(yp::ask_in_inbox(at(9), at(10)), std::nullopt);
    sm::set_fresh_start(std::nullopt);
}

// Back from lunch to the budget at 12:44, 12:45 or 12:47: the budget's block starts at the slot
// its first half slot of work fell in (12:42 for the first two), while the return snaps to the
// nearest boundary (12:48 for 12:45, half to even). Saving the drawing offered for the time
// away must leave the budget's time to be drafted, whatever the minute.
class RecordedReturn : public VerdictaTest, public ::testing::WithParamInterface<const char*> {
  protected:
    void SetUp() override {
        VerdictaTest::SetUp();
        ASSERT_TRUE(pd::get_project_store()
                        .save({pd::Project{.number = "2301", .name = "Harbour Hall"},
                               pd::Project{.number = "2417", .name = "Riverside Annex"}})
                        .saved);
    }
    // The day recorded with the return, and the morning's drawing already entered.
    static qb_test::RecordedDay record(const std::string& back) {
        qb_test::RecordedDay day = qb_test::return_day(DAY, foundation::Time::fromisoformat(back));
        qb_test::write_file(log_file(DAY), foundation::write_json(day.samples));
        const pd::ProjectList projects = pd::load_projects();
        tb::save_entries_for_date(
            DAY,
            {TimeEntry{
                .start = at(11), .end = at(12), .note = "Site plan", .project = projects[0]}},
            {});
        return day;
    }
};

struct Returned {
    const char* back;
    const char* away;    // the entry saved for the time away
    const char* budget;  // the budget's block, as recorded
};

const Returned RETURNS[] = {{"12:44", "12:00-12:42", "12:42-14:00"},
                            {"12:45", "12:00-12:42", "12:42-14:00"},
                            {"12:47", "12:00-12:48", "12:48-14:00"}};

const Returned& returned(const std::string& back) {
    return *std::find_if(std::begin(RETURNS), std::end(RETURNS),
                         [&](const Returned& r) { return r.back == back; });
}

std::string span_of(const Json& item) {
    return item["start"].get<std::string>() + "-" + item["end"].get<std::string>();
}

TEST_P(RecordedReturn, TheTimeAwayEndsWhereTheBudgetStartsAndTheRestIsDrafted) {
    const Returned& r = returned(GetParam());
    const qb_test::RecordedDay day = record(r.back);
    const pd::ProjectList projects = pd::load_projects();
    std::vector<std::string> recorded;
    for (const tb::TimeBlock& block : quillbrook_core::day_status::real_blocks(DAY, projects)) {
        recorded.push_back(foundation::strftime(block.start, "%H:%M") + "-" +
                           foundation::strftime(block.end, "%H:%M") + " " + block.app);
    }
    EXPECT_EQ(recorded, (std::vector<std::string>{"11:00-12:00 acad.exe",
                                                  std::string(r.budget) + " EXCEL.EXE"}));

    const std::vector<Json> offered = yp::choices(day.left_at, day.back_at);
    ASSERT_FALSE(offered.empty());
    ASSERT_EQ(offered[0]["project_number"], "2301");
    const Duration saved = yp::save(day.left_at, day.back_at, offered[0]);
    EXPECT_EQ(live_spans(), (std::vector<std::string>{"11:00-12:00", r.away}));
    EXPECT_EQ(foundation::strftime(
                  LocalDateTime::combine(DAY, {}) + Duration::from_hours(12) + saved, "%H:%M"),
              std::string(r.away).substr(6));

    // The budget after the entry is drafted to 14:00: nothing of the afternoon is dropped.
    const tallywright::DayPlan plan = tallywright::plan_day(DAY, projects);
    ASSERT_EQ(plan.drafts.size(), 1u);
    EXPECT_EQ(span_of(plan.drafts[0]), std::string(r.away).substr(6) + "-14:00");
    EXPECT_EQ(plan.drafts[0]["project_number"], "2417");
    EXPECT_TRUE(plan.questions.empty());
    EXPECT_FALSE(quillbrook_core::day_status::day_complete(DAY, projects));

    // Posted, the draft waits in the inbox; accepted, the afternoon is entered to 14:00.
    tallywright::run_day(DAY, projects);
    EXPECT_FALSE(quillbrook_core::day_status::day_ready(DAY, projects));
    verdicta::accept_draft(DAY, plan.drafts[0]["id"].get<std::string>());
    EXPECT_EQ(live_spans(), (std::vector<std::string>{"11:00-12:00", r.away,
                                                      std::string(r.away).substr(6) + "-14:00"}));
    EXPECT_TRUE(quillbrook_core::day_status::day_ready(DAY, projects));
}

TEST_P(RecordedReturn, AskingInTheInboxStopsAtTheBudgetToo) {
    const Returned& r = returned(GetParam());
    const qb_test::RecordedDay day = record(r.back);
    ASSERT_EQ(yp::ask_in_inbox(day.left_at, day.back_at), "away-1200");
    EXPECT_EQ(span_of(item_of(stored(), "away-1200")), r.away);
}

INSTANTIATE_TEST_SUITE_P(Back, RecordedReturn, ::testing::Values("12:44", "12:45", "12:47"),
                         [](const auto& info) {
                             std::string name = info.param;
                             name.erase(name.find(':'), 1);
                             return "At" + name;
                         });

}  // namespace
}  // namespace yonderpick_test
