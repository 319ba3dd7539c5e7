// The process-wide memo of match results: one table per matcher set-up, valid while the
// learners' state it was made under stays the same.
#include <algorithm>
#include <functional>

#include "foundation/clock.hpp"
#include "internal.hpp"
#include "quillbrook_core/learned_answers.hpp"
#include "quillbrook_core/project_data/matcher.hpp"

namespace quillbrook_core::project_data {

std::size_t MatchSampleKeyHash::operator()(const MatchSampleKey& key) const noexcept {
    const std::hash<std::string> hash;
    std::size_t h = hash(std::get<0>(key));
    for (const std::string* part : {&std::get<1>(key), &std::get<2>(key)}) {
        h ^= hash(*part) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    }
    return h;
}

// ---- The learned answers, as the matcher sees them ----------------------------------------------

namespace {

class StoreLookup : public LearnedAnswersLookup {
  public:
    std::tuple<std::uintptr_t, std::uint64_t, std::int64_t> stamp() override {
        learned_answers::LearnedAnswers& store = learned_answers::get_learned_answers(false);
        return {reinterpret_cast<std::uintptr_t>(&store), store.data_identity(),
                store.generation()};
    }
    std::optional<std::pair<std::string, std::int64_t>> title_answer(
        const std::string& app, const std::string& title) override {
        return learned_answers::get_learned_answers(false).title_answer(app, title);
    }
};

std::mutex g_lookup_mutex;
std::shared_ptr<LearnedAnswersLookup> g_lookup;  // null: the store's

}  // namespace

std::shared_ptr<LearnedAnswersLookup> _learned_answers_lookup() {
    std::lock_guard lock(g_lookup_mutex);
    if (!g_lookup) {
        g_lookup = std::make_shared<StoreLookup>();
    }
    return g_lookup;
}

std::shared_ptr<LearnedAnswersLookup> _set_learned_answers_lookup(
    std::shared_ptr<LearnedAnswersLookup> lookup) {
    std::lock_guard lock(g_lookup_mutex);
    return std::exchange(g_lookup, std::move(lookup));
}

// ---- The learners' state ------------------------------------------------------------------------

std::optional<LearnerState> _learner_state() {
    try {
        LearnedMatches& matches = get_learned_matches();
        const auto [answers, answers_data, answers_generation] = _learned_answers_lookup()->stamp();
        return LearnerState{.learn_epoch = _learn_epoch.load(),
                            .learned_matches = reinterpret_cast<std::uintptr_t>(&matches),
                            .learned_matches_data = matches.data_identity(),
                            .learned_matches_generation = matches.generation(),
                            .learned_answers = answers,
                            .learned_answers_data = answers_data,
                            .learned_answers_generation = answers_generation};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// ---- The memo
// ---------------------------------------------------------------------------------------

namespace {

// Whether two lists hold the same projects exactly: the same objects, or equal values with the
// other keys in the same order (a result handed out from one is then as the other's would be).
bool same_rows(const ProjectList& a, const ProjectList& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const Project& x, const Project& y) {
               return &x == &y || (x == y && x.extra == y.extra);
           });
}

}  // namespace

std::shared_ptr<MatchMemo> ProjectMatcher::Steps::_memo(ProjectMatcher& matcher, bool* rows_mine) {
    bool unasked = false;
    bool& mine = rows_mine ? *rows_mine : unasked;
    mine = false;
    std::lock_guard lock(matcher.mutex_);
    const std::string& setup = setup_locked(matcher);
    const double now = foundation::clock::monotonic();
    if (matcher._state_epoch != _learn_epoch.load() || now - matcher._state_at > _STATE_TTL) {
        matcher._state = _learner_state();
        matcher._state_at = now;
        matcher._state_epoch = _learn_epoch.load();
    }
    if (!matcher._state) {
        return nullptr;
    }
    std::lock_guard memos_lock(_MATCH_MEMOS.mutex);
    // While the table is as it was at the last look, the set-up still finds the same memo: the
    // long set-up text is compared once per matcher, not once per sample.
    std::shared_ptr<MatchMemo> found;
    if (matcher.memo_ && matcher.memo_version_ == _MATCH_MEMOS.version) {
        found = matcher.memo_;
    } else if (const auto it = _MATCH_MEMOS.memos.find(setup); it != _MATCH_MEMOS.memos.end()) {
        found = it->second;
        if (found != matcher.memo_) {
            matcher.memo_rows_mine_ = same_rows(found->rows, matcher.projects_);
        }
    }
    if (!found) {
        if (_MATCH_MEMOS.memos.size() >= static_cast<std::size_t>(_MEMO_SETUPS)) {
            _MATCH_MEMOS.memos.clear();
        }
    } else {
        std::lock_guard results_lock(found->mutex);
        if (found->state == *matcher._state &&
            found->results.size() <= static_cast<std::size_t>(_MEMO_SIZE)) {
            matcher.memo_ = found;
            matcher.memo_version_ = _MATCH_MEMOS.version;
            mine = matcher.memo_rows_mine_;
            return found;
        }
    }
    auto fresh = std::make_shared<MatchMemo>();
    fresh->state = *matcher._state;
    fresh->rows = matcher.projects_;
    _MATCH_MEMOS.memos.insert_or_assign(setup, fresh);
    ++_MATCH_MEMOS.version;
    matcher.memo_ = fresh;
    matcher.memo_version_ = _MATCH_MEMOS.version;
    matcher.memo_rows_mine_ = true;
    mine = true;
    return fresh;
}

MatchResult ProjectMatcher::Steps::_own(const ProjectMatcher& matcher, const MatchResult& result) {
    MatchResult copy{.phase = result.phase,
                     .activity = result.activity,
                     .overhead = result.overhead,
                     .confidence = result.confidence,
                     .reason = result.reason};
    if (result.project) {
        const Project* own = _by_number(matcher, result.project->number);
        copy.project = own ? *own : *result.project;
    }
    if (result.candidates) {
        // This matcher's projects under the candidates' numbers, shared with its list; a
        // candidate it does not hold stays as it was, in a list of its own.
        std::vector<const Project*> own;
        own.reserve(result.candidates->size());
        std::vector<Project> foreign;
        bool all_own = true;
        for (const Project& candidate : *result.candidates) {
            const Project* mine = _by_number(matcher, candidate.number);
            all_own = all_own && mine;
            own.push_back(mine);
        }
        if (all_own) {
            copy.candidates = ProjectList::Steps::_picked(matcher.projects_, std::move(own));
        } else {
            foreign.reserve(own.size());
            std::size_t i = 0;
            for (const Project& candidate : *result.candidates) {
                foreign.push_back(own[i] ? *own[i] : candidate);
                ++i;
            }
            copy.candidates = ProjectList(std::move(foreign));
        }
    }
    return copy;
}

}  // namespace quillbrook_core::project_data
