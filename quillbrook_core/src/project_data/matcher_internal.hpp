// What the matcher's sources and tests share: a project's keys and a title's segments, the
// index of a project list's keys, the ranking of scored projects, and the matcher's own steps.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "quillbrook_core/project_data/matcher.hpp"

namespace quillbrook_core::project_data {

// The names under which a firm may list one phase, and the title keywords pointing to it. A
// keyword that begins with "\b", "_", "-" or "/" is a regular expression searched in the
// lower-cased title; any other is a plain substring.
struct PhaseKeywords {
    std::vector<std::string_view> names;
    std::vector<std::string_view> keywords;
};

// Best project or none, score, tied projects.
using ProjectScore = std::tuple<std::optional<Project>, double, std::vector<Project>>;

// A project's title keys, worked out once per project list.
struct ProjectKeys {
    std::string num_lower;
    std::string num_nodash;
    std::string name_lower;
    std::set<std::string> abbrev_tokens;
    std::set<std::string> abbrev3;
    std::set<std::string> proj_tokens;
    std::vector<std::string> significant_name_words;
    std::vector<std::string> aliases;
    // For the path: the runs of word characters of name_lower of 6 characters or more.
    std::vector<std::string> long_name_words;
    // Project::search_tokens, for the reason of an ambiguous match.
    std::vector<std::string> search_tokens;
};

// The five forms of one title segment, worked out once per title.
struct TitleSegment {
    std::string seg;
    std::string seg_clean;
    std::string seg_stripped;
    std::set<std::string> seg_words;
    std::set<std::string> seg_tokens;
};

}  // namespace quillbrook_core::project_data

namespace quillbrook_core::project_data::matcher_detail {

using Positions = std::vector<std::uint32_t>;  // places in the project list, ascending

// Texts to the places of the projects that hold them: one table of slots and one array of
// places, so that the index of a long list is built without an allocation per text and looked
// up without chasing nodes. The texts are views of the keys the index holds.
class TextIndex {
  public:
    // One text of one project, as the index is built from it.
    struct Entry {
        std::size_t hash;
        std::string_view text;
        std::uint32_t position;
        std::uint32_t order;  // the entry's place among all of this index's entries
        // The text's first bytes, held here so that entries sorted by hash are told apart
        // without reading the keys they came from, scattered as those are.
        char head[24];

        bool same_text(const Entry& other) const;
    };
    static Entry entry(std::string_view text, std::uint32_t position, std::uint32_t order);

    // The index of the entries, which it sorts; under one text the places stay in the entries'
    // order, and a place repeated right after itself is kept only with repeats. Empty texts
    // are never indexed. The table is filled in the order of the slots' homes, so that a long
    // list's is written from one end to the other rather than at random.
    static TextIndex of(std::vector<Entry>& entries, bool repeats);

    // The places under the text; empty when none.
    std::span<const std::uint32_t> find(std::string_view text) const;

  private:
    struct Slot {
        std::size_t hash = 0;
        std::string_view text;
        std::uint32_t begin = 0;
        std::uint32_t count = 0;  // 0: the slot is free
    };
    std::size_t home(std::size_t hash) const { return shift_ >= 64 ? 0 : hash >> shift_; }

    std::vector<Slot> slots_;  // a power of two of them, at most half in use
    unsigned shift_ = 64;      // the home of a hash is its top bits
    std::vector<std::uint32_t> positions_;
};

// The keys of every project of a list, and which projects each of their texts belongs to.
struct ProjectIndex {
    ProjectList rows;                                          // the list indexed, shared with it
    std::vector<std::pair<const Project*, ProjectKeys>> keys;  // in rows' order
    // Numbers (as written and without dashes), names and aliases: found in a sample between
    // the starts and ends of its runs of letters and digits.
    TextIndex phrases;
    // A segment equal to an alias, or to an abbreviation.
    TextIndex aliases;
    TextIndex abbrev;
    // The words of a segment among the abbreviations of 3 characters or more, its tokens among
    // the long tokens and among the significant name words (listed once per time the word
    // stands in the name).
    TextIndex abbrev3;
    TextIndex proj_tokens;
    TextIndex significant;
    // Long name words: found anywhere inside a path piece.
    TextIndex long_words;
    // Projects with a phrase that does not begin and end with a letter or digit: always tried.
    Positions always;
    std::size_t longest_phrase = 0;     // bytes
    std::size_t longest_long_word = 0;  // characters
};

ProjectKeys keys_of(const Project& project);

// The index of the list, built once and kept for the last few lists the process used.
std::shared_ptr<const ProjectIndex> index_for(const std::string& projects_text,
                                              const ProjectList& projects);

// The best project, its score and the projects tied with it, offered in list order, as places
// in the index's rows: a ranking copies no project.
struct Ranking {
    static constexpr std::uint32_t NONE = UINT32_MAX;
    const ProjectIndex* index = nullptr;  // set once a project is offered
    std::uint32_t best = NONE;
    double best_score = 0.0;
    Positions tied;

    void offer(std::uint32_t position, double score);
    const Project& project(std::uint32_t position) const { return *index->keys[position].first; }
    // The projects tied, sharing the index's rows.
    ProjectList tied_list() const;
    ProjectScore result() const;
};

// The reason given for a match left ambiguous between the tied projects.
std::string ambiguity_reason(const Ranking& ranking, const std::string& evidence);

}  // namespace quillbrook_core::project_data::matcher_detail

namespace quillbrook_core::project_data {

// The matcher's steps take the matcher; each costs what it did as a member.
struct ProjectMatcher::Steps {
    static void take_vocabulary(ProjectMatcher& matcher);

    // This set-up's memo, or nullptr when there is to be no memo for this call; rows_mine, when
    // given, learns whether the memo's rows are exactly this matcher's projects.
    static std::shared_ptr<MatchMemo> _memo(ProjectMatcher& matcher, bool* rows_mine = nullptr);
    static MatchResult _own(const ProjectMatcher& matcher, const MatchResult& result);
    static bool _alias_in(const std::string& text, const std::vector<std::string>& aliases);
    static bool _is_noise_token(ProjectMatcher& matcher, const std::string& tok);
    static bool _is_noise_token_uncached(const ProjectMatcher& matcher, const std::string& tok);
    static std::string _strip_firm_name(const ProjectMatcher& matcher,
                                        const std::string& title_lower);
    // The decision for a sample, without the memo.
    static MatchResult _match(ProjectMatcher& matcher, const std::string& app,
                              const std::string& title, const std::string& file_path = "");
    static ProjectScore _score_projects_from_path(ProjectMatcher& matcher,
                                                  const std::string& path_lower);
    static std::string _ambiguity_reason(const std::vector<Project>& tied,
                                         const std::optional<std::string>& evidence);

    // Lower-case words never taken as evidence for a project (also by the learned matches).
    static const std::set<std::string_view> _GENERIC;

    static std::vector<std::string> _parse_title_segments(const std::string& title);
    static std::vector<TitleSegment> title_segments(ProjectMatcher& matcher,
                                                    const std::string& title_lower);
    static ProjectScore _score_projects(ProjectMatcher& matcher, const std::string& title_lower);
    // What _score_projects and _score_projects_from_path give, as places in the index.
    static matcher_detail::Ranking title_ranking(ProjectMatcher& matcher,
                                                 const std::string& title_lower);
    static matcher_detail::Ranking path_ranking(ProjectMatcher& matcher,
                                                const std::string& path_lower);
    static const matcher_detail::ProjectIndex& index(ProjectMatcher& matcher);
    static const std::vector<std::pair<const Project*, ProjectKeys>>& _project_keys(
        ProjectMatcher& matcher);
    // Activity or none, overhead category or none: what the app tables suggest for the program.
    static AppSuggestion _activity_from_app(const std::optional<std::string>& app);

    // Eleven phase groups, in the order they are tried.
    static const std::vector<PhaseKeywords> _PHASE_KEYWORDS;

    static std::optional<std::string> _phase_from_title(const ProjectMatcher& matcher,
                                                        const std::string& title_lower);

    // What the constructor took in.
    static const std::set<std::string>& _ignore_words(const ProjectMatcher& matcher) {
        return matcher.ignore_words_;
    }
    static const std::vector<std::string>& _firm_labels(const ProjectMatcher& matcher) {
        return matcher.firm_labels_;
    }
    static const std::vector<std::string>& _overhead_sites(const ProjectMatcher& matcher) {
        return matcher.overhead_sites_;
    }
    static const std::vector<std::string>& _categories(const ProjectMatcher& matcher) {
        return matcher.categories_;
    }
    static const std::vector<std::string>& _phases(const ProjectMatcher& matcher) {
        return matcher.phases_;
    }
    // The project under its number exactly as held (of equal numbers the later one), or null.
    static const Project* _by_number(const ProjectMatcher& matcher, const std::string& number);
    // The projects as sorted-key JSON records, and the whole set-up text; mutex_ held.
    static const std::string& projects_text_locked(ProjectMatcher& matcher);
    static const std::string& setup_locked(ProjectMatcher& matcher);
    // The text that names this matcher's set-up (made on first use).
    static const std::string& _setup(ProjectMatcher& matcher);
};

}  // namespace quillbrook_core::project_data
