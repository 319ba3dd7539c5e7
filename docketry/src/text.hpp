// Text views of document values shared by the checks of the review inbox.
#pragma once

#include <string>

#include "foundation/json.hpp"
#include "foundation/text.hpp"

namespace docketry::text {

using foundation::Json;

// repr() of a value for a message: a text between quotes as Python quotes it, anything else as
// to_text (null as None, a number as its digits); a long value shortened.
inline std::string repr(const Json& value) {
    return value.is_string()
               ? foundation::py_repr(foundation::text::shortened(value.get_ref<const std::string&>()))
               : foundation::text::shortened(foundation::to_text(value));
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
