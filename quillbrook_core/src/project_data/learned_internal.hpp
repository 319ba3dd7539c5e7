// What the learned matches' sources share: reading stored numbers as whole numbers.
#pragma once

#include <cstdint>
#include <optional>

#include "../learned_common/internal.hpp"
#include "foundation/json.hpp"

namespace quillbrook_core::project_data::learned_detail {

// A stored value as Python's int() reads it: a fraction cut toward zero, a text that holds a
// whole number as that number, true and false as 1 and 0; nullopt for anything else.
std::optional<std::int64_t> whole_number(const foundation::Json& value);

// The record's member under key as a whole number, 0 when absent. Throws foundation::ValueError
// when the record is no object or the member cannot be read as a whole number.
std::int64_t count_of(const foundation::Json& record, const char* key);

}  // namespace quillbrook_core::project_data::learned_detail
