// What the planner's sources and its own tests share and nobody else sees: the helpers of its
// steps, and small tools of the sources.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "docketry/times.hpp"
#include "foundation/json.hpp"
#include "tallywright/constants.hpp"
#include "tallywright/meetings.hpp"

namespace tallywright {

// ---- The lines that remind the user what they were doing in a stretch the planner asks about

// A short detail of one window (60 characters at most, possibly empty): for a real file path
// the folder's last two components (File Explorer) or the file's stem; otherwise the first two
// telling pieces of the title, without application, vendor and firm names, versions, e-mail
// addresses and guest tags.
std::string _detail(std::string_view app, std::string_view title, std::string_view path = "");

// Whether the window is a File Explorer window that shows no folder.
bool _shell(std::string_view app, std::string_view title, std::string_view path);

// At most limit lines, largest first, such as "Chrome: Budget review | Google Sheets (6 min)":
// the minutes of every window of the blocks' mixes, small windows pooled per application,
// system processes, the program's own windows and shell windows left out.
std::vector<std::string> _activity_lines(const std::vector<TimeBlock>& blocks,
                                         std::size_t limit = 3);

// ---- Draft notes

// Whether the text begins as a local drive path (a letter, a colon and a separator) or a network
// path (two backslashes).
bool _real_file(std::string_view path);

// Whether the application's windows give no draft note.
bool _no_note(std::string_view app);

// The draft note of a block: the stem of a real file its own application had open (80
// characters at most), nothing for a no-note application, else the first piece of its window
// detail, else its application's display name.
std::string _what(const TimeBlock& block);

// ---- Suggestions

// Whether a short stretch (non-empty, in time order) is the tail of a spell of work: not when
// real activity follows within STRETCH_GAP_SECONDS; yes when an entry ends within 60 s of its
// start; else whether its duration-weighted engagement is below TAIL_ENGAGEMENT. all_blocks are
// the day's blocks by start, idle and gaps included. date plays no part.
bool _is_tail(const std::vector<TimeBlock>& group, const std::vector<TimeBlock>& all_blocks,
              const std::vector<TimeEntry>& entries, const Date& date);

// The longest block of a non-empty list; the first of equals. std::invalid_argument for none.
const TimeBlock& _dominant(const std::vector<TimeBlock>& blocks);

// ---- Minutes of the planned day and the booked time next to a stretch

// Minutes from the midnight that starts date: hour * 60 + minute (seconds dropped), 1440 for any
// time on a later date. A time on an earlier date gives its own clock minute.
int _m(const LocalDateTime& dt, const Date& date);

// Booked time next to a stretch: a saved entry (empty suffix) or a draft of this pass
// (suffix " (drafted)"), with what it was booked to.
struct NeighborSpan {
    int start;
    int end;
    std::string label;  // may be empty
    std::string suffix;
    // ("p", project number) or ("c", overhead category); the value may be empty or none.
    std::pair<std::string, std::optional<std::string>> key;

    bool operator==(const NeighborSpan&) const = default;
};

// The booked span ending latest within NEIGHBOR_GAP minutes before s (inclusive), and the one
// starting earliest within NEIGHBOR_GAP minutes after e; saved entries are looked at before
// drafts, and the first of equals wins. A draft whose times cannot be read is left out.
std::pair<std::optional<NeighborSpan>, std::optional<NeighborSpan>> _neighbor_spans(
    int s, int e, const std::vector<TimeEntry>& entries, const std::vector<Json>& drafts,
    const Date& date);

// "Just before: ..." and "Just after: ..." for the neighbours that have a label; 0 to 2 lines.
std::vector<std::string> _neighbors(int s, int e, const std::vector<TimeEntry>& entries,
                                    const std::vector<Json>& drafts, const Date& date);

// ---- Entry rows and span overlaps

// What an entry row is booked to; every member is optional.
struct RowFields {
    std::optional<std::string> project{};
    std::optional<std::string> category{};
    std::optional<std::string> phase{};
    std::string note{};
};

// The row for minutes start to end: "start", "end", "project_number", "non_project_category",
// "phase", "note", and "activity" last when the activities unit remembers one for the project,
// phase and category. Not checked here; the review inbox checks it when it is posted. The
// activities unit's failures pass through.
Json _entry(int start, int end, const RowFields& fields = {});

// Whether span overlaps any of spans (touching does not count).
bool _overlaps_any(const docketry::Span& span, const std::vector<docketry::Span>& spans);

// ---- Meetings

// The busy events that start on date and last at most MEETING_MAX_HOURS, in the given order;
// nothing is clipped, sorted or merged.
std::vector<CalendarEvent> _meetings(const DayEvents& events, const Date& date);

// Teaches the learned answers how the day's saved entries and settled blocks accounted for each
// meeting: the project or category of the entries covering at least half of it, else not work
// when settled blocks and no uncovered ones lie inside it, else nothing (which removes an
// answer an earlier run stored for that subject and day). Failures pass through.
void _learn_meetings(const Date& date, const ProjectList& projects, const DayEvents& events);

// ---- The day key

// [PLAN_VERSION, state of the day's activity log, state of its entries file], each state
// [size, modification time in nanoseconds] or null when the file cannot be examined. Never
// throws.
Json _day_key(const Date& date);

}  // namespace tallywright

namespace tallywright::detail {

// Whether the text is neither none nor empty.
inline bool filled(const std::optional<std::string>& text) {
    return text && !text->empty();
}

// Adds amount to the key's total in a table that keeps its keys in the order first met.
template <class Key, class Value>
void add_to(std::vector<std::pair<Key, Value>>& table, const Key& key, Value amount) {
    for (auto& [known, total] : table) {
        if (known == key) {
            total += amount;
            return;
        }
    }
    table.emplace_back(key, amount);
}

// The table's keys by falling total; equal totals keep the order first met.
template <class Key, class Value>
std::vector<Key> keys_by_total(std::vector<std::pair<Key, Value>> table) {
    std::stable_sort(table.begin(), table.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<Key> keys;
    for (auto& item : table) {
        keys.push_back(std::move(item.first));
    }
    return keys;
}

// "t-" and the four digits HHMM of a minute of the day: the id of a planner item starting there.
std::string item_id(int minute);

}  // namespace tallywright::detail
