// The firm document "firm.json" in the shared project list folder, which names the firm's
// administrators, with a mirror in the state folder for when the share is out of reach.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "foundation/json.hpp"

namespace quillbrook_core::firm {

using foundation::Json;

// Name of the firm document, in the shared folder and in the state folder.
inline constexpr const char* FILENAME = "firm.json";
// Seconds a read is reused without touching the disk.
inline constexpr int RECHECK_SECONDS = 5;
// Tries of a replace refused with a permission error, and the pause between two.
inline constexpr int REPLACE_ATTEMPTS = 5;
inline constexpr double REPLACE_DELAY_SECONDS = 0.4;

// STATE_ROOT / FILENAME. STATE_ROOT is fixed by init(), so this is a constant from then on.
std::filesystem::path MIRROR_PATH();

// The shared firm document's path, or nullopt when the project list is not shared.
std::optional<std::filesystem::path> path();

// The JSON object in the file; an empty object when the file does not exist; nullopt when it
// cannot be read, is not UTF-8 JSON (a leading byte-order mark included) or is not an object.
// An existence test that fails for another reason than a missing path throws
// foundation::files::FileError.
std::optional<Json> read_file(const std::filesystem::path& p);

// Writes the document as indented ASCII JSON through a temporary file of this writer's own
// and one replace, creating the folder; a replace refused with a permission error is tried
// REPLACE_ATTEMPTS times in all, REPLACE_DELAY_SECONDS apart. Throws
// foundation::files::FileError; the temporary file is gone after a failure.
void write_file(const std::filesystem::path& target, const Json& doc);

// Forgets the cached read, so that the next load reads the disk.
void reset_cache();

// The firm document, possibly empty: the shared one, else (share unreachable or its file
// unreadable) the mirror when it copies this very file, without its "source". A read is reused
// for RECHECK_SECONDS for the same shared path unless forced. A successful read of a non-empty
// shared document refreshes the mirror when update_mirror is set; failures of that write are
// ignored. mirror nullopt means MIRROR_PATH().
Json load(bool force = false, const std::optional<std::filesystem::path>& mirror = std::nullopt,
          bool update_mirror = true);

// The entries of the document's "admins" list that are objects with a set "email", unchanged.
std::vector<Json> admins_in(const Json& doc);

// The firm's administrators as {"email": trimmed lower-case text, "name": trimmed text}, in the
// document's order; nullopt when the project list is not shared. Never refreshes the mirror.
std::optional<std::vector<Json>> list_admins(bool force = false);

}  // namespace quillbrook_core::firm
