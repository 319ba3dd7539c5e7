// What only the unit's own sources and tests use: file names of days, the replay's steps, the
// grid's roundings, the steps that build blocks from samples, and the block cache's rules and
// keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/json.hpp"
#include "quillbrook_core/project_data/matcher.hpp"
#include "quillbrook_core/time_blocks/block_cache.hpp"
#include "quillbrook_core/time_blocks/blocks.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"
#include "quillbrook_core/time_blocks/evidence.hpp"
#include "quillbrook_core/time_blocks/grid.hpp"

namespace quillbrook_core::time_blocks {

// The day a file name stands for when it is exactly prefix + "YYYY-MM-DD.json" of a real date.
std::optional<Date> _day_of_file(std::string_view name, std::string_view prefix);
// The days with an entries file named exactly "entries_YYYY-MM-DD.json" in LOG_DIR, in date
// order. Never throws; a folder that cannot be listed gives no days.
std::vector<Date> _saved_entry_days();
// The day's stored rows as the file holds them; nullopt when the file cannot be read or is not
// JSON. Content that is no list gives no rows. Never throws.
std::optional<Json> _saved_rows(const Date& date);
// A row's start and end as local date-times, or nullopt when either cannot be read.
std::optional<std::pair<LocalDateTime, LocalDateTime>> _row_span(const Json& row);

// The project a stored row names: none without a truthy project_number; else the first of
// projects whose number is that text exactly (a copy of it); else a placeholder named by the
// row's project_name (non-empty, else "Legacy Project <number>") with the row's project_status
// (when stored, else "Inactive").
std::optional<Project> _resolve_project_reference(const Json& data, const ProjectList& projects);

// The current actor id: case-folded text, empty until set_entry_actor sets one.
std::string _entry_actor_id();

// The boundary at or before dt on its date (seconds and microseconds ignored).
LocalDateTime _floor_to_grid(const LocalDateTime& dt);
// The nearest boundary (an exact half to the even slot), kept within dt's date and at most the
// start of the day's last slot.
LocalDateTime _snap_to_grid(const LocalDateTime& dt);

// The same as _ceil_to_grid.
LocalDateTime _ceil_to_grid_boundary(const LocalDateTime& dt);

// The seconds the sample at index stands for within entries: up to the next sample's
// timestamp (at least 1.0, no upper cap), POLL_INTERVAL_SECONDS for the last sample and for
// a sample whose timestamp, or whose successor's, cannot be read. Throws std::out_of_range
// for an index outside the list.
double _entry_span_seconds(const SampleRefs& entries, std::size_t index);
double _entry_span_seconds(const Json& entries, std::size_t index);

// The samples' spans summed per activity key, in order of first appearance. Throws
// foundation::ValueError for a sample that is no object.
ActivityWeights _activity_weights_from_entries(const SampleRefs& entries);
ActivityWeights _activity_weights_from_entries(const Json& entries);

// A copy of the block's weights, or for a block without any (or with an empty map) the one
// activity (app, title, "") worth its duration, never less than 0.0.
ActivityWeights _block_activity_weights(const TimeBlock& block);

// The top activities, at most limit, largest first (ties in map order), each with its seconds
// and its share of all the weights' seconds, both to one decimal (half to even on the exact
// value). Negative seconds count as 0; zero and negative entries are left out.
Json _activity_mix_from_weights(const ActivityWeights& weights,
                                std::size_t limit = ACTIVITY_MIX_LIMIT);

// The key with the most seconds; among equals the longest title (in code points), then the
// first in map order. Three empty texts for an empty map.
ActivityKey _dominant_activity(const ActivityWeights& weights);

// The share of the samples' time with keyboard or mouse use, 0 to 100 (half to even), or none
// for no samples. Throws foundation::ValueError for a sample that is no object, or an active
// sample whose idle_seconds is set but no number.
std::optional<int> _estimate_block_engagement_percent(const SampleRefs& entries);
std::optional<int> _estimate_block_engagement_percent(const Json& entries);

// The first document file name in a title (a run of letters, digits, underscores, hyphens and
// white space, a dot and one of rvt, dwg, pdf, skp, xls, xlsx, doc, docx, ppt, pptx, in any
// case), lower-cased; none when the title names no such document.
std::optional<std::string> _extract_filename(std::string_view title);

// Whether two blocks show the same piece of work: both away gaps, both idle (neither a gap),
// or both active with the same program (ignoring case), project number, overhead and phase
// and titles that are equal once normalised or name the same document.
bool _same_work_context(const TimeBlock& a, const TimeBlock& b);

// One pass over blocks in time order: each block of the same work context that starts at most
// one grid slot after the block built so far ends is folded into it (end, engagement, weights,
// mix, program and title updated in place). Returns the blocks that remain, in order.
std::vector<TimeBlock> _merge_consecutive_same_app(std::vector<TimeBlock> blocks);

// Spreads the blocks' activity seconds over grid slots and makes one block per slot and kind
// (away gap, idle, active): a slot with at least ACTIVE_BUCKET_THRESHOLD_SECONDS of activity
// shows one active block, matched anew on its dominant activity, and hides its idle and away
// time; a slot with less shows only its idle or away time. Ordered by slot, then gap, idle,
// active. The input blocks are not changed.
std::vector<TimeBlock> _bucket_blocks_to_grid(const std::vector<TimeBlock>& blocks,
                                              const WindowMatch& match);
std::vector<TimeBlock> _bucket_blocks_to_grid(const std::vector<TimeBlock>& blocks,
                                              project_data::ProjectMatcher& matcher);

// True when a title change inside a run means another document: both titles name a document
// (taken from the titles as given) and the names differ, while the normalised titles differ.
bool _title_changed_significantly(std::string_view a, std::string_view b);

// The block of one run of samples (non-empty): from the first timestamp to the last plus
// POLL_INTERVAL_SECONDS, with its weights, mix and engagement, and matched unless idle or
// without a program. Throws foundation::ValueError for a timestamp that cannot be read.
TimeBlock _make_block(const SampleRefs& entries, const WindowMatch& match);

// Each block that runs past the first midnight after its start becomes two pieces, cut there,
// with the same fields and no weights; every other block stays as it is.
std::vector<TimeBlock> _split_at_midnight(std::vector<TimeBlock> blocks);

// Each block with a whole tie (_tied) keeps, of its tied projects, first those of the day's
// bookings (prefer's entries and the blocks matched to a project) nearest to it, then those of
// prefer's recent projects in their order, then its candidates in the matcher's order, at most
// BLOCK_CANDIDATES_LIMIT. Other blocks stay as they are.
void _keep_preferred_candidates(std::vector<TimeBlock>& blocks, const TiePreference& prefer);

// The sample itself, or a copy with file_path "" when that is a local path its title does not
// name. Never changes the argument, never throws.
Json _trusted_path_entry(const Json& sample);

// Whether a stored row is a live entry of the current actor: not a deletion marker, and not
// another person's (a case-folded person_id that is set and differs from a set actor).
bool _replayable_row(const Json& row);

// The day's cache: LOG_DIR / "blocks_YYYY-MM-DD.json".
std::filesystem::path _blocks_cache_path(const Date& date);

// LOG_DIR / "block_cache_rules.json": {"rules": n}, the BLOCK_RULES the day caches of the
// folder were last brought to.
std::filesystem::path _block_rules_path();

// Brings the day caches of LOG_DIR to BLOCK_RULES, once per data folder (called at start-up):
// unless the rules file notes BLOCK_RULES or later, every cache file that could be current is
// made not current by setting its "raw_key" to null, and the rules file is written. A null key
// matches only a day whose log cannot be examined, and such a day serves the same blocks as
// before. Nothing is written while the folder holds no day cache, and nothing at all when the
// rules file exists but cannot be read. A cache that cannot be read or written is left as it
// is. Never throws.
void _retire_older_caches();

// The user's bookings around the day: its saved entries of a project, and the projects of the
// RECENT_BOOKING_DAYS days before (booked_before). Never throws.
TiePreference _tie_preference(const Date& date);
// The text that names a preference in a cache file, equal for equal preferences.
std::string _tie_key(const TiePreference& prefer);

// The day's activity log's freshness, or none when the file cannot be examined.
std::optional<LogFreshness> _raw_log_freshness(const Date& date);

// The learned matches' generation (0 when the store cannot be had) plus
// LEARNED_ANSWERS_GENERATION_WEIGHT times the learned answers' (left out when that store cannot
// be had, or the product does not fit). May load, reload or rebuild either store.
std::int64_t _learned_generation();

}  // namespace quillbrook_core::time_blocks
