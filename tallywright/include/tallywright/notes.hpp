// The names users know applications by, and the applications whose windows give no draft note.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "tallywright/constants.hpp"

namespace tallywright {

// Display names by lower-case executable stem.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 22> APP_NAMES = {{
    {"private", "Not recorded"},
    {"olk", "Outlook"},
    {"outlook", "Outlook"},
    {"hxoutlook", "Outlook"},
    {"chrome", "Chrome"},
    {"msedge", "Edge"},
    {"firefox", "Firefox"},
    {"claude", "Claude"},
    {"ms-teams", "Teams"},
    {"teams", "Teams"},
    {"revit", "Revit"},
    {"revu", "Bluebeam"},
    {"bluebeam revu", "Bluebeam"},
    {"acad", "AutoCAD"},
    {"excel", "Excel"},
    {"winword", "Word"},
    {"powerpnt", "PowerPoint"},
    {"explorer", "File Explorer"},
    {"onenote", "OneNote"},
    {"notion", "Notion"},
    {"zoom", "Zoom"},
    {"sketchup", "SketchUp"},
}};

// Lower-case executable stems whose windows say nothing useful about the work (browsers, mail,
// chat and meeting programs, AI assistants, shell hosts), sorted.
inline constexpr std::array<std::string_view, 25> NO_NOTE_APPS = {"applicationframehost",
                                                                  "arc",
                                                                  "brave",
                                                                  "chatgpt",
                                                                  "chrome",
                                                                  "claude",
                                                                  "codex",
                                                                  "explorer",
                                                                  "firefox",
                                                                  "hxoutlook",
                                                                  "iexplore",
                                                                  "ms-teams",
                                                                  "msedge",
                                                                  "olk",
                                                                  "opera",
                                                                  "outlook",
                                                                  "searchhost",
                                                                  "shellexperiencehost",
                                                                  "slack",
                                                                  "startmenuexperiencehost",
                                                                  "teams",
                                                                  "thunderbird",
                                                                  "vivaldi",
                                                                  "webex",
                                                                  "zoom"};

// The name a user knows the process by: APP_NAMES for its executable stem, else the stem with
// a capital first letter; empty for an empty stem.
std::string app_name(std::string_view app);

}  // namespace tallywright
