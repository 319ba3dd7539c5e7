// What the learned matches' sources share: the store's own steps, and reading stored numbers as
// whole numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "../learned_common/internal.hpp"
#include "foundation/json.hpp"
#include "quillbrook_core/project_data/learned_matches.hpp"

namespace quillbrook_core::project_data {

struct LearnedMatches::Steps {
    static Json _empty();
    // A status word ("ok", "missing", "unreadable") and the document read, if any.
    static std::pair<std::string, std::optional<Json>> _read(LearnedMatches& store);
    static void _take(LearnedMatches& store, const std::optional<Json>& raw);
    static void _load(LearnedMatches& store);
    static bool _is_identity(const LearnedMatches& store, const std::string& tok);
    static std::set<std::string> _tokens_for(const LearnedMatches& store,
                                             const std::string& app_lower,
                                             const std::string& title_lower,
                                             const std::string& path_lower);
    // The live votes of one window inside the store's data, or nullptr. The pointer is valid
    // only while the caller holds the store (a Hold) and changes nothing else.
    static Json* _title_votes(LearnedMatches& store, const std::string& key, bool create = false);
    // Whether the file could not be read at the last look; read under the store's mutex.
    static bool _unreadable(const LearnedMatches& store);
    // Drops the oldest windows, tokens and rejections past _LEARNED_MAX_TITLES,
    // _LEARNED_MAX_TOKENS and _LEARNED_MAX_REJECTIONS; takes the store's mutex.
    static void _prune(LearnedMatches& store);
    static const std::set<std::string>& _ignore_words(const LearnedMatches& store) {
        return store.ignore_words_;
    }
};

}  // namespace quillbrook_core::project_data

namespace quillbrook_core::project_data::learned_detail {

// A stored value as Python's int() reads it: a fraction cut toward zero, a text that holds a
// whole number as that number, true and false as 1 and 0; nullopt for anything else.
std::optional<std::int64_t> whole_number(const foundation::Json& value);

// The record's member under key as a whole number, 0 when absent. Throws foundation::ValueError
// when the record is no object or the member cannot be read as a whole number.
std::int64_t count_of(const foundation::Json& record, const char* key);

}  // namespace quillbrook_core::project_data::learned_detail
