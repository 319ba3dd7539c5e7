// Text views of document values shared by the checks of the review inbox.
#pragma once

#include <string>

#include "docketry/store.hpp"
#include "foundation/json.hpp"
#include "foundation/text.hpp"

namespace docketry::text {

using foundation::Json;

// A value as a message shows it (foundation::shown) when the check read it as `read` (trimmed
// or collapsed): the text read when the poster gave a text, else the value as it was given.
inline std::string repr(const Json& given, const std::string& read) {
    return given.is_string() ? foundation::shown(Json(read)) : foundation::shown(given);
}

// Refuses a text of more than limit characters: "<the_what> has N characters; <a_what> may
// have at most <limit>."
inline void check_length(const std::string& text, std::size_t limit, const std::string& the_what,
                         const std::string& a_what) {
    const std::size_t count = foundation::text::length(text);
    if (count > limit) {
        throw StoreError(the_what + " has " + std::to_string(count) + " characters; " + a_what +
                         " may have at most " + std::to_string(limit) + ".");
    }
}

// Refuses an id (named the_id in the sentence) that holds a NUL, which would cut every
// sentence and C string it reaches, or that is longer than MAX_ID_CHARS.
inline void check_id(const std::string& id, const std::string& the_id) {
    if (id.find('\0') != std::string::npos) {
        throw StoreError(the_id + " " + foundation::py_repr(foundation::text::shortened(id)) +
                         " holds a NUL character; give one without.");
    }
    check_length(id, MAX_ID_CHARS, the_id, "an id");
}

// The member, or null when the object lacks it (or is no object).
inline const Json& member(const Json& object, const char* key) {
    static const Json null_value;
    const Json* value = foundation::find(object, key);
    return value ? *value : null_value;
}

// Split at every run of white space and joined with one blank.
inline std::string collapse(const std::string& s) {
    return foundation::text::collapse_whitespace(s);
}

}  // namespace docketry::text
