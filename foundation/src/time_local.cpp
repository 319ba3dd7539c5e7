// Local time and UTC through the C library, as CPython's datetime does it: fromtimestamp through
// localtime_r, the naive timestamp() by solving local(u) == t for u with localtime_r (CPython's
// local_to_seconds, fold 0), astimezone through the tm_gmtoff of the instant found.
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/clock.hpp"
#include "foundation/errors.hpp"
#include "foundation/numbers.hpp"
#include "foundation/time.hpp"
#include "time_internal.hpp"

namespace foundation {

namespace {

using time_detail::SECONDS_PER_DAY;

// Seconds from 0001-01-01 to 1970-01-01.
constexpr std::int64_t EPOCH_SECONDS = 719'163LL * SECONDS_PER_DAY;
// The widest span a DST change or zone change can shift a wall time by.
constexpr std::int64_t MAX_FOLD_SECONDS = SECONDS_PER_DAY;

// CPython's _PyTime_DoubleToDenominator: whole seconds and microseconds, rounded half to even.
void split_timestamp(double t, std::int64_t& seconds, int& microseconds) {
    if (std::isnan(t)) {
        throw ValueError("Invalid value NaN (not a number)");
    }
    double whole = 0;
    double fraction = std::modf(t, &whole);
    fraction = round_half_even(fraction * 1e6);
    if (fraction >= 1e6) {
        fraction -= 1e6;
        whole += 1.0;
    } else if (fraction < 0) {
        fraction += 1e6;
        whole -= 1.0;
    }
    // 2**63 as a double; the range of time_t.
    if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0)) {
        throw std::overflow_error("timestamp out of range for platform time_t");
    }
    seconds = static_cast<std::int64_t>(whole);
    microseconds = static_cast<int>(fraction);
}

// ---- The zone in force ---------------------------------------------------------------------
//
// localtime_r keeps the zone tzset last set up: we call tzset again whenever TZ is not what it
// was, so that every conversion follows the TZ in force. Between two neighbouring changes that
// the zone file lists the offset cannot change, so the stretches around the last instants
// found, with their offsets, answer most conversions with no call into the C library.

// Instants (seconds since 1970) [begin, end) over which the offset is `offset`.
struct Steady {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    std::int64_t offset = 0;
    bool holds(std::int64_t from, std::int64_t to) const { return begin <= from && to < end; }
};

// A stretch keeps well inside years 1..9999, so that it never answers for a wall time whose
// reading the C library's way would refuse.
constexpr std::int64_t STEADY_FIRST = -EPOCH_SECONDS + 2 * SECONDS_PER_DAY;
constexpr std::int64_t STEADY_LAST =
    (time_detail::MAX_ORDINAL - 2) * SECONDS_PER_DAY - EPOCH_SECONDS;

std::atomic<std::uint64_t> library_reads{0};

class Zone {
  public:
    // Sets the zone up again when TZ changed and forgets what was known of another zone.
    void follow() {
        const char* tz = std::getenv("TZ");
        if (!started_ || (tz != nullptr) != tz_set_ || (tz != nullptr && tz_ != tz)) {
            tzset();
            started_ = true;
            tz_set_ = tz != nullptr;
            tz_ = tz_set_ ? tz : "";
            relearn();
        } else if (::timezone != timezone_ || ::daylight != daylight_ || ::tzname[0] != names_[0] ||
                   ::tzname[1] != names_[1]) {
            relearn();  // someone's tzset found another system zone
        }
    }

    // The C library's reading of the instant (seconds since 1970).
    static std::tm read(std::int64_t seconds) {
        const auto t = static_cast<time_t>(seconds);
        std::tm tm{};
        library_reads.fetch_add(1, std::memory_order_relaxed);
        if (localtime_r(&t, &tm) == nullptr) {
            throw std::overflow_error("timestamp out of range for platform localtime()");
        }
        return tm;
    }

    // The offset at the instant when a known stretch holds it.
    std::optional<std::int64_t> steady_offset(std::int64_t instant) const {
        for (const Steady& s : steady_) {
            if (s.holds(instant, instant)) {
                return s.offset;
            }
        }
        return std::nullopt;
    }

    // The instant of a wall time (both in seconds since 1970) when one stretch holds all that
    // the search of local_to_seconds would look at: with the offset c there, the wall time read
    // as an instant, wall - c and a day before it. The search then finds wall - c at once.
    std::optional<std::int64_t> steady_instant(std::int64_t wall) const {
        for (const Steady& s : steady_) {
            const std::int64_t found = wall - s.offset;
            const std::int64_t probe = found - MAX_FOLD_SECONDS;
            if (s.holds(std::min({wall, found, probe}), std::max({wall, found, probe}))) {
                return found;
            }
        }
        return std::nullopt;
    }

    // Learns the stretch between the zone file's changes around the instant, if the C library
    // reads the file as we do there: the same offset at the instant and at both ends.
    void learn_around(std::int64_t instant) {
        if (!file_.usable || steady_offset(instant)) {
            return;
        }
        const std::vector<time_detail::ZoneChange>& changes = file_.changes;
        const auto next = std::upper_bound(
            changes.begin(), changes.end(), instant,
            [](std::int64_t t, const time_detail::ZoneChange& c) { return t < c.at; });
        if (next == changes.end() && !changes.empty() && !file_.steady_after) {
            return;  // after the last change the file's rule has its own changes
        }
        const bool first = next == changes.begin();
        const Steady s{first ? STEADY_FIRST : std::max(std::prev(next)->at, STEADY_FIRST),
                       next == changes.end() ? STEADY_LAST : std::min(next->at, STEADY_LAST),
                       read(instant).tm_gmtoff};
        const bool named = next != changes.end() || changes.empty();
        const std::int64_t file_offset = first ? file_.offset_before : std::prev(next)->offset;
        if (!s.holds(instant, instant)) {
            return;
        }
        if ((named && file_offset != s.offset) || read(s.begin).tm_gmtoff != s.offset ||
            read(s.end - 1).tm_gmtoff != s.offset) {
            file_ = {};  // not the file the C library read: trust it no further
            steady_ = {};
            return;
        }
        steady_[1] = steady_[0];
        steady_[0] = s;
    }

  private:
    void relearn() {
        file_ = time_detail::read_zone_file();
        steady_ = {};
        timezone_ = ::timezone;
        daylight_ = ::daylight;
        names_[0] = ::tzname[0];
        names_[1] = ::tzname[1];
    }

    bool started_ = false;
    bool tz_set_ = false;
    std::string tz_;
    // What tzset left in the C library's globals when we learnt the zone.
    long timezone_ = 0;
    int daylight_ = 0;
    std::array<const char*, 2> names_{};
    time_detail::ZoneFile file_;
    // The last two stretches learnt, newest first (a span across a change needs both); an
    // empty one holds nothing.
    std::array<Steady, 2> steady_{};
};

struct GuardedZone {
    std::mutex mutex;
    Zone zone;
};

// Never destroyed: a thread may convert while the process exits. A fork waits for the
// conversion under way, so that the child never starts with the lock held by a thread it lacks.
GuardedZone& guarded_zone() {
    static GuardedZone& guarded = []() -> GuardedZone& {
        auto* made = new GuardedZone;
        pthread_atfork([] { guarded_zone().mutex.lock(); }, [] { guarded_zone().mutex.unlock(); },
                       [] { guarded_zone().mutex.unlock(); });
        return *made;
    }();
    return guarded;
}

// Set up as the library loads, so that no fork can find the set-up under way in a thread.
[[maybe_unused]] const bool zone_set_up = (guarded_zone(), true);

// The zone, under its lock.
std::pair<std::unique_lock<std::mutex>, Zone&> zone() {
    GuardedZone& guarded = guarded_zone();
    std::unique_lock lock(guarded.mutex);
    guarded.zone.follow();
    return {std::move(lock), guarded.zone};
}

std::tm broken_down(std::int64_t seconds, bool local) {
    if (local) {
        auto [lock, zone_in_force] = zone();
        return zone_in_force.read(seconds);
    }
    const auto t = static_cast<time_t>(seconds);
    std::tm tm{};
    if (gmtime_r(&t, &tm) == nullptr) {
        throw std::overflow_error("timestamp out of range for platform gmtime()");
    }
    return tm;
}

LocalDateTime from_tm(const std::tm& tm, int microsecond) {
    const std::int64_t year = static_cast<std::int64_t>(tm.tm_year) + 1900;
    time_detail::check_date_fields(year, tm.tm_mon + 1, tm.tm_mday);
    // A leap second from the C library is not a valid field.
    return LocalDateTime(static_cast<int>(year), tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                         std::min(59, tm.tm_sec), microsecond);
}

// Seconds since 0001-01-01 of fields read as UTC; ValueError outside years 1..9999.
std::int64_t utc_to_seconds(std::int64_t year, int month, int day, int hour, int minute,
                            int second) {
    if (year < MINYEAR || year > MAXYEAR) {
        throw ValueError("year " + std::to_string(year) + " is out of range");
    }
    const std::int64_t ordinal = time_detail::ymd_to_ordinal(year, month, day);
    return ((ordinal * 24 + hour) * 60 + minute) * 60 + second;
}

// The local wall time of instant u, both in seconds since 0001-01-01; `steady`: a known stretch
// may answer.
std::int64_t local(std::int64_t u, bool steady = true) {
    std::tm tm{};
    {
        auto [lock, zone_in_force] = zone();
        if (steady) {
            if (const auto offset = zone_in_force.steady_offset(u - EPOCH_SECONDS)) {
                return u + *offset;
            }
        }
        tm = zone_in_force.read(u - EPOCH_SECONDS);
    }
    return utc_to_seconds(static_cast<std::int64_t>(tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday,
                          tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The wall time's fields, to the second, as seconds since 0001-01-01.
std::int64_t wall_seconds(const LocalDateTime& t) {
    return utc_to_seconds(t.year(), t.month(), t.day(), t.hour(), t.minute(), t.second());
}

// The instant (seconds since 0001-01-01) whose local wall time is t's fields, with fold 0:
// the earlier instant in a repeated hour, the later reading of a skipped one.
std::int64_t search_instant(std::int64_t wall, bool steady) {
    const std::int64_t a = local(wall, steady) - wall;
    const std::int64_t u1 = wall - a;
    const std::int64_t t1 = local(u1, steady);
    std::int64_t b = 0;
    if (t1 == wall) {
        // One solution; an earlier one exists if the offset a day before differs.
        const std::int64_t probe = u1 - MAX_FOLD_SECONDS;
        b = local(probe, steady) - probe;
        if (a == b) {
            return u1;
        }
    } else {
        b = t1 - u1;
    }
    const std::int64_t u2 = wall - b;
    if (local(u2, steady) == wall) {
        return u2;
    }
    if (t1 == wall) {
        return u1;
    }
    // Neither offset gives the wall time back: it lies in a gap.
    return std::max(u1, u2);
}

std::int64_t local_to_seconds(const LocalDateTime& t) {
    const std::int64_t wall = wall_seconds(t);
    {
        auto [lock, zone_in_force] = zone();
        if (const auto found = zone_in_force.steady_instant(wall - EPOCH_SECONDS)) {
            return *found + EPOCH_SECONDS;
        }
    }
    const std::int64_t found = search_instant(wall, true);
    auto [lock, zone_in_force] = zone();
    zone_in_force.learn_around(found - EPOCH_SECONDS);
    return found;
}

// The UTC offset, in seconds, in force at the instant (seconds since 1970).
std::int64_t offset_at(std::int64_t epoch_seconds) {
    auto [lock, zone_in_force] = zone();
    if (const auto offset = zone_in_force.steady_offset(epoch_seconds)) {
        return *offset;
    }
    return zone_in_force.read(epoch_seconds).tm_gmtoff;
}

// The first instant after `earlier` that has the offset of `later` (seconds since 0001-01-01),
// the offset at `earlier` being another: where the offset changes, found by halving.
std::int64_t change_within(std::int64_t earlier, std::int64_t later) {
    const std::int64_t after = local(later) - later;
    while (later - earlier > 1) {
        const std::int64_t mid = earlier + (later - earlier) / 2;
        (local(mid) - mid == after ? later : earlier) = mid;
    }
    return later;
}

// The wall times [first, end) that a change of offset from `before` to a larger `after` at the
// instant `change` skips, placed beside a known wall time (`near`, whose fields are `wall`).
std::pair<LocalDateTime, LocalDateTime> stretch_skipped_at(std::int64_t change, std::int64_t before,
                                                           std::int64_t after,
                                                           const LocalDateTime& near,
                                                           std::int64_t wall) {
    const LocalDateTime whole = near.replace({.microsecond = 0});
    return {whole + Duration(0, change + before - wall),
            whole + Duration(0, change + after - wall)};
}

// Whether microseconds since 0001-01-01 name a LocalDateTime.
bool in_utc_range(time_detail::i128 us) {
    return us >= 0 &&
           us < static_cast<time_detail::i128>(time_detail::MAX_ORDINAL) * time_detail::US_PER_DAY;
}

const LocalDateTime& unix_epoch() {
    static const LocalDateTime epoch(1970, 1, 1);
    return epoch;
}

}  // namespace

namespace time_detail {

std::int64_t instant_from_library(const LocalDateTime& local) {
    return search_instant(wall_seconds(local), false) - EPOCH_SECONDS;
}

std::int64_t offset_from_library(std::int64_t epoch_seconds) {
    auto [lock, zone_in_force] = zone();
    return zone_in_force.read(epoch_seconds).tm_gmtoff;
}

std::uint64_t zone_library_reads() {
    return library_reads.load(std::memory_order_relaxed);
}

}  // namespace time_detail

LocalDateTime from_timestamp(double epoch_seconds) {
    std::int64_t seconds = 0;
    int microseconds = 0;
    split_timestamp(epoch_seconds, seconds, microseconds);
    const LocalDateTime result = from_tm(broken_down(seconds, true), microseconds);
    // CPython probes a day earlier to detect a fold; we keep no fold, but the probe's refusal
    // near 0001-01-01 ("year 0 is out of range") is Python's behaviour.
    const std::int64_t result_seconds = wall_seconds(result);
    const std::int64_t probe = local(EPOCH_SECONDS + seconds - MAX_FOLD_SECONDS);
    const std::int64_t transition = result_seconds - probe - MAX_FOLD_SECONDS;
    if (transition < 0) {
        (void)local(EPOCH_SECONDS + seconds + transition);
    }
    return result;
}

LocalDateTime utc_from_timestamp(double epoch_seconds) {
    std::int64_t seconds = 0;
    int microseconds = 0;
    split_timestamp(epoch_seconds, seconds, microseconds);
    return from_tm(broken_down(seconds, false), microseconds);
}

double to_timestamp(const LocalDateTime& local_time) {
    const std::int64_t seconds = local_to_seconds(local_time) - EPOCH_SECONDS;
    return static_cast<double>(seconds) + local_time.microsecond() / 1e6;
}

double utc_to_timestamp(const LocalDateTime& utc) {
    return (utc - unix_epoch()).total_seconds();
}

LocalDateTime local_to_utc(const LocalDateTime& local_time) {
    // As Python's astimezone(): the offset of the instant timestamp() finds, applied to the
    // fields. In a skipped hour that is the offset after the change.
    const std::int64_t offset = offset_at(local_to_seconds(local_time) - EPOCH_SECONDS);
    return local_time - Duration(0, offset);
}

LocalDateTime utc_to_local(const LocalDateTime& utc) {
    return LocalInstant::from_utc(utc).local;
}

Duration elapsed(const LocalDateTime& start, const LocalDateTime& end) {
    // elapsed(LocalInstant::of(start), LocalInstant::of(end)) from the two instants alone, unless
    // a UTC wall time is out of range, which that refuses.
    using time_detail::i128;
    const auto utc_microseconds = [](const LocalDateTime& t) {
        // local_to_seconds counts from the day before 0001-01-01.
        return static_cast<i128>(local_to_seconds(t) - SECONDS_PER_DAY) *
                   time_detail::US_PER_SECOND +
               t.microsecond();
    };
    const i128 from = utc_microseconds(start);
    const i128 to = utc_microseconds(end);
    if (!in_utc_range(from) || !in_utc_range(to)) {
        return elapsed(LocalInstant::of(start), LocalInstant::of(end));
    }
    return time_detail::duration_from_microseconds(to - from);
}

std::optional<std::pair<LocalDateTime, LocalDateTime>> skipped_stretch(const LocalDateTime& t) {
    const std::int64_t wall = wall_seconds(t);
    const std::int64_t instant = local_to_seconds(t);
    const std::int64_t shown = local(instant);
    if (shown == wall) {
        return std::nullopt;
    }
    // In a skipped stretch the instant reads the wall time with the offset from before the
    // change, and the clock shows it later by the size of the jump: the change lies within
    // that jump before the instant.
    return stretch_skipped_at(change_within(instant - (shown - wall), instant), wall - instant,
                              shown - instant, t, wall);
}

std::optional<std::pair<LocalDateTime, LocalDateTime>> skipped_between(const LocalDateTime& start,
                                                                       const LocalDateTime& end) {
    const std::int64_t from = local_to_seconds(start);
    const std::int64_t to = local_to_seconds(end);
    if (to <= from) {
        return std::nullopt;
    }
    const std::int64_t before = local(from) - from;
    const std::int64_t after = local(to) - to;
    if (after <= before) {
        return std::nullopt;  // no change, or the clock goes back: nothing is skipped
    }
    return stretch_skipped_at(change_within(from, to), before, after, start, wall_seconds(start));
}

std::vector<std::pair<LocalDateTime, LocalDateTime>> clock_parts(const LocalDateTime& start,
                                                                 const LocalDateTime& end) {
    LocalDateTime first = start;
    LocalDateTime last = end;
    if (const auto skipped = skipped_stretch(first)) {
        first = skipped->second;
    }
    if (const auto skipped = skipped_stretch(last)) {
        last = skipped->first;
    }
    std::vector<std::pair<LocalDateTime, LocalDateTime>> parts;
    if (!(first < last)) {
        return parts;
    }
    if (const auto skipped = skipped_between(first, last)) {
        if (first < skipped->first) {
            parts.emplace_back(first, skipped->first);
        }
        if (skipped->second < last) {
            parts.emplace_back(skipped->second, last);
        }
    } else {
        parts.emplace_back(first, last);
    }
    return parts;
}

std::optional<std::pair<LocalDateTime, LocalDateTime>> repeated_stretch(const LocalDateTime& t) {
    const std::int64_t wall = wall_seconds(t);
    const std::int64_t first = local_to_seconds(t);
    if (local(first) != wall) {
        return std::nullopt;  // skipped, not repeated
    }
    const std::int64_t before = wall - first;
    // A second showing comes with a smaller offset, after a change within the widest fold.
    const std::int64_t probe = first + MAX_FOLD_SECONDS;
    const std::int64_t after = local(probe) - probe;
    const std::int64_t second = wall - after;
    if (after >= before || local(second) != wall) {
        return std::nullopt;
    }
    return stretch_skipped_at(change_within(first, second), after, before, t, wall);
}

std::optional<std::string> skipped_time_refusal(std::string_view shown, const Date& date,
                                                const LocalDateTime& start,
                                                const LocalDateTime& end) {
    auto skipped = skipped_stretch(start);
    if (!skipped) {
        skipped = skipped_stretch(end);
        if (skipped && end == skipped->first) {
            skipped.reset();
        }
    }
    if (!skipped) {
        return std::nullopt;
    }
    return std::string(shown) + " can't be entered on " + date.isoformat() +
           ": that night the clock skips from " + strftime(skipped->first, "%H:%M") +
           " straight to " + strftime(skipped->second, "%H:%M") + ".";
}

LocalInstant LocalInstant::from_timestamp(double epoch_seconds) {
    std::int64_t seconds = 0;
    int microseconds = 0;
    split_timestamp(epoch_seconds, seconds, microseconds);
    return {foundation::from_timestamp(epoch_seconds), Duration(0, offset_at(seconds))};
}

LocalInstant LocalInstant::from_utc(const LocalDateTime& utc) {
    const std::int64_t seconds = floor_div(utc - unix_epoch(), Duration(0, 1));
    const Duration offset(0, offset_at(seconds));
    return {utc + offset, offset};
}

LocalInstant LocalInstant::of(const LocalDateTime& local_time) {
    return {local_time, Duration(0, wall_seconds(local_time) - local_to_seconds(local_time))};
}

double LocalInstant::timestamp() const {
    return utc_to_timestamp(utc());
}

Duration elapsed(const LocalInstant& start, const LocalInstant& end) {
    // end.utc() - start.utc(), without building the two UTC wall times unless one is out of
    // range, which building it refuses.
    using time_detail::i128;
    const auto utc_microseconds = [](const LocalInstant& t) {
        return time_detail::to_microseconds(t.local) -
               time_detail::total_microseconds(t.utc_offset);
    };
    const i128 from = utc_microseconds(start);
    const i128 to = utc_microseconds(end);
    if (!in_utc_range(from) || !in_utc_range(to)) {
        return end.utc() - start.utc();
    }
    return time_detail::duration_from_microseconds(to - from);
}

std::pair<LocalDateTime, LocalDateTime> wall_span(const LocalInstant& start,
                                                  const LocalInstant& end) {
    // A moment "reads early" when it is the second showing of its wall time: the files, which
    // take the first, would place it before it happened.
    const auto reads_early = [](const LocalInstant& t) { return LocalInstant::of(t.local) < t; };
    LocalDateTime first = start.local;
    const LocalDateTime& last = end.local;
    const bool start_early = reads_early(start);
    const bool end_early = reads_early(end);
    if (end_early && !start_early) {
        if (const auto repeated = repeated_stretch(last)) {
            first = std::min(first, repeated->first);
        }
    } else if (start_early && !end_early) {
        if (const auto repeated = repeated_stretch(first)) {
            first = std::max(first, repeated->second);
        }
    }
    return {first, std::max(first, last)};
}

namespace clock {

LocalDateTime now() {
    return from_timestamp(clock::time());
}

LocalDateTime utc_now() {
    return utc_from_timestamp(clock::time());
}

LocalInstant now_moment() {
    return LocalInstant::from_timestamp(clock::time());
}

Date today() {
    return now().date();
}

}  // namespace clock

}  // namespace foundation
