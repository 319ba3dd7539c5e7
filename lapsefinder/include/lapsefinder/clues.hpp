// What the desktop saw the user open in a stretch: the recent-items shortcuts written inside it
// (on Linux, the desktop's recently-used list), with their targets and confidently matched
// projects.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lapsefinder/constants.hpp"

namespace lapsefinder {

// One document opened in a stretch.
struct RecentClue {
    LocalDateTime time;              // when its shortcut was written, local time
    std::string name;                // its name without ".lnk" and one trailing copy counter
    std::string path;                // its target path
    std::optional<Project> project;  // matched with a confidence of at least 0.6

    bool operator==(const RecentClue&) const = default;
};

// The user's recent-items folder: APPDATA / Microsoft / Windows / Recent, fixed at first use
// (a relative path when APPDATA is unset or empty).
const std::filesystem::path& RECENT_DIR();

// The clues of [start, end] (both ends included), oldest first (a stable sort). The shortcuts
// ("*.lnk") directly inside folder when one is given; otherwise the user's recent items: the
// shortcuts of RECENT_DIR on Windows, the desktop's recently-used list here. Only a shortcut
// whose time and name pass is opened. Never fails on the file system; the project matcher's
// failures pass through.
std::vector<RecentClue> file_clues(
    const LocalDateTime& start, const LocalDateTime& end, const ProjectList& projects,
    const std::optional<std::filesystem::path>& folder = std::nullopt);

// How a question brings in the clues of file_clues with the same folder, naming where they
// came from: shortcuts of the recent items are what Windows saw, the recently-used list what
// the desktop saw.
std::string clues_lead(const std::optional<std::filesystem::path>& folder = std::nullopt);

}  // namespace lapsefinder
