// What the matcher's tests share: a known user, a learned-answers double in place of the store,
// the memo tables and the learned store dropped around each test, and a small firm's projects.
#pragma once

#include <map>
#include <memory>
#include <utility>

#include "learned_fixture.hpp"
#include "project_data/internal.hpp"
#include "project_data_fixture.hpp"

namespace project_data_test {

using learned_test::UserScope;

// The learned answers as a test wants them: answers per exact window, a stamp it can change,
// and a switch that makes the store unreachable.
class FakeAnswers : public pd::LearnedAnswersLookup {
  public:
    std::tuple<std::uintptr_t, std::uint64_t, std::int64_t> stamp() override {
        std::lock_guard lock(mutex);
        if (unreachable) {
            throw std::runtime_error("the learned answers cannot be loaded");
        }
        ++stamps;
        return {0x5eed, 1, generation};
    }
    std::optional<std::pair<std::string, std::int64_t>> title_answer(
        const std::string& app, const std::string& title) override {
        std::lock_guard lock(mutex);
        ++asked;
        if (unreachable) {
            throw std::runtime_error("the learned answers cannot be loaded");
        }
        const auto found = answers.find({app, title});
        return found == answers.end() ? std::nullopt : std::optional(found->second);
    }

    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, std::pair<std::string, std::int64_t>> answers;
    std::int64_t generation = 0;
    bool unreachable = false;
    int stamps = 0;  // how often the state was fetched
    int asked = 0;   // how often a decision ran as far as the answers
};

inline void drop_memos() {
    std::lock_guard lock(pd::_MATCH_MEMOS.mutex);
    pd::_MATCH_MEMOS.memos.clear();
    ++pd::_MATCH_MEMOS.version;
}

class MatcherTest : public ProjectDataTest {
  protected:
    void SetUp() override {
        ProjectDataTest::SetUp();
        user_ = std::make_unique<UserScope>(root_, std::nullopt, nullptr, "jsmith");
        answers_ = std::make_shared<FakeAnswers>();
        previous_ = pd::_set_learned_answers_lookup(answers_);
        learned_test::drop_learned_store();
        drop_memos();
    }
    void TearDown() override {
        drop_memos();
        learned_test::drop_learned_store();
        pd::_set_learned_answers_lookup(previous_);
        user_.reset();
        ProjectDataTest::TearDown();
    }

    static pd::Project project(std::string number, std::string name,
                               std::vector<std::string> aliases = {}, std::string client = "") {
        return pd::Project{.number = std::move(number),
                           .name = std::move(name),
                           .aliases = std::move(aliases),
                           .client = std::move(client)};
    }

    // A small firm: two projects on the same river, a tower, a house, names in other scripts,
    // aliases with pattern characters and a closed job.
    static std::vector<pd::Project> firm_projects() {
        pd::Project closed = project("22-001", "Old Mill Lofts");
        closed.status = "Closed";
        return {project("23-045", "Riverside Library", {"RSL"}, "City of Portland"),
                project("2291", "Harbor View Condominiums", {"HVC Tower"}),
                project("24-101", "Smith House"),
                project("2417", "Riverside Annex"),
                project("B-12", "Tower B-12 Fit-out"),
                project("25-007", "Z\u00fcrich Bahnhof Umbau", {"ZBU"}),
                project("26-010", "\u6771\u4eac\u99c5\u524d\u518d\u958b\u767a"),
                project("23-099", "Aspen Clinic", {"R+D Studio", "Lab (North)", "a\\b"}),
                closed};
    }

    std::unique_ptr<UserScope> user_;
    std::shared_ptr<FakeAnswers> answers_;
    std::shared_ptr<pd::LearnedAnswersLookup> previous_;
};

}  // namespace project_data_test
