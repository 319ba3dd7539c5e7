// The per-day screenshot records and their pruning, and the per-day block states.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "foundation/time.hpp"

namespace quillbrook_core::screenshot_memory {

using foundation::Date;
using foundation::Json;
using foundation::LocalDateTime;

// ---- Screenshot records store --------------------------------------------------------------

struct ScreenshotRecord {
    std::string screenshot_id;
    LocalDateTime timestamp;
    std::string app;
    std::string title;
    std::string image_path;  // relative to the day folder
    std::string capture_type;
    std::string hash;
    bool kept_after_prune = true;

    // The stored row: keys in field order.
    Json to_dict() const;
    // Reads a stored row. Throws foundation::ValueError when the row is no object, or when
    // "timestamp" is missing or not a zone-less ISO 8601 date-time; nothing else fails a row.
    // A text member that is null or of another kind reads as its default; "kept_after_prune"
    // of another kind reads as its truth value (0 and "" are false), null as the default.
    // Such a row is written back in the record's own kinds.
    static ScreenshotRecord from_dict(const Json& data);
    // SCREENSHOT_ROOT / date / image_path.
    std::filesystem::path absolute_image_path(const Date& date) const;

    bool operator==(const ScreenshotRecord&) const = default;
};

// The day's records in file order (a fresh copy); empty when none or unreadable.
std::vector<ScreenshotRecord> load_screenshot_records(const Date& date);
// Replaces the day file; a refused or failed write is not reported. Throws FileError when the
// day folder cannot be created.
void save_screenshot_records(const Date& date, const std::vector<ScreenshotRecord>& records);
// A change to a day's screenshot records that was not stored; what() says why, as a sentence.
class ScreenshotRecordsNotSaved : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One read-modify-write of the day's records under the day's lock, shared with deletion and
// pruning in this process: change gets the records as loaded and returns whether to save.
// Throws ScreenshotRecordsNotSaved when the day's file cannot be read (change is not called and
// the file is left as it is) or a wanted change could not be written.
void update_screenshot_records(const Date& date,
                               const std::function<bool(std::vector<ScreenshotRecord>&)>& change);
// The dates that have a screenshot folder, ascending. Throws std::filesystem::filesystem_error
// when SCREENSHOT_ROOT cannot be listed.
std::vector<Date> list_screenshot_dates();
// Kept records of the day with start <= timestamp < end, ascending by timestamp.
std::vector<ScreenshotRecord> screenshots_for_timerange(const Date& date,
                                                        const LocalDateTime& start,
                                                        const LocalDateTime& end);
// Removes the records in the span and their image files; how many were removed.
int delete_screenshots_for_timerange(const Date& date, const LocalDateTime& start,
                                     const LocalDateTime& end);
// Removes every record with the identifier and its image file; whether any was removed.
bool delete_screenshot_by_id(const Date& date, const std::string& screenshot_id);

// ---- Screenshot pruning --------------------------------------------------------------------

inline constexpr int DEFAULT_REFRESH_THRESHOLD = 2;

using TimeRange = std::pair<LocalDateTime, LocalDateTime>;

// Marks near-duplicate screenshots in each span as not kept; true when any flag changed (the
// day is then saved).
bool prune_screenshots_for_timeranges(const Date& date, const std::vector<TimeRange>& timeranges,
                                      int refresh_threshold = DEFAULT_REFRESH_THRESHOLD);

// ---- Block state store ---------------------------------------------------------------------

// The least share of a block one record must cover to speak for it.
inline constexpr double COVERS = 0.8;

struct BlockStateRecord {
    LocalDateTime block_start;
    LocalDateTime block_end;
    Json state;   // text as written by the system; any stored value is carried unchanged
    Json reason;  // likewise
    LocalDateTime updated_at;

    // The five members in field order.
    Json to_dict() const;
    // Throws foundation::ValueError for a missing or unparsable time; a missing "state" or
    // "reason" reads as empty text.
    static BlockStateRecord from_dict(const Json& data);

    bool operator==(const BlockStateRecord&) const = default;
};

// A change to a day's block states that could not be stored; what() is a sentence for the user.
class BlockStateError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One read-change-write of the day's records under the day's lock: change gets the records as
// stored and returns whether to save them. Throws BlockStateError when the day file cannot be
// read (change is not called), the lock stays taken for the whole wait or the write fails;
// FileError when the day folder cannot be created; change's own failures pass through and
// nothing is saved.
void update_block_state(const Date& date,
                        const std::function<bool(std::vector<BlockStateRecord>&)>& change);

// The timings of the day's lock, "block_state_D.lock" beside the day file, which every write of
// the day's records holds (the planner, the review decisions and the tool server write them from
// different processes).
inline constexpr double BLOCK_STATE_LOCK_WAIT_SECONDS = 10.0;
inline constexpr double BLOCK_STATE_LOCK_POLL_SECONDS = 0.05;
inline constexpr double BLOCK_STATE_LOCK_STALE_SECONDS = 60.0;
// The day's records (a fresh copy); empty when none or unreadable.
std::vector<BlockStateRecord> load_block_state(const Date& date);
// Replaces the day file under the day's lock; a refused or failed write is not reported. Throws
// FileError when the day folder cannot be created, BlockStateError when another program kept
// the lock for the whole wait.
void save_block_state(const Date& date, const std::vector<BlockStateRecord>& records);
// The share of the block, 0 to 1, covered by the union of the records' spans.
double covered_share(const std::vector<BlockStateRecord>& records, const LocalDateTime& block_start,
                     const LocalDateTime& block_end);
// The record with exactly the block's span, else the one covering the largest share if it is
// at least COVERS.
std::optional<BlockStateRecord> _record_for(const std::vector<BlockStateRecord>& records,
                                            const LocalDateTime& block_start,
                                            const LocalDateTime& block_end);
std::optional<BlockStateRecord> get_block_state_record(const Date& date,
                                                       const LocalDateTime& block_start,
                                                       const LocalDateTime& block_end);
bool is_block_suppressed(const Date& date, const LocalDateTime& block_start,
                         const LocalDateTime& block_end);
// Updates the record with exactly this span, else appends one, and saves the day: one
// read-modify-write under the day's lock, so that no writer in another process loses this one's
// record or has its own lost. Throws BlockStateError when the day file cannot be read, the lock
// stays taken for the whole wait or the write fails, so the decision is never lost silently;
// FileError when the day folder cannot be created.
void upsert_block_state(const Date& date, const LocalDateTime& block_start,
                        const LocalDateTime& block_end, const std::string& state,
                        const std::string& reason);

// The blocks (anything with start and end date-times) whose record is absent or not
// "suppressed", in the order given.
template <class Block>
std::vector<Block> without_suppressed(const Date& date, const std::vector<Block>& blocks) {
    const std::vector<BlockStateRecord> records = load_block_state(date);
    std::vector<Block> kept;
    for (const Block& block : blocks) {
        const std::optional<BlockStateRecord> record = _record_for(records, block.start, block.end);
        if (!record || record->state != "suppressed") {
            kept.push_back(block);
        }
    }
    return kept;
}

}  // namespace quillbrook_core::screenshot_memory
