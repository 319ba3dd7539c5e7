// The question check: a posted question (span, prompt, one to six options with their outcomes,
// typed answers allowed or not, context lines) in normal form, or refused with a sentence that
// names the option at fault.
#pragma once

#include <string>

#include "docketry/rules.hpp"

namespace docketry {

// The question record: a copy keeping every key in its order, with "start", "end", "prompt",
// "options", "allow_text" set and "context" set or removed. need_note is handed to the row
// check of entries outcomes. StoreError with a sentence for the poster.
Json _check_question(const Json& q, const Rules& rules, bool need_note = true);

}  // namespace docketry
