// The learned answers' steps that only the unit's own sources and tests use.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "../learned_common/internal.hpp"
#include "foundation/json.hpp"
#include "quillbrook_core/learned_answers.hpp"

namespace quillbrook_core::learned_answers {

struct LearnedAnswers::Steps {
    // A fresh empty document: "version", "generation", "titles", "meetings", in that order.
    static Json _empty();
    // Reads the file into the store (construction and reload_if_changed only). Never throws.
    static void _load(LearnedAnswers& store);
};

// A stored number as a whole number (a fraction cut toward zero, a text of digits read).
// Throws foundation::ValueError naming what it is when it cannot be read so.
std::int64_t _whole_number(const foundation::Json& value, const char* what);

// The answer with the most votes (ties: the greatest text) when it has at least MIN_VOTES and
// at least MIN_AGREEMENT of all votes; otherwise none.
std::optional<Decision> _decide(const std::map<std::string, std::int64_t>& counts);

}  // namespace quillbrook_core::learned_answers
