// What the matcher's sources share: the index of a project list's keys and the ranking of
// scored projects.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillbrook_core/project_data/matcher.hpp"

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
