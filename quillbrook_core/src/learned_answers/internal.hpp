// The learned answers' steps that only the unit's own sources use.
#pragma once

#include <cstdint>

#include "foundation/json.hpp"

namespace quillbrook_core::learned_answers {

// A stored number as a whole number (a fraction cut toward zero, a text of digits read).
// Throws foundation::ValueError naming what it is when it cannot be read so.
std::int64_t _whole_number(const foundation::Json& value, const char* what);

}  // namespace quillbrook_core::learned_answers
