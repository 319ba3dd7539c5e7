// Teaching the learned stores from saved entries: what each entry confirms, what a replaced
// project is recorded as, and when nothing is taught.
#include "verdicta_fixture.hpp"

namespace verdicta_test {
namespace {

class Teach : public VerdictaTest {
  protected:
    static TimeEntry entry(const LocalDateTime& start, const LocalDateTime& end,
                           const std::optional<std::string>& project,
                           const std::optional<std::string>& overhead = std::nullopt) {
        TimeEntry e{.start = start, .end = end};
        if (project) {
            e.project = pd::Project{.number = *project, .name = *project};
        }
        e.overhead = overhead;
        return e;
    }
};

TEST_F(Teach, AProjectEntryConfirmsItsProjectAndAnswerForTheWindowsOfItsSpan) {
    work(at(9), at(10), CAD, HARBOR_TITLE);
    work(at(10), at(11), EXCEL, BUDGET_TITLE);
    verdicta::teach({entry(at(9), at(10), "2107")});
    EXPECT_EQ(match_votes(CAD, HARBOR_TITLE)["2107"]["yes"], 1);
    EXPECT_EQ(answer_votes(CAD, HARBOR_TITLE)["P:2107"]["n"], 1);
    // Windows outside the span are not taught.
    EXPECT_TRUE(match_votes(EXCEL, BUDGET_TITLE).is_null());
    EXPECT_TRUE(answer_votes(EXCEL, BUDGET_TITLE).is_null());
}

TEST_F(Teach, ManyEntriesReachTheLearnedFilesTogether) {
    work(at(9), at(12), CAD, HARBOR_TITLE);
    verdicta::teach({entry(at(9), at(10), "2107"), entry(at(10), at(11), "2107"),
                     entry(at(11), at(12), std::nullopt, "Marketing")},
                    "2311");
    const Json matches = foundation::parse_json(qb_test::read_file(pd::LEARNED_MATCHES_PATH()));
    const std::string key = pd::LearnedMatches::_title_key(foundation::text::lower(CAD),
                                                           foundation::text::lower(HARBOR_TITLE));
    EXPECT_EQ(matches["titles"][key]["votes"]["2107"]["yes"], 2);
    EXPECT_EQ(matches["titles"][key]["votes"]["2311"]["no"], 3);
    const Json answers = foundation::parse_json(qb_test::read_file(la::LEARNED_ANSWERS_PATH()));
    const Json votes = answers["titles"][*la::LearnedAnswers::_content_key(CAD, HARBOR_TITLE)];
    EXPECT_EQ(votes["P:2107"]["n"], 2);
    EXPECT_EQ(votes["C:Marketing"]["n"], 1);
    EXPECT_FALSE(pd::get_learned_matches()._defer_save());
    EXPECT_FALSE(la::get_learned_answers(false)._defer_save());
}

TEST_F(Teach, AWrongProjectIsRejectedUnlessItIsTheEntrysOwnNumber) {
    work(at(9), at(10), CAD, HARBOR_TITLE);
    verdicta::teach({entry(at(9), at(10), "2311")}, "2107");
    Json votes = match_votes(CAD, HARBOR_TITLE);
    EXPECT_EQ(votes["2107"]["no"], 1);
    EXPECT_EQ(votes["2311"]["yes"], 1);

    // The same text as the entry's number: only confirmed. An empty one is no wrong project.
    verdicta::teach({entry(at(9), at(10), "2311")}, "2311");
    verdicta::teach({entry(at(9), at(10), "2311")}, "");
    votes = match_votes(CAD, HARBOR_TITLE);
    EXPECT_EQ(votes["2311"]["yes"], 3);
    EXPECT_EQ(votes["2311"]["no"], 0);
    EXPECT_EQ(votes["2107"]["no"], 1);
    EXPECT_EQ(answer_votes(CAD, HARBOR_TITLE)["P:2311"]["n"], 3);
}

TEST_F(Teach, ACategoryEntryLearnsItsCategoryAnswerAndNoProject) {
    work(at(9), at(10), EXCEL, BUDGET_TITLE);
    verdicta::teach({entry(at(9), at(10), std::nullopt, "Marketing")}, "2107");
    const Json votes = match_votes(EXCEL, BUDGET_TITLE);
    EXPECT_EQ(keys_of(votes), std::vector<std::string>{"2107"});
    EXPECT_EQ(votes["2107"]["no"], 1);
    EXPECT_EQ(keys_of(answer_votes(EXCEL, BUDGET_TITLE)), std::vector<std::string>{"C:Marketing"});

    // Neither project nor category: only the rejection.
    verdicta::teach({entry(at(9), at(10), std::nullopt, "")}, "2311");
    EXPECT_EQ(match_votes(EXCEL, BUDGET_TITLE)["2311"]["no"], 1);
    EXPECT_EQ(answer_votes(EXCEL, BUDGET_TITLE)["C:Marketing"]["n"], 1);
}

TEST_F(Teach, NoWindowsTeachNothingNotEvenTheWrongProject) {
    const Json matches_before = pd::get_learned_matches().data();
    const Json answers_before = la::get_learned_answers(false).data();
    verdicta::teach({});
    verdicta::teach({entry(at(9), at(10), "2107")}, "2311");  // no log for the day
    // Only idle time and system processes in the span.
    work(at(14), at(15), "LockApp.exe", "Windows Default Lock Screen");
    Json log = tb::load_raw_log(DAY);
    for (int i = 0; i < 20; ++i) {
        log.push_back({{"timestamp", (at(13) + Duration::from_seconds(30 * i)).isoformat()},
                       {"type", "idle"},
                       {"idle_seconds", 900},
                       {"app", nullptr},
                       {"title", nullptr}});
    }
    qb_test::write_file(log_file(DAY), foundation::write_json(log));
    verdicta::teach({entry(at(13), at(15), "2107")}, "2311");
    EXPECT_EQ(pd::get_learned_matches().data()["titles"], matches_before["titles"]);
    EXPECT_EQ(la::get_learned_answers(false).data()["titles"], answers_before["titles"]);
}

TEST_F(Teach, AnEntryPastMidnightReadsTheNextDaysLogToo) {
    work(at(0, 0, NEXT_DAY), at(1, 0, NEXT_DAY), CAD, HARBOR_TITLE);
    verdicta::teach({entry(at(23), at(1, 0, NEXT_DAY), "2107")});
    EXPECT_EQ(match_votes(CAD, HARBOR_TITLE)["2107"]["yes"], 1);
}

}  // namespace
}  // namespace verdicta_test
