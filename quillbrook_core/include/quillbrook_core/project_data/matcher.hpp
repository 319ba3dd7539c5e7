// The project matcher: scores a window sample against the project list and gives a project,
// phase, activity or overhead category with a confidence and a reason; and the process-wide
// memo of its results.
//
// A matcher may be shared by the threads of a process: what it fills on first use (the project
// keys, the noise answers, the learner state) is guarded by its own mutex, and the memo tables
// by theirs. The project keys and their word index are built once per project list and shared
// by every matcher over an equal list, so a memo miss looks at the few projects that share a
// word with the sample, never at every project.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quillbrook_core/project_data/learned_matches.hpp"
#include "quillbrook_core/project_data/matching.hpp"
#include "quillbrook_core/project_data/project.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/project_data/vocabulary.hpp"

namespace quillbrook_core::project_data {

// Confidence of a result that stays ambiguous between tied projects.
inline constexpr double AMBIGUOUS_CONFIDENCE = 0.45;

// The outcome of matching one window sample. The tied projects are immutable and may be shared
// with the memo and with other results; a caller that wants to change them makes a list of its
// own.
struct MatchResult {
    std::optional<Project> project{};
    std::optional<std::string> phase{};
    std::optional<std::string> activity{};
    std::optional<std::string> overhead{};
    double confidence = 0.0;                  // 0 to 1
    std::string reason{};                     // shown to the user
    std::optional<ProjectList> candidates{};  // the tied projects of an ambiguous match

    bool operator==(const MatchResult&) const = default;
};

// What the learners hold, compared whole: a memo made under another state is not used.
// Documents are named by serial numbers that are never reused within the process.
struct LearnerState {
    std::int64_t learn_epoch = 0;
    std::uintptr_t learned_matches = 0;  // identity of the store object
    std::uint64_t learned_matches_data = 0;
    std::int64_t learned_matches_generation = 0;
    std::uintptr_t learned_answers = 0;
    std::uint64_t learned_answers_data = 0;
    std::int64_t learned_answers_generation = 0;

    bool operator==(const LearnerState&) const = default;
};

// The key of a memoised sample: program, title, document path, exactly as given.
using MatchSampleKey = std::tuple<std::string, std::string, std::string>;
struct MatchSampleKeyHash {
    std::size_t operator()(const MatchSampleKey& key) const noexcept;
};

// One matcher set-up's memo: the learner state it was made under and its results. The results'
// projects are those of rows (the active projects of the matcher that made the memo), so that a
// hit hands out the stored result itself; a matcher whose projects are not exactly these rows
// (equal set-up text, other values) makes its own copies instead.
struct MatchMemo {
    LearnerState state;
    ProjectList rows;  // never changed once the memo is in _MATCH_MEMOS
    std::mutex mutex;  // guards results
    std::unordered_map<MatchSampleKey, MatchResult, MatchSampleKeyHash> results;
};

// What the matcher asks of the learned answers: the stamp of their store and the answer decided
// for one exact window. The learned answers unit answers; tests may put another in its place.
// Implementations are called from every thread that matches, several at once.
class LearnedAnswersLookup {
  public:
    virtual ~LearnedAnswersLookup() = default;
    // Identity of the store, serial number of its document, its generation. Throws when the
    // store cannot be reached.
    virtual std::tuple<std::uintptr_t, std::uint64_t, std::int64_t> stamp() = 0;
    // The answer text and its votes for the window (program and title as sampled), or none.
    // Throws when the store cannot be reached.
    virtual std::optional<std::pair<std::string, std::int64_t>> title_answer(
        const std::string& app, const std::string& title) = 0;
};

namespace matcher_detail {
// The keys of every project of a list and the index from their texts to the projects; shared
// by the matchers over equal lists, never changed once built.
struct ProjectIndex;
}  // namespace matcher_detail

// Several threads may match on one matcher at once: what the constructor took in never changes,
// and its caches are guarded by its mutex.
class ProjectMatcher {
  public:
    explicit ProjectMatcher(const std::vector<Project>& projects);
    // The active projects of the list, sharing them with it.
    explicit ProjectMatcher(const ProjectList& projects);
    explicit ProjectMatcher(std::initializer_list<Project> projects)
        : ProjectMatcher(std::vector<Project>(projects)) {}
    ~ProjectMatcher();
    ProjectMatcher(const ProjectMatcher&) = delete;
    ProjectMatcher& operator=(const ProjectMatcher&) = delete;

    // The result for one window sample (program, title and document path as sampled); one this
    // set-up matched before under the same learners' state comes from the memo.
    MatchResult match(const std::string& app, const std::string& title,
                      const std::string& file_path = "");

    // The active projects the constructor took in, unchanged afterwards.
    const ProjectList& projects() const { return projects_; }

    // The steps of the unit's own sources and tests on a matcher, and the tables they use
    // (project_data/matcher_internal.hpp).
    struct Steps;

  private:
    ProjectList projects_;
    std::set<std::string> ignore_words_;
    std::vector<std::string> firm_labels_;
    std::vector<std::string> overhead_sites_;
    std::vector<std::string> categories_;
    std::vector<std::string> phases_;
    std::unordered_map<std::string, std::size_t> by_number_;  // position in projects_

    std::mutex mutex_;  // guards everything below
    std::optional<std::string> projects_text_;
    std::shared_ptr<const matcher_detail::ProjectIndex> keys_;
    std::unordered_map<std::string, bool> noise_;
    std::optional<std::string> setup_;
    std::optional<LearnerState> _state;  // the learner state last read
    double _state_at = 0.0;              // monotonic seconds of that read
    std::int64_t _state_epoch = -1;      // the learning epoch right after it
    std::shared_ptr<MatchMemo> memo_;    // the memo last found in _MATCH_MEMOS ...
    std::uint64_t memo_version_ = 0;     // ... while _MATCH_MEMOS was at this version
    bool memo_rows_mine_ = false;        // ... and whether its rows are exactly projects_
};

}  // namespace quillbrook_core::project_data
