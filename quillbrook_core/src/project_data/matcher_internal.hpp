// What the matcher's sources share: the index of a project list's keys and the ranking of
// scored projects.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quillbrook_core/project_data/matcher.hpp"

namespace quillbrook_core::project_data::matcher_detail {

using Positions = std::vector<std::uint32_t>;  // places in the project list, ascending

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};
using TextIndex = std::unordered_map<std::string, Positions, TextHash, std::equal_to<>>;

// The keys of every project of a list, and which projects each of their texts belongs to.
struct ProjectIndex {
    std::vector<std::pair<Project, ProjectKeys>> keys;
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

// The best project, its score and the projects tied with it, offered in list order.
struct Ranking {
    const Project* best = nullptr;
    double best_score = 0.0;
    std::vector<const Project*> tied;

    void offer(const Project& project, double score);
    ProjectScore result() const;
};

}  // namespace quillbrook_core::project_data::matcher_detail
