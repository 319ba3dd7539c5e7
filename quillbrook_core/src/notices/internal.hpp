// The notices' steps that only the unit's own sources use.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/json.hpp"
#include "quillbrook_core/notices.hpp"

namespace quillbrook_core::notices {

// Whether the text is a whole host word: 1 to 30 of a-z, 0-9 and "-".
bool _is_host_word(std::string_view text);

// The name and the word (none) of a host target, or none when the text is not one. A word that
// begins with "-" is refused: it becomes an argument of the tool, which would read it as an
// option.
std::optional<std::pair<std::string, std::optional<std::string>>> _parse_host(
    std::string_view target);

// The document read now: the empty document for a missing file, and for a document of another
// version or with a broken "notices"; also after NOTICES_READ_ATTEMPTS failed reads, which set
// the unreadable flag. Never throws.
Json _load();
// Whether the most recent read of this process failed.
bool _unreadable();
// Cleaned choices: white space collapsed, trimmed, cut to MAX_CHOICE characters, empty and
// repeated texts dropped. Throws ValueError when fewer than 1 or more than MAX_CHOICES remain.
std::vector<std::string> _clean_choices(const std::vector<std::string>& choices);
// {"answer", "answered_at"} when the notice's answer is one of its choices, else none.
std::optional<Json> _answer_of(const Json& notice);

}  // namespace quillbrook_core::notices
