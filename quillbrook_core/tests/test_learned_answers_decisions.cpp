// Title keys, votes and meeting answers, and what several threads and processes teach at once.
#include <thread>

#include "foundation/errors.hpp"
#include "learned_answers/internal.hpp"
#include "learned_answers_fixture.hpp"

namespace learned_answers_test {
namespace {

using foundation::ValueError;

const std::string A = "P:24-001";
const std::string N = la::NOT_WORK;

class AnswerDecisions : public LearnedAnswersTest {
  protected:
    // A store over its own file, with nothing to rebuild.
    la::LearnedAnswers& store() { return la::get_learned_answers(); }
    Json votes(const std::string& key) { return store().data()["titles"][key]; }
};

TEST_F(AnswerDecisions, TitleKeysAsTheLearnedMatchesKeyWindows) {
    const struct {
        std::optional<std::string> app, title, key;
    } cases[] = {
        {"EXCEL.EXE", "  Budget   Review.xlsx - Excel ", "excel.exe|budget review.xlsx - excel"},
        {"EXCEL.EXE", "", std::nullopt},
        {"EXCEL.EXE", std::nullopt, std::nullopt},
        {"EXCEL.EXE", " \t ", std::nullopt},
        {"private", "Harborview Costs.xlsx", std::nullopt},
        {"DWM.EXE", "Harborview Costs.xlsx", std::nullopt},
        {"OUTLOOK.EXE", "RE: Harborview", std::nullopt},
        {"OUTLOOK.EXE", "RE: Harborview foundations", "outlook.exe|re: harborview foundations"},
        {std::nullopt, "Harborview Costs", "|harborview costs"},
        // Python's full lower-casing: the dotted capital I becomes i and a combining dot; ß
        // has no lower-case change and "SS" is another title.
        {"WINWORD.EXE", "İstanbul Ofisi.docx", "winword.exe|i\xcc\x87stanbul ofisi.docx"},
        {"WINWORD.EXE", "Straße Lageplan.docx", "winword.exe|straße lageplan.docx"},
        {"WINWORD.EXE", "STRASSE Lageplan.docx", "winword.exe|strasse lageplan.docx"},
        {"ACAD.EXE", "ΣΧΈΔΙΟ Κάτοψη.dwg", "acad.exe|σχέδιο κάτοψη.dwg"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(la::LearnedAnswers::_content_key(c.app, c.title), c.key)
            << c.app.value_or("<none>") << " / " << c.title.value_or("<none>");
    }
}

TEST_F(AnswerDecisions, EachDistinctWindowOfACallIsOneVote) {
    const std::int64_t before = store().generation();
    EXPECT_TRUE(store().learn_title(A,
                                    {{"EXCEL.EXE", "Budget.xlsx", "C:\\Jobs\\Budget.xlsx"},
                                     {"excel.exe", "budget.xlsx", ""},
                                     {"excel.exe", "budget.xlsx", ""},
                                     {"dwm.exe", "Budget.xlsx", ""}},
                                    "2024-03-11"));
    EXPECT_EQ(store().generation(), before + 1);
    EXPECT_EQ(votes("excel.exe|budget.xlsx"), (Json{{A, {{"n", 2}, {"last", "2024-03-11"}}}}));
    EXPECT_TRUE(store().learn_title(A, {{"excel.exe", "budget.xlsx", ""}}, "2024-03-04"));
    EXPECT_EQ(votes("excel.exe|budget.xlsx")[A], (Json{{"n", 3}, {"last", "2024-03-04"}}));
    EXPECT_TRUE(store().learn_title(N, {{"excel.exe", "budget.xlsx", ""}}));
    EXPECT_EQ(votes("excel.exe|budget.xlsx")[N], (Json{{"n", 1}, {"last", "2024-03-15"}}));
    EXPECT_EQ(stored()["titles"], store().data()["titles"]);

    const std::int64_t now = store().generation();
    EXPECT_FALSE(store().learn_title(A, {{"dwm.exe", "Budget.xlsx", ""}, {"excel.exe", "", ""}}));
    EXPECT_FALSE(store().learn_title(A, {}));
    EXPECT_EQ(store().generation(), now);
}

TEST_F(AnswerDecisions, TitleAnswersNeedTwoVotesAndSeventyPercent) {
    const EvidenceWindow window{"EXCEL.EXE", "Harborview Costs.xlsx", ""};
    store().learn_title(A, {window}, "2024-03-01");
    EXPECT_FALSE(store().title_answer(window.app, window.title).has_value());
    store().learn_title(A, {window}, "2024-03-04");
    EXPECT_EQ(store().title_answer("excel.exe", "harborview   costs.xlsx"), (la::Decision{A, 2}));
    store().learn_title(N, {window}, "2024-03-11");
    EXPECT_FALSE(store().title_answer(window.app, window.title).has_value());  // 2 of 3
    store().learn_title(A, {window}, "2024-03-02");
    EXPECT_EQ(store().title_answer(window.app, window.title), (la::Decision{A, 3}));
    EXPECT_FALSE(store().title_answer("EXCEL.EXE", "Other Sheet.xlsx").has_value());
    EXPECT_FALSE(store().title_answer("EXCEL.EXE", "").has_value());
}

TEST_F(AnswerDecisions, StoredRecordsOfTheWrongKindAreErrors) {
    store_document({{"version", 1},
                    {"titles",
                     {{"excel.exe|harborview costs.xlsx", {{A, {{"n", "many"}}}}},
                      {"excel.exe|riverside costs.xlsx", "votes"}}},
                    {"meetings", {{"standup", {{"by_date", Json::array()}}}}}});
    EXPECT_THROW(store().title_answer("EXCEL.EXE", "Harborview Costs.xlsx"), ValueError);
    EXPECT_THROW(store().learn_title(A, {{"EXCEL.EXE", "Harborview Costs.xlsx", ""}}), ValueError);
    EXPECT_THROW(store().title_answer("EXCEL.EXE", "Riverside Costs.xlsx"), ValueError);
    EXPECT_THROW(store().meeting_answer("Standup"), ValueError);
    EXPECT_THROW(store().set_meeting("Standup", Date(2024, 3, 4), N), ValueError);
    EXPECT_FALSE(la::learn_answer(A, {{"EXCEL.EXE", "Harborview Costs.xlsx", ""}}));
}

TEST_F(AnswerDecisions, MeetingAnswersByDay) {
    EXPECT_TRUE(store().set_meeting("Design review 3/14", Date(2024, 3, 4), A));
    EXPECT_TRUE(store().set_meeting("Design Review - 3/21", Date(2024, 3, 11), A));
    EXPECT_TRUE(store().set_meeting("DESIGN REVIEW", Date(2024, 3, 18), N));
    EXPECT_EQ(stored()["meetings"],
              (Json{{"design review",
                     {{"by_date", {{"2024-03-04", A}, {"2024-03-11", A}, {"2024-03-18", N}}}}}}));
    EXPECT_EQ(store().meeting_answer("Design review", Date(2024, 3, 18)), (la::Decision{A, 2}));
    EXPECT_FALSE(store().meeting_answer("Design review", Date(2024, 3, 11)).has_value());
    EXPECT_FALSE(store().meeting_answer("Design review").has_value());  // 2 of 3 days
    EXPECT_FALSE(store().meeting_answer("Standup").has_value());

    const std::int64_t generation = store().generation();
    EXPECT_FALSE(store().set_meeting("design review", Date(2024, 3, 18), N));
    EXPECT_FALSE(store().set_meeting("design review", Date(2024, 3, 25), std::nullopt));
    EXPECT_FALSE(store().set_meeting("10:30", Date(2024, 3, 25), A));
    EXPECT_FALSE(store().meeting_answer("10:30").has_value());
    EXPECT_EQ(store().generation(), generation);
    EXPECT_TRUE(store().set_meeting("design review", Date(2024, 3, 18), std::nullopt));
    EXPECT_EQ(store().meeting_answer("Design review"), (la::Decision{A, 2}));
    EXPECT_EQ(store().generation(), generation + 1);
}

TEST_F(AnswerDecisions, LearnAnswerWaitsForAPendingRebuild) {
    la::LearnedAnswers& pending = la::get_learned_answers(/*rebuild=*/false);
    ASSERT_TRUE(pending.needs_rebuild());
    EXPECT_FALSE(la::learn_answer(A, {{"EXCEL.EXE", "Harborview Costs.xlsx", ""}}));
    EXPECT_EQ(pending.data(), la::LearnedAnswers::Steps::_empty());
    la::get_learned_answers();
    EXPECT_TRUE(la::learn_answer(A, {{"EXCEL.EXE", "Harborview Costs.xlsx", ""}}));
    EXPECT_EQ(votes("excel.exe|harborview costs.xlsx")[A]["last"], "2024-03-15");
}

// Teaching from threads of this process and from other processes at the same moment: every
// vote and every meeting day is in the file afterwards.
TEST_F(AnswerDecisions, TeachersInSeveralProcessesAndThreadsLoseNothing) {
    constexpr int PROCESSES = 4;
    constexpr int THREADS = 3;
    constexpr int LESSONS = 5;
    la::get_learned_answers();               // the rebuild is done before anyone teaches
    foundation::clock::set_source(nullptr);  // real waits for the lock between processes
    const auto teach = [](int who) {
        la::LearnedAnswers& answers = la::get_learned_answers();
        for (int k = 0; k < LESSONS; ++k) {
            const std::string title = "Harborview Costs.xlsx";
            if (!la::learn_answer(A, {{"EXCEL.EXE", title, ""}})) {
                return 1;
            }
            answers.set_meeting(
                "Standup", Date(2024, 1, 1) + foundation::Duration::from_days(who * LESSONS + k),
                N);
        }
        return 0;
    };
    std::vector<std::thread> threads;
    std::vector<int> thread_codes(THREADS, -1);
    const std::vector<int> codes = qb_test::run_in_children(
        PROCESSES,
        [&](int index) {
            drop_stores();  // a process of its own makes its own store
            return teach(100 + index);
        },
        [&] {
            if (threads.empty()) {
                for (int t = 0; t < THREADS; ++t) {
                    threads.emplace_back([&, t] { thread_codes[t] = teach(t); });
                }
            }
        });
    for (std::thread& thread : threads) {
        thread.join();
    }
    foundation::clock::set_source(clock_);
    EXPECT_EQ(codes, std::vector<int>(PROCESSES, 0));
    EXPECT_EQ(thread_codes, std::vector<int>(THREADS, 0));
    const Json document = stored();
    EXPECT_EQ(document["titles"]["excel.exe|harborview costs.xlsx"][A]["n"],
              (PROCESSES + THREADS) * LESSONS);
    EXPECT_EQ(document["meetings"]["standup"]["by_date"].size(),
              static_cast<std::size_t>((PROCESSES + THREADS) * LESSONS));
}

}  // namespace
}  // namespace learned_answers_test
