// Time blocks: the record of one stretch of a day as the recorder saw it, with what it is
// measured by (activity weights, activity mix, engagement), and the turning of a day's samples
// into grid-fitted, matched blocks (runs, away gaps, merging, bucketing onto the time grid,
// splitting at midnight), whose steps are the unit's own (src/time_blocks/internal.hpp).
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/json.hpp"
#include "foundation/time.hpp"
#include "quillbrook_core/project_data/matcher.hpp"
#include "quillbrook_core/project_data/project.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/time_blocks/grid.hpp"

namespace quillbrook_core::time_blocks {

using foundation::Json;
using foundation::LocalDateTime;
using project_data::MatchResult;
using project_data::Project;
using project_data::ProjectList;

// The title of every away gap, and of a slot block that is idle and has no title.
inline constexpr const char* AWAY_TITLE = "Away / Inactive";
// A pause between two kept samples longer than this (strictly) makes an away gap.
inline constexpr double GAP_THRESHOLD_SECONDS = 180.0;
// Idle blocks that are not away gaps and last less than this are dropped.
inline constexpr double SHORTEST_IDLE_BLOCK_MINUTES = 12.0;
// The activity that a slot needs to count as active: half the default slot, whatever the
// configured slot length.
inline constexpr double ACTIVE_BUCKET_THRESHOLD_SECONDS = 0.5 * GRID_SECONDS;
// The most entries an activity mix holds.
inline constexpr std::size_t ACTIVITY_MIX_LIMIT = 4;
// The most tied candidates a block keeps: as many as a question about it offers ranked answers.
// The rest stay with the match result, which holds them by reference.
inline constexpr std::size_t BLOCK_CANDIDATES_LIMIT = 4;
// The days before a day whose bookings count as recent (TiePreference::recent): as many as a
// question about one of its blocks draws its recent choices from.
inline constexpr int RECENT_BOOKING_DAYS = 7;

// ---- Activity weights --------------------------------------------------------------------

// One activity: program, window title, document path (empty text for none), compared exactly.
struct ActivityKey {
    std::string app;
    std::string title;
    std::string file_path;

    bool operator==(const ActivityKey&) const = default;
};

// Seconds per activity, in the order the activities were first added; that order breaks ties
// in the mix and in the dominant activity, and a copy keeps it.
// A value: any thread may use its own copy, and several threads may read one copy at once.
class ActivityWeights {
  public:
    using Item = std::pair<ActivityKey, double>;

    ActivityWeights() = default;
    ActivityWeights(std::initializer_list<Item> items);

    // Adds seconds to the key's value (a new key starts at 0.0 and goes to the end).
    void add(const ActivityKey& key, double seconds);
    // The key's seconds, or nullopt when it was never added.
    std::optional<double> get(const ActivityKey& key) const;

    bool empty() const noexcept { return items_.empty(); }
    std::size_t size() const noexcept { return items_.size(); }
    const std::vector<Item>& items() const noexcept { return items_; }
    auto begin() const noexcept { return items_.begin(); }
    auto end() const noexcept { return items_.end(); }

    // Same keys, values and order.
    bool operator==(const ActivityWeights& other) const { return items_ == other.items_; }

  private:
    struct KeyHash {
        std::size_t operator()(const ActivityKey& key) const noexcept;
    };
    std::vector<Item> items_;
    // Positions in items_, kept only once the map has grown past a few keys.
    std::unordered_map<ActivityKey, std::size_t, KeyHash> index_;
};

// ---- The record ---------------------------------------------------------------------------

// One stretch of a day: a run of like samples, several runs joined into one piece of work, or
// an away gap (no samples at all). A plain record: nothing is checked when it is built or
// changed, so end may lie before start. start, end, app, title and is_idle have no default,
// so braces that leave them out do not compile under -Werror.
struct TimeBlock {
    LocalDateTime start;
    LocalDateTime end;
    std::string app;    // empty for away gaps and idle blocks made from samples
    std::string title;  // AWAY_TITLE for an away gap
    bool is_idle;       // true for idle stretches and away gaps
    bool is_gap = false;
    std::optional<Project> project{};
    std::optional<std::string> phase{};
    std::optional<std::string> overhead{};
    double confidence = 0.0;
    std::string match_reason{};
    std::optional<int> engagement_percent{};  // 0 to 100
    // Mix entries as stored: objects {"app", "title", "file_path", "seconds", "percent"},
    // largest first, passed on unchanged.
    Json activity_mix = Json::array();
    // The numbers of the first projects (at most BLOCK_CANDIDATES_LIMIT) an ambiguous match
    // found equally likely, in the matcher's order; empty for every other block.
    std::vector<std::string> candidates{};
    // The weights the mix was made from. Never stored: a block read back has none, and so do
    // away gaps and the pieces of a block split at midnight.
    std::optional<ActivityWeights> _activity_weights{};
    // Every project the match tied when they were more than candidates keeps, shared with the
    // match result. Never stored: a block read back has none.
    std::optional<ProjectList> _tied{};

    // (end - start) in seconds, fractions kept, / 60.
    double duration_minutes() const;
    // duration_minutes() / 60, not rounded.
    double duration_hours() const;
    // "42m" under an hour (rounded half to even), else "2h 5m" or "1h" (minutes cut).
    std::string display_duration() const;

    // The stored form, 15 keys: start, end (ISO, a fraction only when not zero), app, title,
    // is_idle, is_gap, project_number, project_name, project_status (null without a project),
    // phase, overhead, confidence, match_reason, engagement_percent, activity_mix; then
    // "candidates" (a list of numbers) only when the block has any.
    Json to_dict() const;
    // Reads a stored form, the project resolved against projects as a time entry's is (the
    // listed project with that exact number, else a placeholder). Absent keys take the
    // record's defaults; a null or empty activity_mix gives an empty one, and a stored list of
    // candidates gives its first BLOCK_CANDIDATES_LIMIT. Throws
    // foundation::ValueError when d is no object, start or end is missing or no ISO date-time,
    // or a present value has the wrong type.
    static TimeBlock from_dict(const Json& d, const ProjectList& projects);
    // The same without a project list: a stored project number is an error (ValueError).
    static TimeBlock from_dict(const Json& d);
};

// ---- Measuring blocks from their samples ---------------------------------------------------

// Samples of one list, by reference into the activity log that holds them.
using SampleRefs = std::vector<const Json*>;

// ---- Joining, bucketing and aggregation ---------------------------------------------------

// What the steps below ask about one window (program, title, document path). The project
// matcher's match, or a stand-in that tests give.
using WindowMatch = std::function<MatchResult(const std::string& app, const std::string& title,
                                              const std::string& file_path)>;

// What the user booked around a day. A block whose match ties more projects than it keeps
// keeps the ones the user works on first, in the order a question about it offers them: the
// day's bookings nearest to the block (its neighbours), then the recent ones, then the rest in
// the matcher's order.
struct TiePreference {
    struct Booked {
        LocalDateTime start;
        LocalDateTime end;
        std::string number;
    };
    std::vector<Booked> day;          // the day's saved entries of a project, by start
    std::vector<std::string> recent;  // projects of the days before, most hours first
};

// A day's samples (a JSON array in log order) as matched, grid-fitted blocks in time order.
// Samples of system processes are dropped (unless idle or private), paths their titles do not
// back up are hidden; runs of like samples become blocks, pauses over GAP_THRESHOLD_SECONDS
// away gaps; then merging, bucketing, merging again, short idle blocks dropped and midnight
// split. A block whose match tied more projects than it keeps keeps them by prefer, the day's
// blocks matched to a project counting among the day's bookings. Anything but an array counts
// as no samples. Throws foundation::ValueError for a kept sample without a readable timestamp,
// and passes on the matcher's errors; the samples are never changed.
std::vector<TimeBlock> aggregate_to_blocks(const Json& raw_entries, const WindowMatch& match,
                                           const TiePreference& prefer = {});
std::vector<TimeBlock> aggregate_to_blocks(const Json& raw_entries,
                                           project_data::ProjectMatcher& matcher,
                                           const TiePreference& prefer = {});

}  // namespace quillbrook_core::time_blocks
