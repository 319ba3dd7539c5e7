// The notices' steps that only the unit's own sources use.
#pragma once

#include <string_view>

namespace quillbrook_core::notices {

// Whether the text is a whole host word: 1 to 30 of a-z, 0-9 and "-".
bool _is_host_word(std::string_view text);

}  // namespace quillbrook_core::notices
