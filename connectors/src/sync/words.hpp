// The words the sync unit's sentences share.
#pragma once

#include <string>
#include <string_view>

#include "foundation/text.hpp"

namespace connectors::sync {

// A kind as a name in a sentence: its first character upper-cased, the rest lower-cased.
inline std::string _capitalised(std::string_view kind) {
    return foundation::text::upper(foundation::text::slice(kind, 0, 1)) +
           foundation::text::lower(foundation::text::slice(kind, 1));
}

// A name after its article: "a Harvest", "an Avaza", "an Everhour".
inline std::string _a(std::string_view name) {
    const std::string first = foundation::text::ascii_lower(foundation::text::slice(name, 0, 1));
    return (!first.empty() && std::string_view("aeiou").find(first) != std::string_view::npos
                ? "an "
                : "a ") +
           std::string(name);
}

}  // namespace connectors::sync
