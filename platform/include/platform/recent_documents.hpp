// The documents the desktop saw the user open: the freedesktop recently-used list
// ("recently-used.xbel" in the user's data folder), read through GLib's bookmark file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/time.hpp"

namespace platform::recent {

// One document of the list.
struct RecentDocument {
    std::string name;                // the document's file name, e.g. "Budget.xlsx"
    std::string path;                // its local path; an address that is no local file as is
    foundation::LocalDateTime time;  // when the list last noted it, local time

    bool operator==(const RecentDocument&) const = default;
};

// The list's file: the user's data folder (XDG_DATA_HOME, else ~/.local/share) /
// "recently-used.xbel".
std::filesystem::path recently_used_path();

// The most this reader loads; a longer list is treated as unreadable.
inline constexpr std::uintmax_t MAX_LIST_BYTES = 32u << 20;

// The documents of the list, in its order. A list that is missing, too long, cannot be read or
// parsed gives none; an item without a usable time or name is passed over. Never throws.
std::vector<RecentDocument> recent_documents(const std::filesystem::path& list);

}  // namespace platform::recent
