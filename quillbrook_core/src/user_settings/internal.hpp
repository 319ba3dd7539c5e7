// The team settings' steps that only the unit's own sources and tests, and the firm document's
// read, use.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json.hpp"
#include "quillbrook_core/user_settings.hpp"

namespace quillbrook_core::user_settings {

// The "settings" entries that pass valid(), texts and list items trimmed, locked when the
// entry's "locked" is set.
TeamSettings _parse(const Json& doc);

// The JSON object in the file; nullopt when it cannot be read, is not UTF-8 JSON (a leading
// byte-order mark included) or is not an object.
std::optional<Json> _read(const std::filesystem::path& path);
// The same read, telling a missing file (missing set true) from one that does not read as an
// object; the firm document reads through it too.
std::optional<Json> _read_object(const std::filesystem::path& path, bool* missing);

// Writes the data as indented ASCII JSON through a temporary file of this writer's own, moved
// over the target; every failure is ignored and leaves the target as it was.
void _write_json(const std::filesystem::path& path, const Json& data);

// What the catalogue takes for the key, in words for the user.
std::string _takes(std::string_view key);
// The value in force for a catalogue key as its typed getter gives it (what resolve gives for a
// key without one); null for none.
Json _in_force(std::string_view key);

}  // namespace quillbrook_core::user_settings
