// The suggested answers for a stretch away: the five sources in their order, and the one
// acceptance step that drops unknown, inactive, foreign, repeated and surplus candidates.
#include "qb_test/recorded_day.hpp"
#include "yonderpick_fixture.hpp"

namespace yonderpick_test {
namespace {

// The suggestions as "label / why".
std::vector<std::string> offered(const std::vector<Json>& suggestions) {
    std::vector<std::string> out;
    for (const Json& s : suggestions) {
        out.push_back(s["label"].get<std::string>() + " / " + s["why"].get<std::string>());
    }
    return out;
}

using Offered = std::vector<std::string>;

class Choices : public VerdictaTest {
  protected:
    // Saved entries of the day with a project or (project null) a category, ids in order.
    static void entries(const std::vector<std::tuple<std::string, std::string, Json>>& rows,
                        const Date& date = DAY) {
        std::vector<TimeEntry> day;
        for (const auto& [start, end, booked] : rows) {
            TimeEntry entry{.start = dk::at(date, start), .end = dk::at(date, end)};
            if (booked.is_object()) {
                entry.overhead = booked["category"].get<std::string>();
            } else {
                entry.project = pd::Project{.number = booked.get<std::string>(), .name = "?"};
            }
            day.push_back(entry);
        }
        tb::save_entries_for_date(date, day, {});
    }
    static Json category(const std::string& name) { return {{"category", name}}; }
    static tb::TimeBlock matched(const LocalDateTime& start, const LocalDateTime& end,
                                 const std::string& number, double confidence) {
        tb::TimeBlock b = block(start, end);
        b.project = pd::Project{.number = number, .name = "?"};
        b.confidence = confidence;
        return b;
    }
    // "Marketing" the week's most-used category, and a project used more.
    static void last_week() {
        const Date before(2024, 3, 14);
        entries({{"08:00", "12:00", "2311"}, {"13:00", "14:00", category("Marketing")}}, before);
    }
};

TEST_F(Choices, WithoutAMeetingWhatTheUserWasOnAndTheWeeksCategory) {
    last_week();
    entries({{"08:00", "09:00", "2107"}});
    sm::save_prefs({{"overhead_categories", {"Internal Meetings", "Marketing"}},
                    {"sticky_phases", {{"2107", "CD"}}}});
    for (const yp::Meeting& none : {yp::Meeting(), meeting(""), meeting(" \t ")}) {
        const std::vector<Json> got = yp::choices(at(9, 30), at(10), none);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], Json({{"label", "2107 Harbor Museum"},
                                {"project_number", "2107"},
                                {"phase", "CD"},
                                {"note", ""},
                                {"why", "What you were on before you left"}}));
        EXPECT_EQ(got[1], Json({{"label", "Marketing"},
                                {"non_project_category", "Marketing"},
                                {"note", ""},
                                {"why", "Your most-used category this week"}}));
    }
}

TEST_F(Choices, AMeetingBringsItsLearnedAnswerItsProjectAndInternalMeetings) {
    last_week();
    for (int day : {11, 12, 13}) {
        la::get_learned_answers().set_meeting(SUBJECT, Date(2024, 3, day), "P:2311");
    }
    const std::vector<Json> got =
        yp::choices(at(11), at(12), meeting("  Harbor  Museum\tdesign review "));
    EXPECT_EQ(offered(got),
              (Offered{"2311 Civic Library / You logged this meeting this way 3 times",
                       "2107 Harbor Museum / The meeting's subject names it",
                       "Internal Meetings / A meeting"}));
    for (const Json& s : got) {
        EXPECT_EQ(s["note"], SUBJECT);
    }
    // Full: the week's category is not tried. Changing the end alone changes nothing.
    EXPECT_EQ(yp::choices(at(11), at(18), meeting(SUBJECT)), got);
}

TEST_F(Choices, ALearnedAnswerTheSameAsTheSubjectsProjectIsOfferedOnce) {
    for (int day : {11, 12}) {
        la::get_learned_answers().set_meeting(SUBJECT, Date(2024, 3, day), "P:2107");
    }
    EXPECT_EQ(offered(yp::choices(at(11), at(12), meeting(SUBJECT))),
              (Offered{"2107 Harbor Museum / You logged this meeting this way 2 times",
                       "Internal Meetings / A meeting"}));
    // Not work offers nothing from the learned answer; the subject still names its project.
    for (int day : {11, 12, 13}) {
        la::get_learned_answers().set_meeting(SUBJECT, Date(2024, 3, day), "N");
    }
    EXPECT_EQ(offered(yp::choices(at(11), at(12), meeting(SUBJECT))),
              (Offered{"2107 Harbor Museum / The meeting's subject names it",
                       "Internal Meetings / A meeting"}));
}

TEST_F(Choices, TheSubjectIsCutToItsFirstEightyCharacters) {
    const std::string subject = "Weekly sync " + std::string(100, 'x');
    for (int day : {11, 12}) {
        la::get_learned_answers().set_meeting(foundation::text::cut(subject, 80),
                                              Date(2024, 3, day), "C:Marketing");
    }
    const std::vector<Json> got = yp::choices(at(11), at(12), meeting(subject));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0]["label"], "Marketing");
    EXPECT_EQ(got[0]["note"], foundation::text::cut(subject, 80));
}

TEST_F(Choices, TheLastEntryBeforeTheSpanDecides) {
    const struct {
        std::vector<std::tuple<std::string, std::string, Json>> rows;
        LocalDateTime span_start;
        Offered expected;
    } cases[] = {
        // Ending exactly at the span's start counts; ending after it does not.
        {{{"08:00", "09:00", "2311"}, {"08:30", "09:06", "2107"}},
         at(9),
         {"2311 Civic Library / What you were on before you left"}},
        {{{"08:00", "09:00", "2311"}, {"08:30", "09:06", "2107"}},
         LocalDateTime(2024, 3, 15, 9, 5, 59),
         {"2311 Civic Library / What you were on before you left"}},
        // Of two ending last together, the earlier-starting one.
        {{{"08:00", "09:30", "2311"}, {"09:00", "09:30", "2107"}},
         at(9, 30),
         {"2311 Civic Library / What you were on before you left"}},
        // An inactive project offers nothing, and the blocks are not looked at.
        {{{"08:00", "09:30", "1999"}}, at(9, 30), {}},
        {{{"08:00", "09:30", category("Marketing")}},
         at(9, 30),
         {"Marketing / What you were on before you left"}},
        {{{"08:00", "09:30", category("Travel")}}, at(9, 30), {}},
    };
    work(at(8), at(9, 30), CAD, HARBOR_TITLE);
    record_blocks({matched(at(8), at(9), "2107", 0.9)});
    for (const auto& c : cases) {
        std::error_code ignored;
        fs::remove(entries_file(), ignored);
        entries(c.rows);
        EXPECT_EQ(offered(yp::choices(c.span_start, at(10))), c.expected)
            << c.span_start.isoformat();
    }
}

TEST_F(Choices, WithoutAnEntryTheLastConfidentMatchedBlock) {
    work(at(7), at(10), CAD, HARBOR_TITLE);
    tb::TimeBlock idle = matched(at(9, 12), at(9, 18), "2311", 0.9);
    idle.is_idle = true;
    tb::TimeBlock overhead = block(at(9, 24), at(9, 30));
    overhead.overhead = "Marketing";
    overhead.confidence = 0.9;
    record_blocks({matched(at(7), at(8), "2311", 0.8), matched(at(8), at(9), "2107", 0.75),
                   matched(at(9), at(9, 6), "2311", 0.74), idle, overhead,
                   matched(at(9, 30), at(10), "2311", 0.9)});  // ends after the span starts
    EXPECT_EQ(offered(yp::choices(at(9, 30), at(10))),
              Offered{"2107 Harbor Museum / What you were on before you left"});
}

// Back from lunch, the drawing the user left is what they were on, not the budget before it:
// its block ends at the slot boundary after the last input, where the absence the recorder
// hands over begins.
TEST_F(Choices, AfterARecordedLunchTheWindowLeftIsOffered) {
    const qb_test::RecordedDay day = qb_test::lunch_day(DAY);
    qb_test::write_file(log_file(DAY), foundation::write_json(day.samples));
    const std::vector<pd::Project> listed = {{.number = "2301", .name = "Harbour Hall"},
                                             {.number = "2417", .name = "Riverside Annex"}};
    EXPECT_EQ(offered(yp::choices(day.left_at, day.back_at, yp::Meeting(), listed)),
              Offered{"2301 Harbour Hall / What you were on before you left"});
}

TEST_F(Choices, TheInternalMeetingsCategoryAsTheFirmNamesItAndOnlyTheFirstWeeksCategory) {
    sm::save_prefs({{"overhead_categories", {"Meetings", "Marketing", "Admin"}}});
    const Date before(2024, 3, 14);
    entries({{"08:00", "12:00", category("Meetings")}, {"13:00", "14:00", category("Admin")}},
            before);
    EXPECT_EQ(offered(yp::choices(at(11), at(12), meeting("Staff lunch"))),
              Offered{"Meetings / A meeting"});
}

TEST_F(Choices, AnEmptyProjectListOffersNoProject) {
    last_week();
    entries({{"08:00", "09:00", "2107"}});
    EXPECT_EQ(offered(yp::choices(at(9), at(10), meeting(SUBJECT), std::vector<pd::Project>{})),
              (Offered{"Internal Meetings / A meeting",
                       "Marketing / Your most-used category this week"}));
}

TEST_F(Choices, AProjectWhoseNumberIsItsNameIsLabelledByItsName) {
    EXPECT_EQ(yp::_label(pd::Project{.number = "Library", .name = " library "}), " library ");
    EXPECT_EQ(yp::_label(pd::Project{.number = "21-004", .name = "Library"}), "21-004 Library");
}

}  // namespace
}  // namespace yonderpick_test
