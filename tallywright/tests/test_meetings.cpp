// The day's calendar meetings and the meeting answers learned from a planned day.
#include "planner_fixture.hpp"

namespace tallywright_test {
namespace {

std::vector<std::string> subjects(const std::vector<CalendarEvent>& events) {
    std::vector<std::string> out;
    for (const CalendarEvent& e : events) {
        out.push_back(e.subject);
    }
    return out;
}

TEST(Meetings, BusyEventsStartingOnTheDayOfAtMostFourHours) {
    CalendarEvent earlier = event("yesterday", "23:00", "23:30");
    earlier.start -= Duration(1);
    earlier.end -= Duration(1);
    const std::vector<CalendarEvent> events = {
        event("four hours", "09:00", "13:00"),
        event("too long", "09:00", "13:00:01"),
        event("free", "10:00", "11:00", false),
        event("late", "22:30", "+01:00"),
        earlier,
        event("backwards", "11:00", "10:00"),
    };
    EXPECT_EQ(subjects(tw::_meetings(events, DAY)),
              (std::vector<std::string>{"four hours", "late", "backwards"}));
    EXPECT_TRUE(tw::_meetings(std::nullopt, DAY).empty());
}

TEST(Meetings, SubjectsAreCleanedAndCut) {
    EXPECT_EQ(tw::_clean_subject("  Weekly\n sync   call "), "Weekly sync call");
    EXPECT_EQ(tw::_clean_subject(std::string(100, 'a')), std::string(80, 'a'));
    EXPECT_EQ(tw::_clean_subject(" \t "), "");
}

class LearnMeetings : public PlannerTest {
  protected:
    const Project p812 = project("812");
    const std::vector<Project> projects = {p812};

    // The answer stored for the subject on DAY, or null.
    static Json stored_answer(const std::string& subject) {
        const Json data = la::get_learned_answers().data();
        const std::string key = la::normalize_subject(subject);
        const Json* meetings = foundation::find(data, "meetings");
        const Json* record = meetings ? foundation::find(*meetings, key) : nullptr;
        const Json* by_date = record ? foundation::find(*record, "by_date") : nullptr;
        const Json* answer = by_date ? foundation::find(*by_date, DAY.isoformat()) : nullptr;
        return answer ? *answer : Json(nullptr);
    }
    void learn(const std::vector<CalendarEvent>& events) {
        tw::_learn_meetings(DAY, projects, events);
    }
};

TEST_F(LearnMeetings, EntriesCoveringHalfTheMeetingGiveItsAnswer) {
    save_blocks({});
    save_entries({entry("10:00", "10:30", {.project = p812})});
    learn({event("Design review", "10:00", "11:00")});
    EXPECT_EQ(stored_answer("Design review"), "P:812");

    save_entries({entry("10:00", "10:29", {.project = p812})});
    learn({event("Design review", "10:00", "11:00")});
    EXPECT_EQ(stored_answer("Design review"), nullptr);  // no longer supported: removed
}

TEST_F(LearnMeetings, AtATieTheEarliestEntrysAnswerWins) {
    save_blocks({});
    save_entries({entry("10:00", "10:20", {.overhead = "Admin"}),
                  entry("10:20", "10:40", {.project = p812})});
    learn({event("Coordination", "10:00", "10:40")});
    EXPECT_EQ(stored_answer("Coordination"), "C:Admin");
}

TEST_F(LearnMeetings, SettledTimeWithNothingUncoveredIsNotWork) {
    save_blocks({block("10:00", "10:30"), block("10:30", "11:00"), block("11:30", "12:00"),
                 block("12:10", "12:50")});
    for (const char* from : {"10:00", "10:30"}) {
        sm::upsert_block_state(DAY, at(from), at(from) + Duration::from_minutes(30), "resolved",
                               "no_time_entry_needed");
    }
    save_entries({entry("10:00", "10:20", {.project = p812})});
    learn({event("Lunch talk", "10:00", "11:00"), event("Town hall", "11:20", "12:10"),
           event("Nothing inside", "13:00", "14:00")});
    EXPECT_EQ(stored_answer("Lunch talk"), la::NOT_WORK);  // entries cover less than half
    EXPECT_EQ(stored_answer("Town hall"), nullptr);        // an uncovered block inside
}

TEST_F(LearnMeetings, TheLastMeetingOfASubjectDecidesAndSubjectsAreStoredAsTheyAreLookedUp) {
    save_blocks({});
    save_entries({entry("09:00", "10:00", {.project = p812})});
    const std::string long_subject = std::string(85, 'q') + " extra words";
    learn({event("Sync", "09:00", "10:00"), event("Sync", "15:00", "16:00"),
           event(long_subject, "09:00", "10:00"), event("", "09:00", "10:00")});
    EXPECT_EQ(stored_answer("Sync"), nullptr);
    // The meeting step asks with the subject cleaned and cut to 80 characters.
    EXPECT_EQ(stored_answer(tw::_clean_subject(long_subject)), "P:812");
    EXPECT_EQ(stored_answer(long_subject), nullptr);
    const Json meetings = la::get_learned_answers().data()["meetings"];
    EXPECT_EQ(meetings.size(), 2U);  // the subjectless event stored nothing
}

}  // namespace
}  // namespace tallywright_test
