// The planner's named constants, the ask-level table and the records its steps hand each other.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/json.hpp"
#include "foundation/time.hpp"
#include "quillbrook_core/project_data/project.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/screenshot_memory/setting_table.hpp"
#include "quillbrook_core/time_blocks/block_cache.hpp"
#include "quillbrook_core/time_blocks/blocks.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"

namespace tallywright {

using foundation::Date;
using foundation::Json;
using foundation::LocalDateTime;
using quillbrook_core::project_data::Project;
using quillbrook_core::project_data::ProjectList;
using quillbrook_core::time_blocks::TimeBlock;
using quillbrook_core::time_blocks::TimeEntry;

// The source of every item the planner posts, and by which it knows its own items.
inline constexpr const char* SOURCE = "Quillbrook";
// Preferences key of the planner's on/off switch.
inline constexpr const char* PREF = quillbrook_core::screenshot_memory::PLANNER_PREF;
// Days before today one run looks at; today itself is never planned.
inline constexpr int DAYS_BACK = 7;
// Default least confidence of a block that may be drafted.
inline constexpr double CONF_THRESHOLD = 0.75;
// Default shortest draft, in minutes.
inline constexpr int MIN_MINUTES = 12;
// A pause between two blocks longer than this (strictly) starts a new stretch.
inline constexpr int STRETCH_GAP_SECONDS = 180;
// A calendar event longer than this many hours is no meeting.
inline constexpr int MEETING_MAX_HOURS = 4;
// The most ranked answers one question offers (the "Not work" option comes on top).
inline constexpr std::size_t MAX_CHOICES = 4;
// Days of saved entries the recent choices sum over.
inline constexpr int RECENT_DAYS = 7;
// Words that mark an application name as a meeting program.
inline constexpr std::array<std::string_view, 5> MEETING_APPS = {"teams", "zoom", "webex",
                                                                 "gotomeeting", "slack"};
// Least minutes of a window, or of an application's pooled small windows, for an activity line.
inline constexpr double LINE_MINUTES = 0.5;
// How far from a stretch, in minutes, booked time counts as its neighbour.
inline constexpr int NEIGHBOR_GAP = 20;
inline constexpr const char* TAIL_REASON =
    "The last few minutes before you stopped using the computer";
// Engagement (percent) below which a short stretch counts as the tail of a spell of work.
inline constexpr int TAIL_ENGAGEMENT = 25;
// How the planner's own steps plan: raise it with every change of them that alters what a plan
// would post. 4: a question about an ambiguous block offers the projects it was tied between.
// 5: the neighbours and recent projects first among them.
inline constexpr int PLAN_STEPS = 5;
// First element of every day key; when it rises, every day of the window is planned once again.
// A plan is made of the day's blocks, so it rises with the blocks' format and rules as well as
// with the planner's own steps: each of the three only ever rises, and so does their sum.
inline constexpr int PLAN_VERSION = PLAN_STEPS + quillbrook_core::time_blocks::BLOCK_CACHE_VERSION +
                                    quillbrook_core::time_blocks::BLOCK_RULES;

// One row of the ask-level table: the least confidence of a draft, the shortest stretch worth
// a question and the longest stretch one question covers (both in minutes).
struct AskLevel {
    double draft;
    int ask;
    int longest;
};

inline constexpr std::array<std::pair<std::string_view, AskLevel>, 3> ASK = {{
    {"all", {0.85, 6, 60}},
    {"most", {0.75, 12, 60}},
    {"few", {0.75, 30, 90}},
}};

// The row of the named level; a name that is not in the table takes the "most" row.
AskLevel ask_level_row(std::string_view level);

// What a span could be booked to: ("p", project number) or ("c", overhead category name).
using CandidateKey = std::pair<std::string, std::string>;

// One proposed entry made from a run of confidently matched blocks.
struct SuggestedEntry {
    LocalDateTime start;
    LocalDateTime end;
    std::optional<Project> project;
    std::optional<std::string> phase;
    std::optional<std::string> overhead;
    double confidence;
    std::string reason{};
    std::vector<TimeBlock> blocks{};
};

// Time settled as not work without asking: minutes of the planned day, the blocks it settles,
// a sentence for the user and what the settling rests on.
struct AutoItem {
    int start;
    int end;
    std::vector<TimeBlock> blocks;
    std::string reason;
    Json memory;
};

// What plan_day gives: drafts and questions in the review inbox's item form, and the spans to
// settle, each in the order the steps made them.
struct DayPlan {
    std::vector<Json> drafts;
    std::vector<Json> questions;
    std::vector<AutoItem> auto_items;
};

}  // namespace tallywright
