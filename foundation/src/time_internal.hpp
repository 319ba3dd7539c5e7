// Shared by the time module's sources only: calendar arithmetic over any year, exact microsecond
// totals, and the error sentences more than one source raises.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/time.hpp"

namespace foundation::time_detail {

// GCC's 128-bit integer: a timedelta spans 8.64e22 microseconds, beyond int64.
__extension__ using i128 = __int128;

inline constexpr std::int64_t US_PER_SECOND = 1'000'000;
inline constexpr std::int64_t SECONDS_PER_DAY = 86'400;
inline constexpr std::int64_t US_PER_DAY = 86'400'000'000;
// The ordinal of 9999-12-31.
inline constexpr std::int64_t MAX_ORDINAL = 3'652'059;

// Python's floor division for 128-bit values (b != 0).
i128 floor_div128(i128 a, i128 b);

// Proleptic Gregorian arithmetic with floor division, so years <= 0 work too.
std::int64_t days_before_year(std::int64_t year);
std::int64_t ymd_to_ordinal(std::int64_t year, int month, int day);
// Any ordinal, including ones outside 1..MAX_ORDINAL.
void ordinal_to_ymd(std::int64_t ordinal, std::int64_t& year, int& month, int& day);
// The ordinal of the Monday that starts ISO week 1 of the year.
std::int64_t iso_week1_monday(std::int64_t year);
// Whether the ISO year has a week 53.
bool has_iso_week_53(std::int64_t year);

// The exact number of microseconds of a duration and back. The way back raises Python's
// OverflowError sentences ("days=1000000000; must have magnitude <= 999999999").
i128 total_microseconds(const Duration& d);
Duration duration_from_microseconds(i128 us);

// a / b correctly rounded to a double, as Python's int true division (b != 0): at once while
// both are below 2**53 in magnitude, else by exact division.
double ratio_to_double(i128 a, i128 b);
// The same by exact division whatever the sizes, which the quick road must agree with.
double exact_ratio_to_double(i128 a, i128 b);

// Python's repr(timedelta): "datetime.timedelta(days=-1, seconds=3600)".
std::string duration_repr(const Duration& d);

// Validation as Python's date(), time() and datetime() constructors; throw ValueError.
void check_date_fields(std::int64_t year, int month, int day);
void check_time_fields(int hour, int minute, int second, int microsecond);

// ValueError "Invalid isoformat string: '...'".
[[noreturn]] void throw_invalid_isoformat(std::string_view text);

// Microseconds since 0001-01-01T00:00:00 and back (the latter checks the range and throws
// std::overflow_error "date value out of range").
std::int64_t to_microseconds(const LocalDateTime& t);
LocalDateTime from_microseconds(i128 us);

// A change of the local zone's offset: from the instant `at` (seconds since 1970) on, `offset`
// seconds east of UTC.
struct ZoneChange {
    std::int64_t at = 0;
    std::int64_t offset = 0;
};
// What the zone file the C library reads for TZ (TZDIR, the system's zone) tells of the offset:
// its changes in order, the offset before the first, and whether the one after the last stays.
// Not usable when there is no such file, it is not TZif of version 2 or later, or it counts leap
// seconds.
struct ZoneFile {
    bool usable = false;
    std::vector<ZoneChange> changes;
    std::int64_t offset_before = 0;
    bool steady_after = false;
};
ZoneFile read_zone_file();

// The instant (seconds since 1970) of a local wall time and the offset at an instant, asked of
// the C library alone whatever is already known of the zone: what the quick road must agree with.
std::int64_t instant_from_library(const LocalDateTime& local);
std::int64_t offset_from_library(std::int64_t epoch_seconds);
// How many times the C library has been asked about the local zone in this process.
std::uint64_t zone_library_reads();

}  // namespace foundation::time_detail
