// The privacy unit's steps that only its own sources and tests use.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.hpp"
#include "quillbrook_core/privacy.hpp"

namespace quillbrook_core::privacy {

// Marks the snapshot stale so that the next check reads the lists again.
void _forget_snapshot();
// Drops the snapshot altogether, as at the start of the process (tests).
void _reset_snapshot();

// Whether the app text, lower-cased, is PRIVATE_APP; absent counts as empty.
bool _is_private_app_name(std::optional<std::string_view> app);

// The label key of a text: the site it cleans to when that is listed, else the program name.
std::string _key(std::string_view text, const std::vector<std::string>& sites);
// The labels value (a JSON object; anything else gives none) filtered to the lists: keys as
// label keys, values cleaned, non-text values dropped, a later repeat replacing the label in
// the first one's place.
Labels _clean_labels(const foundation::Json& labels, const std::vector<std::string>& apps,
                     const std::vector<std::string>& sites);

// The snapshot the checks answer from; immutable once made.
struct Snapshot {
    std::set<std::string> apps;
    std::vector<std::string> sites;
    Labels labels;
};
// The snapshot now in force, read again when the preferences file changed (and at every check
// while it does not read).
std::shared_ptr<const Snapshot> _current();

}  // namespace quillbrook_core::privacy
