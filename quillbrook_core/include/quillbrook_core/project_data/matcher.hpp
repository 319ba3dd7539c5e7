// The project matcher: scores a window sample against the project list and gives a project,
// phase, activity or overhead category with a confidence and a reason; and the process-wide
// memo of its results.
//
// Declared for the matcher's own implementation: no member of ProjectMatcher and neither
// _learner_state has a body yet, and nothing may call them before they have one. The memo
// state and the word lists are defined.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "quillbrook_core/project_data/learned_matches.hpp"
#include "quillbrook_core/project_data/matching.hpp"
#include "quillbrook_core/project_data/project.hpp"
#include "quillbrook_core/project_data/vocabulary.hpp"

namespace quillbrook_core::project_data {

// Confidence of a result that stays ambiguous between tied projects.
inline constexpr double AMBIGUOUS_CONFIDENCE = 0.45;

// The outcome of matching one window sample.
struct MatchResult {
    std::optional<Project> project{};
    std::optional<std::string> phase{};
    std::optional<std::string> activity{};
    std::optional<std::string> overhead{};
    double confidence = 0.0;                           // 0 to 1
    std::string reason{};                              // shown to the user
    std::optional<std::vector<Project>> candidates{};  // the tied projects of an ambiguous match

    bool operator==(const MatchResult&) const = default;
};

// What the learners hold, compared whole: a memo made under another state is not used.
struct LearnerState {
    std::int64_t learn_epoch = 0;
    std::uintptr_t learned_matches = 0;  // identity of the store object
    std::uintptr_t learned_matches_data = 0;
    std::int64_t learned_matches_generation = 0;
    std::uintptr_t learned_answers = 0;
    std::uintptr_t learned_answers_data = 0;
    std::int64_t learned_answers_generation = 0;

    bool operator==(const LearnerState&) const = default;
};

// The key of a memoised sample: program, title, document path.
using MatchSampleKey = std::tuple<std::string, std::string, std::string>;

// One matcher set-up's memo: the learner state it was made under and its results.
struct MatchMemo {
    LearnerState state;
    std::mutex mutex;  // guards results
    std::map<MatchSampleKey, MatchResult> results;
};

// The memos of every set-up, keyed by the text that describes the set-up.
struct MatchMemos {
    std::mutex mutex;  // guards memos
    std::map<std::string, std::shared_ptr<MatchMemo>> memos;
};
extern MatchMemos _MATCH_MEMOS;

inline constexpr int _MEMO_SETUPS = 8;
inline constexpr int _MEMO_SIZE = 20000;
inline constexpr double _STATE_TTL = 1.0;  // seconds

// The learners' state stamp; nullopt when it cannot be fetched.
std::optional<LearnerState> _learner_state();

// The names under which a firm may list one phase, and the title keywords pointing to it. A
// keyword that begins with "\b", "_", "-" or "/" is a regular expression searched in the
// lower-cased title; any other is a plain substring.
struct PhaseKeywords {
    std::vector<std::string_view> names;
    std::vector<std::string_view> keywords;
};

// Best project or none, score, tied projects.
using ProjectScore = std::tuple<std::optional<Project>, double, std::vector<Project>>;

// A project's precomputed title keys; defined with the matcher.
struct ProjectKeys;

class ProjectMatcher {
  public:
    explicit ProjectMatcher(const std::vector<Project>& projects);

    // This set-up's memo, or nullptr when there is to be no memo for this call.
    std::shared_ptr<MatchMemo> _memo();
    MatchResult _own(const MatchResult& result);
    static bool _alias_in(const std::string& text, const std::vector<std::string>& aliases);
    bool _is_noise_token(const std::string& tok);
    bool _is_noise_token_uncached(const std::string& tok);
    std::string _strip_firm_name(const std::string& title_lower);
    MatchResult match(const std::string& app, const std::string& title,
                      const std::string& file_path = "");
    MatchResult _match(const std::string& app, const std::string& title,
                       const std::string& file_path = "");
    ProjectScore _score_projects_from_path(const std::string& path_lower);
    static std::string _ambiguity_reason(const std::vector<Project>& tied,
                                         const std::string& evidence);

    // Lower-case words never taken as evidence for a project (also by the learned matches).
    static const std::set<std::string_view> _GENERIC;

    static std::vector<std::string> _parse_title_segments(const std::string& title);
    ProjectScore _score_projects(const std::string& title_lower);
    std::vector<std::pair<Project, ProjectKeys>> _project_keys();
    // Activity or none, overhead category or none.
    AppSuggestion _activity_from_app(const std::string& app);

    // Eleven phase groups, in the order they are tried.
    static const std::vector<PhaseKeywords> _PHASE_KEYWORDS;

    std::optional<std::string> _phase_from_title(const std::string& title_lower);
};

}  // namespace quillbrook_core::project_data
