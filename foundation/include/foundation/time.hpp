// Dates, times and durations as Python's datetime module has them for naive values: field
// arithmetic on the wall clock (never through time_t), isoformat and Python 3.11's fromisoformat,
// ISO weeks, English names, and conversion between local time and UTC through the C library's
// rules for the instant concerned.
//
// Errors are Python's: a field out of range or a text that does not parse throws ValueError with
// Python's sentence ("day is out of range for month", "Invalid isoformat string: '2024-3-15'"),
// arithmetic beyond the range throws std::overflow_error ("date value out of range").
#pragma once

#include <array>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/clock.hpp"

namespace foundation {

inline constexpr int MINYEAR = 1;
inline constexpr int MAXYEAR = 9999;

// English names as Python's calendar module has them: days from Monday (weekday() indexes
// them), months from index 1 (index 0 is "").
inline constexpr std::array<std::string_view, 7> DAY_NAME = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
inline constexpr std::array<std::string_view, 7> DAY_ABBR = {"Mon", "Tue", "Wed", "Thu",
                                                             "Fri", "Sat", "Sun"};
inline constexpr std::array<std::string_view, 13> MONTH_NAME = {
    "",     "January", "February",  "March",   "April",    "May",     "June",
    "July", "August",  "September", "October", "November", "December"};
inline constexpr std::array<std::string_view, 13> MONTH_ABBR = {
    "", "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// ---- Duration (Python's timedelta) ---------------------------------------------------------

// A signed span kept as Python keeps it: days (|days| <= 999999999), seconds 0..86399 and
// microseconds 0..999999, so -1 second is days=-1, seconds=86399.
// A value: any thread may use its own copy, and several threads may read one copy at once.
class Duration {
  public:
    // Python's timedelta(...) keywords. Fractions are exact for whole values and are carried to
    // the microsecond, the total rounded half to even as Python rounds it.
    struct Parts {
        double weeks = 0;
        double days = 0;
        double hours = 0;
        double minutes = 0;
        double seconds = 0;
        double milliseconds = 0;
        double microseconds = 0;
    };

    static constexpr std::int64_t MAX_DAYS = 999'999'999;

    constexpr Duration() = default;
    // Normalises as Python does; throws std::overflow_error beyond MAX_DAYS.
    explicit Duration(std::int64_t days, std::int64_t seconds = 0, std::int64_t microseconds = 0);

    // Python's timedelta(weeks=..., days=..., ...): Duration::of({.hours = 1.5}). Throws
    // ValueError for NaN and std::overflow_error for infinities and values beyond the range.
    static Duration of(const Parts& parts);

    // One-unit forms of of(); whole numbers are exact, doubles as of() takes them.
    static Duration from_days(double n) { return of({.days = n}); }
    static Duration from_hours(double n) { return of({.hours = n}); }
    static Duration from_minutes(double n) { return of({.minutes = n}); }
    static Duration from_seconds(double n) { return of({.seconds = n}); }
    static Duration from_microseconds(double n) { return of({.microseconds = n}); }
    template <std::integral I>
    static Duration from_days(I n) {
        return from_count(checked_int64(n), 86'400'000'000);
    }
    template <std::integral I>
    static Duration from_hours(I n) {
        return from_count(checked_int64(n), 3'600'000'000);
    }
    template <std::integral I>
    static Duration from_minutes(I n) {
        return from_count(checked_int64(n), 60'000'000);
    }
    template <std::integral I>
    static Duration from_seconds(I n) {
        return from_count(checked_int64(n), 1'000'000);
    }
    template <std::integral I>
    static Duration from_microseconds(I n) {
        return from_count(checked_int64(n), 1);
    }

    // timedelta.min, timedelta.max and timedelta.resolution.
    static Duration min();
    static Duration max();
    static Duration resolution();

    constexpr int days() const { return days_; }
    constexpr int seconds() const { return seconds_; }
    constexpr int microseconds() const { return microseconds_; }
    // Python's total_seconds(): the microseconds divided by 10**6, correctly rounded.
    double total_seconds() const;

    // Nonzero, as Python's bool(timedelta).
    explicit constexpr operator bool() const {
        return days_ != 0 || seconds_ != 0 || microseconds_ != 0;
    }
    Duration operator+() const { return *this; }
    Duration operator-() const;
    friend Duration abs(const Duration& d);

    friend Duration operator+(const Duration& a, const Duration& b);
    friend Duration operator-(const Duration& a, const Duration& b);
    Duration& operator+=(const Duration& other) { return *this = *this + other; }
    Duration& operator-=(const Duration& other) { return *this = *this - other; }

    // Exact for integers; for a double the product of the exact values, rounded half to even to
    // the microsecond (Python's timedelta * float). NaN: ValueError; infinities: overflow_error.
    template <std::integral I>
    friend Duration operator*(const Duration& d, I n) {
        return multiply(d, checked_int64(n));
    }
    template <std::integral I>
    friend Duration operator*(I n, const Duration& d) {
        return multiply(d, checked_int64(n));
    }
    friend Duration operator*(const Duration& d, double x);
    friend Duration operator*(double x, const Duration& d) { return d * x; }
    // Python's td / n and td / x: exact quotient rounded half to even to the microsecond.
    // Division by zero throws std::domain_error.
    template <std::integral I>
    friend Duration operator/(const Duration& d, I n) {
        return divide(d, checked_int64(n));
    }
    friend Duration operator/(const Duration& d, double x);
    // Python's td / td as a correctly rounded double.
    friend double operator/(const Duration& a, const Duration& b);
    // Python's td % td (the sign of the divisor).
    friend Duration operator%(const Duration& a, const Duration& b);

    friend constexpr bool operator==(const Duration&, const Duration&) = default;
    friend constexpr auto operator<=>(const Duration&, const Duration&) = default;

  private:
    static Duration from_count(std::int64_t count, std::int64_t unit_microseconds);
    static Duration multiply(const Duration& d, std::int64_t n);
    static Duration divide(const Duration& d, std::int64_t n);
    template <std::integral I>
    static std::int64_t checked_int64(I n) {
        if constexpr (std::is_unsigned_v<I> && sizeof(I) >= sizeof(std::int64_t)) {
            if (n > static_cast<I>(INT64_MAX)) {
                throw_too_large();
            }
        }
        return static_cast<std::int64_t>(n);
    }
    [[noreturn]] static void throw_too_large();

    int days_ = 0;
    int seconds_ = 0;
    int microseconds_ = 0;
};

// Python's abs(timedelta).
Duration abs(const Duration& d);

// Python's td // td (toward minus infinity). Throws std::overflow_error when the quotient does
// not fit int64 and std::domain_error for a zero divisor.
std::int64_t floor_div(const Duration& a, const Duration& b);
// Python's td // n (toward minus infinity).
Duration floor_div(const Duration& d, std::int64_t n);

// Python's str(timedelta): "0:00:00", "1 day, 2:03:04.500000", "-1 day, 23:59:59".
std::string to_string(const Duration& d);

// ---- Date, Time, LocalDateTime ---------------------------------------------------------------

// Python's date.isocalendar(): ISO year, week 1..53, weekday 1 (Monday)..7.
struct IsoCalendarDate {
    int year = 0;
    int week = 0;
    int weekday = 0;
    friend bool operator==(const IsoCalendarDate&, const IsoCalendarDate&) = default;
};

// The fields to change in replace(); an empty field keeps its value.
struct DateChanges {
    std::optional<int> year = {};
    std::optional<int> month = {};
    std::optional<int> day = {};
};
struct TimeChanges {
    std::optional<int> hour = {};
    std::optional<int> minute = {};
    std::optional<int> second = {};
    std::optional<int> microsecond = {};
};
struct DateTimeChanges {
    std::optional<int> year = {};
    std::optional<int> month = {};
    std::optional<int> day = {};
    std::optional<int> hour = {};
    std::optional<int> minute = {};
    std::optional<int> second = {};
    std::optional<int> microsecond = {};
};

// A day of the proleptic Gregorian calendar, 0001-01-01 .. 9999-12-31.
// A value: any thread may use its own copy, and several threads may read one copy at once.
class Date {
  public:
    // 0001-01-01 (Python has no default date; this one exists so records can hold a Date).
    constexpr Date() = default;
    // Throws ValueError as Python's date(): "year 0 is out of range", "month must be in
    // 1..12", "day is out of range for month".
    Date(int year, int month, int day);

    static Date min();
    static Date max();
    // The date of a proleptic Gregorian ordinal (1 is 0001-01-01).
    static Date fromordinal(std::int64_t ordinal);
    // Python 3.11's date.fromisoformat: "2024-03-15", "20240315", "2024-W11", "2024W115", ...
    static Date fromisoformat(std::string_view text);

    constexpr int year() const { return year_; }
    constexpr int month() const { return month_; }
    constexpr int day() const { return day_; }

    // A copy with the given fields changed, validated as a whole.
    Date replace(const DateChanges& changes) const;
    int toordinal() const;
    // Monday is 0.
    int weekday() const;
    // Monday is 1.
    int isoweekday() const;
    IsoCalendarDate isocalendar() const;
    // "YYYY-MM-DD".
    std::string isoformat() const;

    // Python's date + timedelta: only the days of the duration count. date - timedelta negates
    // the days only, as Python does (date - 1 hour is the same date). Throws std::overflow_error
    // "date value out of range".
    friend Date operator+(const Date& date, const Duration& d);
    friend Date operator+(const Duration& d, const Date& date) { return date + d; }
    friend Date operator-(const Date& date, const Duration& d);
    friend Duration operator-(const Date& a, const Date& b);
    Date& operator+=(const Duration& d) { return *this = *this + d; }
    Date& operator-=(const Duration& d) { return *this = *this - d; }

    friend constexpr bool operator==(const Date&, const Date&) = default;
    friend constexpr auto operator<=>(const Date&, const Date&) = default;

  private:
    int year_ = 1;
    int month_ = 1;
    int day_ = 1;
};

// A time of day with microseconds, no zone.
// A value: any thread may use its own copy, and several threads may read one copy at once.
class Time {
  public:
    // Midnight.
    constexpr Time() = default;
    // Throws ValueError as Python's time(): "hour must be in 0..23" and so on.
    explicit Time(int hour, int minute = 0, int second = 0, int microsecond = 0);

    static Time min();
    static Time max();
    // Python 3.11's time.fromisoformat for a naive time: "09", "0930", "09:30:15,5", "T09:30".
    // A text with a UTC offset throws ValueError; parse_isoformat_time returns the offset.
    static Time fromisoformat(std::string_view text);

    constexpr int hour() const { return hour_; }
    constexpr int minute() const { return minute_; }
    constexpr int second() const { return second_; }
    constexpr int microsecond() const { return microsecond_; }

    Time replace(const TimeChanges& changes) const;
    // Python's time.isoformat: "HH:MM:SS", plus ".ffffff" when the microsecond is nonzero
    // ("auto"); timespec is one of "auto", "hours", "minutes", "seconds", "milliseconds",
    // "microseconds", otherwise ValueError "Unknown timespec value".
    std::string isoformat(std::string_view timespec = "auto") const;

    friend constexpr bool operator==(const Time&, const Time&) = default;
    friend constexpr auto operator<=>(const Time&, const Time&) = default;

  private:
    int hour_ = 0;
    int minute_ = 0;
    int second_ = 0;
    int microsecond_ = 0;
};

// A naive local date and time with microseconds (Python's datetime without tzinfo). It has no
// fold: a wall time that a DST change repeats means its first occurrence.
// A value: any thread may use its own copy, and several threads may read one copy at once.
class LocalDateTime {
  public:
    // 0001-01-01T00:00:00 (exists so records can hold one).
    constexpr LocalDateTime() = default;
    // Throws ValueError as Python's datetime(), date fields first.
    LocalDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                  int microsecond = 0);

    static LocalDateTime min();
    static LocalDateTime max();
    static LocalDateTime combine(const Date& date, const Time& time);
    // Midnight of the day with that ordinal.
    static LocalDateTime fromordinal(std::int64_t ordinal);
    // Python 3.11's datetime.fromisoformat for a naive value: a date, then optionally one ASCII
    // separator and a time. A text with a UTC offset ("Z", "+01:00") throws ValueError: a naive
    // reader must not silently shift a zoned time; parse_isoformat_datetime returns the offset.
    static LocalDateTime fromisoformat(std::string_view text);

    constexpr const Date& date() const { return date_; }
    constexpr const Time& time() const { return time_; }
    constexpr int year() const { return date_.year(); }
    constexpr int month() const { return date_.month(); }
    constexpr int day() const { return date_.day(); }
    constexpr int hour() const { return time_.hour(); }
    constexpr int minute() const { return time_.minute(); }
    constexpr int second() const { return time_.second(); }
    constexpr int microsecond() const { return time_.microsecond(); }

    LocalDateTime replace(const DateTimeChanges& changes) const;
    int toordinal() const { return date_.toordinal(); }
    int weekday() const { return date_.weekday(); }
    int isoweekday() const { return date_.isoweekday(); }
    IsoCalendarDate isocalendar() const { return date_.isocalendar(); }
    // Python's datetime.isoformat(sep, timespec): "2024-03-15T09:30:00", fraction only when
    // nonzero under "auto". Unknown timespec: ValueError.
    std::string isoformat(char sep = 'T', std::string_view timespec = "auto") const;

    // Wall-clock arithmetic on the fields; std::overflow_error "date value out of range".
    friend LocalDateTime operator+(const LocalDateTime& t, const Duration& d);
    friend LocalDateTime operator+(const Duration& d, const LocalDateTime& t) { return t + d; }
    friend LocalDateTime operator-(const LocalDateTime& t, const Duration& d);
    friend Duration operator-(const LocalDateTime& a, const LocalDateTime& b);
    LocalDateTime& operator+=(const Duration& d) { return *this = *this + d; }
    LocalDateTime& operator-=(const Duration& d) { return *this = *this - d; }

    friend constexpr bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
    friend constexpr auto operator<=>(const LocalDateTime&, const LocalDateTime&) = default;

  private:
    Date date_;
    Time time_;
};

// Python's str(): date and time as isoformat(), a date-time with a blank as separator.
std::string to_string(const Date& d);
std::string to_string(const Time& t);
std::string to_string(const LocalDateTime& t);

std::ostream& operator<<(std::ostream& out, const Duration& d);
std::ostream& operator<<(std::ostream& out, const Date& d);
std::ostream& operator<<(std::ostream& out, const Time& t);
std::ostream& operator<<(std::ostream& out, const LocalDateTime& t);

// ---- ISO texts with a UTC offset -------------------------------------------------------------

// What Python's fromisoformat gives for a text that may carry a zone: the fields as written and
// the offset (east of UTC positive) when there is one, "Z" being zero.
struct ParsedTime {
    Time value;
    std::optional<Duration> utc_offset;
};
struct ParsedDateTime {
    LocalDateTime value;
    std::optional<Duration> utc_offset;
};

// Python 3.11's time.fromisoformat, offset kept. Throws ValueError as Python does, including
// for an offset of a day or more.
ParsedTime parse_isoformat_time(std::string_view text);
// Python 3.11's datetime.fromisoformat, offset kept.
ParsedDateTime parse_isoformat_datetime(std::string_view text);

// The local wall time of a parsed value: with an offset, the instant it names; without one,
// the value itself (taken as local already).
LocalDateTime to_local(const ParsedDateTime& parsed);
// The UTC wall time of a parsed value: value - offset, or local_to_utc(value) without one.
LocalDateTime to_utc(const ParsedDateTime& parsed);

// ---- Local time and UTC ----------------------------------------------------------------------
//
// These go through the C library (localtime_r, gmtime_r) with the rules of the instant concerned
// and the process's TZ. A local wall time maps to an instant as Python's naive timestamp() does
// (fold 0): in the repeated hour of a DST change the first occurrence; in the skipped hour the
// offset from before the change, so 02:30 on a spring-forward day is the instant that reads 03:30.

// Python's datetime.fromtimestamp(t): local time, microseconds rounded half to even. Throws
// ValueError for NaN or a year outside 1..9999, std::overflow_error beyond time_t.
LocalDateTime from_timestamp(double epoch_seconds);
// Python's datetime.utcfromtimestamp(t).
LocalDateTime utc_from_timestamp(double epoch_seconds);
// Python's naive datetime.timestamp(): the epoch seconds of a local wall time.
double to_timestamp(const LocalDateTime& local);
// The epoch seconds of a UTC wall time (calendar.timegm with the microseconds).
double utc_to_timestamp(const LocalDateTime& utc);
// The UTC wall time of a local one, microseconds kept, as Python's astimezone(timezone.utc):
// the offset in force at the instant to_timestamp() finds, applied to the fields. In a skipped
// hour that is the offset after the change (02:30 gives 00:30 UTC in Berlin), so there, unlike
// anywhere else, utc_from_timestamp(to_timestamp(t)) is an hour later.
LocalDateTime local_to_utc(const LocalDateTime& local);
// The local wall time of a UTC one, microseconds kept.
LocalDateTime utc_to_local(const LocalDateTime& utc);
// The time that really passes from start to end: their wall-clock difference less the change
// of offset between them, each placed as to_timestamp() places it (a night with the change to
// summer time is an hour shorter, one with the change back an hour longer).
Duration elapsed(const LocalDateTime& start, const LocalDateTime& end);
// The stretch of wall time [first, end) that the clock skips around the local time, as the
// change to summer time skips 02:00 to 03:00 in Berlin; none for a wall time a clock shows.
std::optional<std::pair<LocalDateTime, LocalDateTime>> skipped_stretch(const LocalDateTime& local);
// The stretch of wall time [first, end) that the clock skips between two local times; none
// when their offsets agree, or the later one's is smaller (the clock went back).
std::optional<std::pair<LocalDateTime, LocalDateTime>> skipped_between(const LocalDateTime& start,
                                                                       const LocalDateTime& end);
// The parts of the span of wall times [start, end) that the clock shows: the span less what it
// skips, in order (a start inside a skipped stretch moves to its end, an end inside one to its
// first moment); nothing when no part is left.
std::vector<std::pair<LocalDateTime, LocalDateTime>> clock_parts(const LocalDateTime& start,
                                                                 const LocalDateTime& end);
// The stretch of wall time [first, end) that the clock shows twice around the local time, as
// the change back to winter time shows 02:00 to 03:00 twice in Berlin; none for a wall time the
// clock shows once.
std::optional<std::pair<LocalDateTime, LocalDateTime>> repeated_stretch(const LocalDateTime& local);
// The sentence that refuses a span of wall times on the date when its start or its end lies in
// a stretch the clock skips (an end at the stretch's first moment is the change itself, and
// passes); `shown` names the span as the user gave it. None when neither end is skipped.
std::optional<std::string> skipped_time_refusal(std::string_view shown, const Date& date,
                                                const LocalDateTime& start,
                                                const LocalDateTime& end);

// ---- A moment and a span of local time ---------------------------------------------------------
//
// The day's files hold wall times without a zone, read as to_timestamp() reads them: a time of
// the hour the clock shows twice is its first showing. A moment the user lived through (the
// start of an absence, the end of a meeting) is kept with its offset, so that it stays one
// instant until it is shown or written down as wall times.

// A moment as the clock showed it: the wall time, and the offset from UTC then in force (east of
// UTC positive). Equal, and ordered, by the instant.
// A value: any thread may use its own copy, and several threads may read one copy at once.
struct LocalInstant {
    LocalDateTime local;
    Duration utc_offset;

    // The moment of epoch seconds, its wall time as from_timestamp() gives it.
    static LocalInstant from_timestamp(double epoch_seconds);
    // The moment of a UTC wall time.
    static LocalInstant from_utc(const LocalDateTime& utc);
    // A wall time read as the day's files read it: the instant to_timestamp() finds (in a
    // skipped stretch, with the offset from before the change).
    static LocalInstant of(const LocalDateTime& local);

    LocalDateTime utc() const { return local - utc_offset; }
    double timestamp() const;

    friend bool operator==(const LocalInstant& a, const LocalInstant& b) {
        return a.utc() == b.utc();
    }
    friend std::strong_ordering operator<=>(const LocalInstant& a, const LocalInstant& b) {
        return a.utc() <=> b.utc();
    }
};

// An offset from UTC as ISO texts write it: "+01:00", "-04:00", "+05:30", "+00:00", with
// ":SS" when it has seconds ("+00:53:28").
std::string utc_offset_text(const Duration& offset);
// The wall time and the offset: "2026-10-25 02:10:00+01:00".
std::string to_string(const LocalInstant& t);
std::ostream& operator<<(std::ostream& out, const LocalInstant& t);

// The moment a parsed text names: with an offset, that instant; without one, the value read as
// a wall time (LocalInstant::of).
LocalInstant to_instant(const ParsedDateTime& parsed);

// The time that passed from start to end.
Duration elapsed(const LocalInstant& start, const LocalInstant& end);

// The span from start to end (start not after end) as the day's wall times hold it: both wall
// times, unless the hour the clock shows twice would make them count what did not pass. When
// the span ends in the second showing and began before it, its end reads an hour early: the
// span starts no later than that stretch does, so that it never ends before it starts and
// counts only time within the span (02:45 summer time to 02:10 winter time in Berlin is
// 02:00-02:10). When it starts in the second showing and ends after it, it starts where the
// stretch ends (02:30 winter time to 03:20 is 03:00-03:20). The span kept may count less than
// elapsed() (01:55 summer time to 02:21 winter time, 86 minutes, is 01:55-02:21, 26), never
// more.
std::pair<LocalDateTime, LocalDateTime> wall_span(const LocalInstant& start,
                                                  const LocalInstant& end);

// ---- strftime / strptime ---------------------------------------------------------------------

// Python's strftime on Linux with English names whatever the locale: Python's own %f (and %z,
// %Z, empty for naive values), then glibc's directives %a %A %b %B %h %c %C %d %D %e %F %G %g %H
// %I %j %k %l %m %M %n %p %P %r %R %s %S %t %T %u %U %V %w %W %x %X %y %Y %% with glibc's flags
// ("-" no padding, "_" blanks, "0" zeros, "^" upper case, "#" swapped case), field widths and the
// E and O modifiers, all as glibc's C locale writes them (%Y unpadded below 1000, %c as
// "Fri Mar 15 09:30:00 2024"). An unknown directive is copied as written, as glibc does; the
// format ends at a NUL, as CPython reads it. %s is the epoch second of the local wall time.
std::string strftime(const LocalDateTime& t, std::string_view format);
// As above for the date at midnight.
std::string strftime(const Date& d, std::string_view format);
// As above for the time on 1900-01-01, as Python's time.strftime.
std::string strftime(const Time& t, std::string_view format);
// "HH:MM" of the end of a span that starts at start: "24:00" for the midnight that ends start's
// day, so that a span to the end of the day never reads as ending at 00:00.
std::string end_clock(const LocalDateTime& start, const LocalDateTime& end);

// Python's datetime.strptime for formats made of %Y %m %d %H %M %S %f %y %j %I %p %b %B %a %A
// %%, white space and literal text, matched as Python matches them (case-insensitive names,
// 1- or 2-digit fields, white space in the format matching any run of white space). Missing
// fields default to 1900-01-01 00:00:00. Throws ValueError with Python's sentences ("time data
// '...' does not match format '...'", "unconverted data remains: ...") and for unsupported
// directives.
LocalDateTime strptime(std::string_view text, std::string_view format);

}  // namespace foundation

namespace foundation::clock {

// The local wall time of clock::time(), microseconds rounded half to even (datetime.now()).
LocalDateTime now();
// The UTC wall time of clock::time() (datetime.utcnow()).
LocalDateTime utc_now();
// The moment of clock::time(): its local wall time with the offset in force.
LocalInstant now_moment();
// The local date of clock::time() (date.today()).
Date today();

}  // namespace foundation::clock

template <>
struct std::hash<foundation::Duration> {
    std::size_t operator()(const foundation::Duration& d) const noexcept;
};
template <>
struct std::hash<foundation::Date> {
    std::size_t operator()(const foundation::Date& d) const noexcept;
};
template <>
struct std::hash<foundation::Time> {
    std::size_t operator()(const foundation::Time& t) const noexcept;
};
template <>
struct std::hash<foundation::LocalDateTime> {
    std::size_t operator()(const foundation::LocalDateTime& t) const noexcept;
};
