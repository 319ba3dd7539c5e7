// What the gap finder's sources and its own tests share beyond the public headers: the helpers
// of minutes and intervals, the clues' names, the shortcut reader, the event-log reader, the
// usual-hours cache, the ready answers of a gap, and the day key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lapsefinder/clues.hpp"
#include "lapsefinder/constants.hpp"
#include "lapsefinder/power_events.hpp"

namespace lapsefinder {

// ---- Minutes of a day and intervals

// Whole minutes from the midnight that starts date to t, rounded toward minus infinity (30
// seconds before the day is -1); nothing is clipped.
int _m(const LocalDateTime& t, const Date& date);

// The pieces with every cut removed, cut after cut: a piece a cut splits leaves its part before
// the cut and then its part after it; a cut that only touches a piece misses it. Nothing is
// sorted, merged or deduplicated.
template <class T>
std::vector<std::pair<T, T>> _subtract(std::vector<std::pair<T, T>> pieces,
                                       const std::vector<std::pair<T, T>>& cuts) {
    for (const auto& [cs, ce] : cuts) {
        std::vector<std::pair<T, T>> out;
        out.reserve(pieces.size() + 1);
        for (const auto& piece : pieces) {
            const T& s = piece.first;
            const T& e = piece.second;
            if (ce <= s || cs >= e) {
                out.push_back(piece);
                continue;
            }
            if (s < cs) {
                out.emplace_back(s, cs);
            }
            if (ce < e) {
                out.emplace_back(ce, e);
            }
        }
        pieces = std::move(out);
    }
    return pieces;
}

// ---- Clues

// The document name as a clue shows it, or none when it is no clue's name: one " (n)" copy
// counter at its very end removed; empty names, names beginning with "~" and names of 24 or
// more hexadecimal digits alone give none.
std::optional<std::string> _clue_name(const std::string& name);

// ---- Shell links

// The target path of a shortcut from its bytes (only the first MAX_LINK_BYTES count), as
// lnk_target reads it from the file.
std::string _lnk_target_of(std::string_view data);

// The unsigned 32-bit little-endian integer at `at`; 0 when it would reach past the end.
std::uint32_t _u32(std::string_view data, std::size_t at);

// The zero-terminated string at `at` (none when at is 0 or past the end): UTF-16LE two-byte
// units when wide, else bytes of the active ANSI code page; what does not decode is U+FFFD. An
// unterminated string runs to the end of the data.
std::string _cstr(std::string_view data, std::size_t at, bool wide);

// ---- The event-log reader

// The System log query of the ten event kinds, oldest kind pair first, inside [start, end],
// both bounds in UTC to the second ("...T08:30:15.000Z").
std::string _query(const LocalDateTime& start, const LocalDateTime& end);

// The reader's absolute path: %SystemRoot%\System32\wevtutil.exe (C:\Windows without it).
std::string _wevtutil_path();

// Runs the reader at program with the query of the window (arguments "qe", "System", "/q:" and
// the query, "/f:xml"), at most timeout seconds, and gives its standard output as UTF-8 (bytes
// that are none as U+FFFD). Throws EventLogError when it exits with a failure and
// platform::launch::RunError when it cannot be started, runs out of time or writes too much.
std::string _run_reader(const std::string& program, const LocalDateTime& start,
                        const LocalDateTime& end, double timeout = READER_TIMEOUT);

// _run_reader with the Windows reader.
std::string _wevtutil(const LocalDateTime& start, const LocalDateTime& end);

// The finder's log: DATA_ROOT / "lapsefinder.log".
std::filesystem::path _log_path();

// ---- The usual hours

// The day's activity samples in ascending time order (for equal times the idle one first); a
// sample is idle only when its "type" is exactly "idle". A missing, unreadable or damaged log
// gives none; a sample without a readable "timestamp" is passed over. Never throws.
std::vector<Sample> _samples(const Date& date);

// The day's [first, last] active minute (hour * 60 + minute), none with fewer than 120 active
// samples or no log. Looked up in cache under the log's [size, mtime in ns] and stored there
// when computed; a missing log leaves the cache as it was.
std::optional<Hours> _day_span(const Date& date, Json& cache);

// The stored cache when it is of VERSION and in its form; a fresh {"version": VERSION}
// otherwise. Entries not in their form are left out, so the next save writes the cache whole
// again. Never throws.
Json _load_cache();

// Writes the cache on one line, replacing the file in one step; a failure is dropped.
void _save_cache(const Json& data);

// ---- Ready answers that fill a whole gap with one entry: the projects its recent files point
// to, most often named first, then the projects and categories of the day's entries nearest it.

// "Budget.v2.xlsx" to "Budget.v2": the part from the last dot on removed, unless only dots
// stand before it.
std::string _without_extension(const std::string& name);

// At most MAX_CHOICES - 1 fill records for the gap (s, e) of date, never two with the same key:
//   {"project_number", "note"}   a project of the clues (the note: its first clue's name without
//                                extension, at most 80 characters);
//   {"project_number", "phase"}  an active project of an entry within 60 minutes;
//   {"non_project_category"}     a configured category of such an entry.
std::vector<Json> _fills(const Date& date, int s, int e, const std::vector<RecentClue>& clues,
                         const std::vector<TimeEntry>& entries, const ProjectList& projects);

// ---- The day key

// [VERSION, the day's stop times (ISO texts, in list order), its working hours ([start, end]
// or null), the state of its activity log, the state of its entries file]; each state
// [size, modification time in ns] or null when the file cannot be examined. Never fails on
// the file system.
Json _day_key(const Date& date, const std::vector<LocalDateTime>& stops,
              const std::optional<Hours>& work);

}  // namespace lapsefinder
