// The memo of match results: hits, sharing between matchers of one set-up, invalidation when
// anything learned changes, its limits, and matchers used from several threads.
#include <thread>

#include "matcher_fixture.hpp"
#include "project_data/internal.hpp"

namespace project_data_test {
namespace {

using Steps = pd::ProjectMatcher::Steps;

const char* const APP = "EXCEL.EXE";
const char* const TITLE = "Riverside schedule.xlsx - Excel";  // ambiguous: runs to the answers

class MatchMemo : public MatcherTest {
  protected:
    int asked() {
        std::lock_guard lock(answers_->mutex);
        return answers_->asked;
    }
    int stamps() {
        std::lock_guard lock(answers_->mutex);
        return answers_->stamps;
    }
    static std::size_t memos() {
        std::lock_guard lock(pd::_MATCH_MEMOS.mutex);
        return pd::_MATCH_MEMOS.memos.size();
    }
    static std::size_t results_of(pd::ProjectMatcher& matcher) {
        const std::shared_ptr<pd::MatchMemo> memo = Steps::_memo(matcher);
        std::lock_guard lock(memo->mutex);
        return memo->results.size();
    }
};

TEST_F(MatchMemo, ASampleMatchedAgainComesFromTheMemoAsAFreshCopy) {
    pd::ProjectMatcher matcher(firm_projects());
    pd::MatchResult first = matcher.match(APP, TITLE);
    EXPECT_EQ(asked(), 1);
    EXPECT_EQ(memos(), 1u);
    first.reason = "changed by the caller";
    first.candidates.emplace();  // the caller's own, empty list
    const pd::MatchResult second = matcher.match(APP, TITLE);
    EXPECT_EQ(asked(), 1);  // not decided again
    EXPECT_EQ(second.reason, "Ambiguous (riverside): 23-045, 2417");
    ASSERT_EQ(second.candidates->size(), 2u);
    EXPECT_EQ(second, Steps::_match(matcher, APP, TITLE));

    // Keys are taken as given: another letter case is another sample.
    matcher.match("excel.exe", TITLE);
    EXPECT_EQ(asked(), 3);  // one for the _match above, one for the new key
}

TEST_F(MatchMemo, MatchersOfOneSetUpShareAndAnyStoredFieldOfAnActiveProjectParts) {
    std::vector<pd::Project> list = firm_projects();
    pd::ProjectMatcher first(list);
    first.match(APP, TITLE);

    pd::ProjectMatcher same(firm_projects());
    const pd::MatchResult shared = same.match(APP, TITLE);
    EXPECT_EQ(asked(), 1);
    EXPECT_EQ(shared.candidates->front().number, "23-045");
    EXPECT_EQ(Steps::_setup(same), Steps::_setup(first));

    list.back().notes = "an inactive project's notes do not count";
    pd::ProjectMatcher inactive_notes(list);
    EXPECT_EQ(Steps::_setup(inactive_notes), Steps::_setup(first));

    list.front().notes = "called the client";
    pd::ProjectMatcher other(list);
    EXPECT_NE(Steps::_setup(other), Steps::_setup(first));
    other.match(APP, TITLE);
    EXPECT_EQ(asked(), 2);
    EXPECT_EQ(memos(), 2u);

    // The vocabulary is part of the set-up too.
    write_prefs({{"matcher_ignore_words", {"quay"}}});
    pd::ProjectMatcher other_words(firm_projects());
    EXPECT_NE(Steps::_setup(other_words), Steps::_setup(first));
}

TEST_F(MatchMemo, AHitSharesTheMatchersOwnProjectsAndAnotherMatchersStayItsOwn) {
    const auto with_extra = [](std::vector<std::pair<std::string, int>> keys) {
        std::vector<pd::Project> list = firm_projects();
        for (pd::Project& project : list) {
            for (const auto& [key, value] : keys) {
                project.extra[key] = value;
            }
        }
        return list;
    };
    pd::ProjectMatcher first(with_extra({{"a", 1}, {"b", 2}}));
    first.match(APP, TITLE);
    const pd::MatchResult hit = first.match(APP, TITLE);
    ASSERT_EQ(hit.candidates->size(), 2u);
    EXPECT_EQ(&hit.candidates->front(), Steps::_by_number(first, "23-045"));  // shared, not copied

    // The same other keys in another order: the same set-up and equal projects, and yet each
    // matcher hands out its own.
    pd::ProjectMatcher other(with_extra({{"b", 2}, {"a", 1}}));
    ASSERT_EQ(Steps::_setup(other), Steps::_setup(first));
    const pd::MatchResult theirs = other.match(APP, TITLE);
    EXPECT_EQ(asked(), 1);  // from the memo
    ASSERT_EQ(theirs.candidates->size(), 2u);
    EXPECT_EQ(&theirs.candidates->front(), Steps::_by_number(other, "23-045"));
    EXPECT_EQ(theirs.candidates->front().extra.begin().key(), "b");
    EXPECT_EQ(theirs, hit);
}

TEST_F(MatchMemo, AnythingLearnedMakesTheNextMatchDecideAgain) {
    pd::ProjectMatcher matcher(firm_projects());
    matcher.match(APP, TITLE);
    matcher.match("EXCEL.EXE", "Other.xlsx - Excel");
    EXPECT_EQ(results_of(matcher), 2u);
    pd::note_learning();
    matcher.match(APP, TITLE);
    EXPECT_EQ(asked(), 3);
    EXPECT_EQ(results_of(matcher), 1u);  // a new memo, holding only the new result

    // A vote taught changes the very next answer.
    pd::LearnedMatches& learned = pd::get_learned_matches();
    ASSERT_TRUE(learned.learn("2417", {{APP, TITLE, ""}}));
    ASSERT_TRUE(learned.learn("2417", {{APP, TITLE, ""}}));
    EXPECT_EQ(matcher.match(APP, TITLE).project->number, "2417");

    // So does a new learned answer once its store says it changed.
    EXPECT_EQ(matcher.match("EXCEL.EXE", "Other.xlsx - Excel").reason, "No match found");
    {
        std::lock_guard lock(answers_->mutex);
        answers_->answers[{"EXCEL.EXE", "Other.xlsx - Excel"}] = {"C:Marketing", 3};
        answers_->generation = 1;
    }
    clock_->advance(1.5);  // past the state's time to live
    EXPECT_EQ(matcher.match("EXCEL.EXE", "Other.xlsx - Excel").overhead, "Marketing");
}

TEST_F(MatchMemo, TheLearnersStateIsFetchedAtMostOncePerSecondUnlessTheEpochMoves) {
    pd::ProjectMatcher matcher(firm_projects());
    matcher.match(APP, TITLE);
    const int fetched = stamps();
    clock_->advance(1.0);  // exactly the time to live: still fresh
    matcher.match(APP, TITLE);
    EXPECT_EQ(stamps(), fetched);
    clock_->advance(0.001);
    matcher.match(APP, TITLE);
    EXPECT_EQ(stamps(), fetched + 1);
    pd::note_learning();
    matcher.match(APP, TITLE);
    EXPECT_EQ(stamps(), fetched + 2);
}

TEST_F(MatchMemo, WithoutTheLearnedAnswersThereIsNoMemoAndNoFailure) {
    answers_->unreachable = true;
    pd::ProjectMatcher matcher(firm_projects());
    EXPECT_EQ(Steps::_memo(matcher), nullptr);
    EXPECT_EQ(matcher.match(APP, TITLE).reason, "Ambiguous (riverside): 23-045, 2417");
    EXPECT_EQ(matcher.match(APP, TITLE).reason, "Ambiguous (riverside): 23-045, 2417");
    EXPECT_EQ(asked(), 2);
    EXPECT_EQ(memos(), 0u);
}

TEST_F(MatchMemo, EightSetUpsAreKeptAndANinthStartsAfresh) {
    std::vector<std::unique_ptr<pd::ProjectMatcher>> matchers;
    for (int i = 0; i < 9; ++i) {
        matchers.push_back(std::make_unique<pd::ProjectMatcher>(
            std::vector<pd::Project>{project(std::to_string(i), "Job " + std::to_string(i))}));
        matchers.back()->match(APP, TITLE);
        EXPECT_EQ(memos(), i < 8 ? static_cast<std::size_t>(i + 1) : 1u) << i;
    }
    const std::string ninth = Steps::_setup(*matchers.back());
    std::lock_guard lock(pd::_MATCH_MEMOS.mutex);
    EXPECT_TRUE(pd::_MATCH_MEMOS.memos.contains(ninth));
}

TEST_F(MatchMemo, AMemoIsUsedUpToItsLimitAndReplacedPastIt) {
    pd::ProjectMatcher matcher(firm_projects());
    const std::shared_ptr<pd::MatchMemo> memo = Steps::_memo(matcher);
    {
        std::lock_guard lock(memo->mutex);
        for (int i = 0; i < pd::_MEMO_SIZE; ++i) {
            memo->results[{"app.exe", std::to_string(i), ""}] = pd::MatchResult{};
        }
    }
    matcher.match(APP, TITLE);  // 20000 results: still used, and grows to 20001
    {
        std::lock_guard lock(memo->mutex);
        EXPECT_EQ(memo->results.size(), static_cast<std::size_t>(pd::_MEMO_SIZE) + 1);
    }
    const std::shared_ptr<pd::MatchMemo> next = Steps::_memo(matcher);
    EXPECT_NE(next, memo);
    std::lock_guard lock(next->mutex);
    EXPECT_TRUE(next->results.empty());
}

TEST_F(MatchMemo, MatchersSharedByThreadsWhileTheStoreLearns) {
    pd::ProjectMatcher shared(firm_projects());
    pd::LearnedMatches& learned = pd::get_learned_matches();
    const std::vector<std::pair<std::string, std::string>> samples = {
        {APP, TITLE},
        {"REVIT.EXE", "23-045 Riverside Library - Central.rvt - Autodesk Revit 2024"},
        {"OUTLOOK.EXE", "RE: Smith House punch list - Message (HTML)"},
        {"chrome.exe", "QuickBooks Online - Google Chrome"}};
    std::vector<pd::MatchResult> expected;
    for (const auto& [app, title] : samples) {
        expected.push_back(Steps::_match(shared, app, title));
    }
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            pd::ProjectMatcher own(firm_projects());
            for (int i = 0; i < 60; ++i) {
                const std::size_t k = static_cast<std::size_t>(i + t) % samples.size();
                pd::ProjectMatcher& matcher = i % 2 == 0 ? shared : own;
                pd::MatchResult got = matcher.match(samples[k].first, samples[k].second);
                if (got.project != expected[k].project || got.reason != expected[k].reason) {
                    ++wrong;
                }
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i) {
            learned.learn("23-099", {{"acad.exe", "Dock " + std::to_string(i), ""}});
        }
    });
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace project_data_test
