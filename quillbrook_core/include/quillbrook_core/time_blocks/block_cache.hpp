// The per-day block cache: "blocks_YYYY-MM-DD.json" in LOG_DIR, the one way the rest of the
// system gets a day's blocks. A day's blocks are rebuilt from its activity log only when
// something they were built from changed: the cache format, the slot length, the learned
// stores' generations, the log's size and modification time, the standing of a tied candidate
// a block keeps (no longer an active project of the list), or, where a block's tie was longer
// than what it keeps, the user's bookings that chose its candidates.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/time.hpp"
#include "quillbrook_core/project_data/project.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/time_blocks/blocks.hpp"

namespace quillbrook_core::time_blocks {

using foundation::Date;

// The version written into every cache file and required of a current one.
inline constexpr int BLOCK_CACHE_VERSION = 22;
// How the blocks are built, beyond what a cache file records of it: cache files written under
// older rules are retired once per data folder, and every day the planner has planned is
// planned again (its PLAN_VERSION rises with these rules). 1: active samples the user was away
// for count as idle (away_samples). 2: an ambiguous block keeps its tied candidates. 3: only
// the first BLOCK_CANDIDATES_LIMIT of them, and what the clock skips at the change to summer
// time is no pause and lies in no block. 4: of a longer tie, those the user booked first
// (TiePreference), the cache naming the bookings it chose them by.
inline constexpr int BLOCK_RULES = 4;
// The learned answers' generation counts this many times the learned matches' in the learned
// generation.
inline constexpr std::int64_t LEARNED_ANSWERS_GENERATION_WEIGHT = 1'000'000;

// The activity log's size in bytes and modification time in nanoseconds since 1970.
using LogFreshness = std::pair<std::int64_t, std::int64_t>;

// What a day's blocks were built from; written into the cache file beside them.
struct BlockCacheKey {
    int grid = GRID_MINUTES;                // slot length in minutes
    std::int64_t learned_gen = 0;           // the learned generation
    std::optional<LogFreshness> raw_key{};  // none when the log could not be examined
    // The bookings that chose the candidates of the blocks whose tie was longer than what they
    // keep (_tie_key of the TiePreference); none when no block's was.
    std::optional<std::string> tie_key{};

    bool operator==(const BlockCacheKey&) const = default;
};

// The day's blocks in time order, possibly none. From the cache file while it is current
// (blocks without activity weights); otherwise rebuilt from the activity log with a matcher
// over projects and written to the cache (blocks with their weights), a longer tie's candidates
// chosen by the user's bookings around the day. A cache whose blocks keep a candidate that is
// not an active project of projects (when it is not empty) is not current, nor is one that
// names other bookings than the day's now. When the log is missing, unreadable or empty, or
// yields no blocks, whatever blocks the cache file holds are returned even though they are not
// current, and nothing is written. A cache file that cannot be read is never trusted: it is
// rebuilt over when the day has samples. Where something other than a file (a folder) stands in
// the cache's place, the rebuilt blocks are returned unkept.
//
// The key is taken before the log is read, so a sample recorded while the blocks are being
// built leaves the cache stale rather than current without it.
//
// Throws what building the matcher, aggregating or writing the cache throws.
std::vector<TimeBlock> load_blocks_for_date(const Date& date, const ProjectList& projects);

// Writes the day's cache file whole (through the atomic replace) from the blocks and the key
// they were built under: "version", "grid", "learned_gen", "raw_key", "tie_key" (only when the
// key has one), "blocks", indented by two, non-ASCII escaped. Creates LOG_DIR when missing.
// Throws foundation::files::FileError.
void save_blocks_cache(const Date& date, const std::vector<TimeBlock>& blocks,
                       const BlockCacheKey& key);

// The key of the day as things stand now.
BlockCacheKey _block_cache_key(const Date& date);

}  // namespace quillbrook_core::time_blocks
