// How far each day is done: which of the day's recorded blocks are covered by an entry, settled
// without one or still open, the hours tracked and entered, the backlog of recent days, the
// day's waiting inbox items, whether a day is ready, and per outside target which days were
// sent and whether their entries changed since (one sent file per target in the state folder's
// "sent" folder).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "foundation/numbers.hpp"
#include "foundation/time.hpp"
#include "quillbrook_core/project_data/project.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "quillbrook_core/time_blocks/blocks.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"

namespace quillbrook_core::day_status {

using foundation::Date;
using foundation::Json;
using foundation::LocalDateTime;
using project_data::Project;
using project_data::ProjectList;
using screenshot_memory::BlockStateRecord;
using time_blocks::TimeBlock;

// ---- Settled time and hours -------------------------------------------------------------------

// The reason of a "resolved" block-state record that settles its span without an entry.
inline constexpr const char* SETTLED_REASON = "no_time_entry_needed";
// Seconds of work one active sample of the activity log stands for.
inline constexpr int SAMPLE_SECONDS = 30;

// The day's settling records, in stored order: state "suppressed" (any reason), or state
// "resolved" with reason SETTLED_REASON exactly.
std::vector<BlockStateRecord> settled_records(const Date& date);
// The spans (block_start, block_end) of the day's settling records.
std::set<std::pair<LocalDateTime, LocalDateTime>> settled_keys(const Date& date);
// Whether the records cover at least COVERS of the span (a span of no length never is).
bool is_settled(const std::vector<BlockStateRecord>& records, const LocalDateTime& start,
                const LocalDateTime& end);

// The sum of each block's length in minutes, each rounded half to even on its own.
template <class Blocks>
std::int64_t block_minutes(const Blocks& blocks) {
    std::int64_t minutes = 0;
    for (const auto& block : blocks) {
        const double seconds = (block.end - block.start).total_seconds();
        minutes += static_cast<std::int64_t>(foundation::round_half_even(seconds / 60.0));
    }
    return minutes;
}

// Active samples of the day's activity log times SAMPLE_SECONDS, in hours, not rounded; 0.0
// for a missing or unreadable log. An active sample the user was away for
// (time_blocks::away_samples) is not counted.
double hours_tracked(const Date& date);
// The hours of the day's live entries, not rounded.
double hours_entered(const Date& date, const ProjectList& projects = {});

// ---- Day classification -----------------------------------------------------------------------

// The shortest stretch of a block, in minutes, that no entry overlaps and that needs an entry of
// its own although an entry overlaps the rest of the block: the planner's shortest draft.
inline constexpr int REMAINDER_MINUTES = 12;

// The day's real blocks (neither gaps nor idle), each in exactly one list, in the day's order; a
// block that an entry covers only in part may be split into pieces of it (see classify_blocks).
struct BlockClasses {
    std::vector<TimeBlock> covered;    // a live entry overlaps the block
    std::vector<TimeBlock> settled;    // no entry needed: before the fresh start, private,
                                       // settled by block-state records, or a removed entry
    std::vector<TimeBlock> uncovered;  // still needs an entry
};

// The pieces of [start, end) that no entry overlaps (touching is no overlap), in time order.
std::vector<std::pair<LocalDateTime, LocalDateTime>> free_parts(
    const LocalDateTime& start, const LocalDateTime& end,
    const std::vector<time_blocks::TimeEntry>& entries);

// The day's blocks (load_blocks_for_date with the projects) that are neither gaps nor idle, in
// order. Throws what loading the blocks throws.
std::vector<TimeBlock> real_blocks(const Date& date, const ProjectList& projects);

// Sorts the day's real blocks: covered when a live entry overlaps the block (however briefly;
// touching is no overlap); else settled when the day lies before the fresh start, the block is
// private, the settling records cover at least COVERS of it, or a removed entry overlaps it;
// else uncovered. A covered block with stretches of REMAINDER_MINUTES or more that no live entry
// overlaps is split: each such stretch is sorted as a block of its own (settled or uncovered),
// and the pieces between them are covered; shorter stretches stay covered. The entries are read
// strictly: when the day's entries file exists but cannot be read or parsed this throws
// time_blocks::EntriesUnreadable rather than taking the day as having no entries (which would call
// every block uncovered). Throws what loading the blocks throws.
BlockClasses classify_blocks(const Date& date, const ProjectList& projects);

// Whether nothing of the day is uncovered (a day without real blocks is complete). Throws as
// classify_blocks.
bool day_complete(const Date& date, const ProjectList& projects);

// ---- The review inbox ---------------------------------------------------------------------

// STATE_ROOT joined with "review".
std::filesystem::path REVIEW_DIR();

// The day's waiting inbox items (heads-up items never count); 0 for a missing, unreadable or
// malformed review document.
int inbox_waiting(const Date& date);

// Whether the day is complete and nothing waits in its inbox (read only for a complete day). A
// day whose entries file cannot be read is not ready. Throws what loading the blocks throws.
bool day_ready(const Date& date, const ProjectList& projects);

// ---- Backlog ----------------------------------------------------------------------------------

// The days the backlog looks back over unless told otherwise.
inline constexpr int BACKLOG_DAYS = 35;

// One row per reported day of the days_back days before today (today never), oldest first:
// {"date", "weekday", "status", "hours_tracked", "hours_entered", "hours_settled",
// "hours_uncovered", "uncovered_blocks"}, the hours rounded to 2 decimals half to even. Days
// before the fresh start, days without active samples, and days under an hour of activity with
// nothing uncovered are left out. The status is "needs entries", "ok", "all personal" or "no
// blocks". Without projects the live project list is loaded once; without today, the current
// date. Any failure of one day ends the call: time_blocks::EntriesUnreadable for a day whose
// entries cannot be read, or what loading the blocks throws.
std::vector<Json> backlog(int days_back = BACKLOG_DAYS,
                          const std::optional<ProjectList>& projects = std::nullopt,
                          const std::optional<Date>& today = std::nullopt);

// ---- Send status ------------------------------------------------------------------------------

// STATE_ROOT joined with "sent".
std::filesystem::path SENT_DIR();
// The row keys a day's fingerprint is taken over, in this order.
inline constexpr std::array<std::string_view, 6> FINGERPRINT_FIELDS = {
    "start", "end", "project_number", "phase", "overhead", "note"};
inline constexpr const char* TARGET_REFUSED =
    "A target is 1-40 lowercase letters, digits, or dashes.";
// The sent file's lock, "<target>.lock" beside it, held by every mark.
inline constexpr double SENT_LOCK_WAIT_SECONDS = 10.0;
inline constexpr double SENT_LOCK_POLL_SECONDS = 0.05;
inline constexpr double SENT_LOCK_STALE_SECONDS = 60.0;

// A target's sent file exists but cannot be used, so no day was marked (the file is kept as it
// is). An I/O error; what() is a sentence for the user.
class SentFileUnreadable : public foundation::files::FileError {
  public:
    SentFileUnreadable(const std::filesystem::path& path, const std::string& why);
};

// Another writer kept the target's lock for the whole wait; nothing was marked.
class SentFileBusy : public foundation::files::FileError {
  public:
    explicit SentFileBusy(std::filesystem::path lock_path);
};

// The rows of the day's entries file that count, in file order: maps not marked deleted, of
// the current actor (when one is set) and not of a private project. The file is read as the
// strict entries reader reads it: a missing file gives no rows, one that cannot be read or
// parsed throws time_blocks::EntriesUnreadable.
std::vector<Json> day_rows(const Date& date);

// 16 lower-case hex digits of the SHA-256 of the rows' canonical lines, sorted and joined by
// line feeds. Without rows, the day's counted rows (day_rows, which may throw).
std::string day_fingerprint(const Date& date, const std::optional<std::vector<Json>>& rows = {});

// Records that the day was sent to the target now, with the fingerprint of the rows (the day's
// counted rows when none are given), under the target's lock; returns the fingerprint. Throws
// ValueError for an invalid target, SentFileUnreadable when the sent file exists but cannot be
// used, time_blocks::EntriesUnreadable when the day's entries cannot be read, SentFileBusy, and
// FileError when the file cannot be written; the sent file is then as it was.
std::string mark_sent(const Date& date, const std::string& target,
                      const std::optional<std::vector<Json>>& rows = {});
// The day's record in the target's document, or none.
std::optional<Json> sent_record(const Date& date, const std::string& target);
// Whether the day counts as sent and the record's fingerprint differs from the rows' (the
// day's counted rows when none are given).
bool changed_since_sent(const Date& date, const std::string& target,
                        const std::optional<std::vector<Json>>& rows = {});

// The window send_status looks back over unless told otherwise.
inline constexpr int SEND_STATUS_DAYS = 35;

// For each of the days_back days before today (today never), oldest first, that has counted
// rows or counts as sent to the target: {"date", "ready", "entries", "sent", "changed",
// "action"}, the action "wait" (not ready), "send" (never sent), "resend" (changed since) or
// "none". A day whose entries file cannot be read is reported as not ready ("wait", no rows,
// not changed), whether or not it was sent. Without projects the live project list is loaded
// once; without today, the current date. An invalid target is one nothing was sent to. Throws
// what loading a day's blocks throws.
std::vector<Json> send_status(const std::string& target, int days_back = SEND_STATUS_DAYS,
                              const std::optional<ProjectList>& projects = std::nullopt,
                              const std::optional<Date>& today = std::nullopt);

}  // namespace quillbrook_core::day_status
