// Python 3.11's fromisoformat for dates, times and date-times. CPython parses the UTF-8 bytes of
// the text, which end with a NUL; the parser here reads the same bytes the same way (a NUL past
// the end), so that it accepts and refuses exactly the same texts, quirks included: a fraction
// after the hour ("09.5"), a stray byte before a zone ("0930x+01:00"), any one character as the
// date-time separator.
#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/errors.hpp"
#include "foundation/json.hpp"
#include "foundation/text.hpp"
#include "foundation/time.hpp"
#include "time_internal.hpp"

namespace foundation {

namespace {

// Status codes as CPython's parser returns them: 0 done, 1 done with a zone, < 0 refused.
constexpr int OK = 0;
constexpr int WITH_ZONE = 1;

class Bytes {
  public:
    explicit Bytes(std::string_view s) : s_(s) {}
    char at(std::size_t i) const { return i < s_.size() ? s_[i] : '\0'; }
    std::size_t size() const { return s_.size(); }

  private:
    std::string_view s_;
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads n digits at pos into var (appending to what var holds); false at the first non-digit.
bool parse_digits(const Bytes& b, std::size_t& pos, int& var, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const char c = b.at(pos++);
        if (!is_digit(c)) {
            return false;
        }
        var = var * 10 + (c - '0');
    }
    return true;
}

// The date of an ISO week date, without the range check of the year (that comes with the
// fields). Returns -2 for a bad week, -3 for a bad weekday.
int iso_to_ymd(int iso_year, int week, int weekday, int& year, int& month, int& day) {
    if (week <= 0 || week >= 53) {
        if (week != 53 || !time_detail::has_iso_week_53(iso_year)) {
            return -2;
        }
    }
    if (weekday <= 0 || weekday >= 8) {
        return -3;
    }
    const std::int64_t ordinal =
        time_detail::iso_week1_monday(iso_year) + (week - 1) * 7 + (weekday - 1);
    if (ordinal < 1) {
        // Only ISO year 0 gets here; CPython's calendar code then yields month 0 of year 1.
        year = 1;
        month = 0;
        day = 1;
        return 0;
    }
    std::int64_t y = 0;
    time_detail::ordinal_to_ymd(ordinal, y, month, day);
    year = static_cast<int>(y);
    return 0;
}

// CPython's parse_isoformat_date over the bytes from start; len bounds only the week form.
int parse_date(const Bytes& b, std::size_t start, std::size_t len, int& year, int& month,
               int& day) {
    std::size_t p = start;
    if (!parse_digits(b, p, year, 4)) {
        return -1;
    }
    const bool uses_separator = b.at(p) == '-';
    if (uses_separator) {
        ++p;
    }
    if (b.at(p) == 'W') {
        ++p;
        int week = 0;
        int weekday = 0;
        if (!parse_digits(b, p, week, 2)) {
            return -3;
        }
        if (p - start < len) {
            if (uses_separator && b.at(p++) != '-') {
                return -2;
            }
            if (!parse_digits(b, p, weekday, 1)) {
                return -4;
            }
        } else {
            weekday = 1;
        }
        const int rv = iso_to_ymd(year, week, weekday, year, month, day);
        return rv != 0 ? -3 + rv : OK;
    }
    if (!parse_digits(b, p, month, 2)) {
        return -1;
    }
    if (uses_separator && b.at(p++) != '-') {
        return -2;
    }
    if (!parse_digits(b, p, day, 2)) {
        return -1;
    }
    return OK;
}

// CPython's parse_hh_mm_ss_ff: [HH[:?MM[:?SS]]][.,fraction] between p and end. Returns 1 when
// something follows (which only the caller can judge).
int parse_hh_mm_ss_ff(const Bytes& b, std::size_t p, std::size_t end, int& hour, int& minute,
                      int& second, int& microsecond) {
    hour = minute = second = microsecond = 0;
    int* values[3] = {&hour, &minute, &second};
    bool has_separator = true;
    for (std::size_t i = 0; i < 3; ++i) {
        if (!parse_digits(b, p, *values[i], 2)) {
            return -3;
        }
        const char c = b.at(p++);
        if (i == 0) {
            has_separator = c == ':';
        }
        if (p >= end) {
            return c != '\0' ? 1 : 0;
        }
        if (has_separator && c == ':') {
            continue;
        }
        if (c == '.' || c == ',') {
            break;
        }
        if (!has_separator) {
            --p;
        } else {
            return -4;
        }
    }
    const std::size_t to_parse = std::min<std::size_t>(end - p, 6);
    if (!parse_digits(b, p, microsecond, to_parse)) {
        return -3;
    }
    static constexpr int CORRECTION[] = {100000, 10000, 1000, 100, 10};
    if (to_parse < 6) {
        microsecond *= CORRECTION[to_parse - 1];
    }
    while (is_digit(b.at(p))) {
        ++p;  // digits past the microsecond are dropped
    }
    return b.at(p) != '\0' ? 1 : 0;
}

struct TimeFields {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;
    int zone_seconds = 0;
    int zone_microseconds = 0;
};

// CPython's parse_isoformat_time over len bytes from start.
int parse_time(const Bytes& b, std::size_t start, std::size_t len, TimeFields& f) {
    const std::size_t end = start + len;
    std::size_t zone = start;
    do {
        const char c = b.at(zone);
        if (c == 'Z' || c == '+' || c == '-') {
            break;
        }
    } while (++zone < end);

    int rv = parse_hh_mm_ss_ff(b, start, zone, f.hour, f.minute, f.second, f.microsecond);
    if (rv < 0) {
        return rv;
    }
    if (zone == end) {
        // No zone, so anything left over is an error.
        return rv == 1 ? -5 : OK;
    }
    if (b.at(zone) == 'Z') {
        f.zone_seconds = 0;
        f.zone_microseconds = 0;
        return b.at(zone + 1) != '\0' ? -5 : WITH_ZONE;
    }
    const int sign = b.at(zone) == '-' ? -1 : 1;
    int zone_hour = 0;
    int zone_minute = 0;
    int zone_second = 0;
    rv = parse_hh_mm_ss_ff(b, zone + 1, end, zone_hour, zone_minute, zone_second,
                           f.zone_microseconds);
    f.zone_seconds = sign * (zone_hour * 3600 + zone_minute * 60 + zone_second);
    f.zone_microseconds *= sign;
    return rv != 0 ? -5 : WITH_ZONE;
}

// Where the time starts in a date-time text (CPython's _find_isoformat_datetime_separator);
// -1 when no form fits.
std::ptrdiff_t find_separator(const Bytes& b) {
    const auto len = static_cast<std::ptrdiff_t>(b.size());
    if (len == 7) {
        return 7;
    }
    if (b.at(4) == '-') {
        if (b.at(5) != 'W') {
            return 10;  // YYYY-MM-DD
        }
        if (len < 8) {
            return -1;
        }
        if (len > 8 && b.at(8) == '-') {
            // YYYY-Www-D, or YYYY-Www followed by "-HH"
            if (len == 9) {
                return -1;
            }
            return len > 10 && is_digit(b.at(10)) ? 8 : 10;
        }
        return 8;  // YYYY-Www
    }
    if (b.at(4) == 'W') {
        // YYYYWww or YYYYWwwd: decided by the length of the run of digits.
        std::ptrdiff_t idx = 7;
        while (idx < len && is_digit(b.at(static_cast<std::size_t>(idx)))) {
            ++idx;
        }
        if (idx < 9) {
            return idx;
        }
        return idx % 2 == 0 ? 7 : 8;
    }
    return 8;  // YYYYMMDD
}

// The zone of a parse result as Python's timezone accepts it.
std::optional<Duration> zone_of(int rv, const TimeFields& f) {
    if (rv != WITH_ZONE) {
        return std::nullopt;
    }
    if (f.zone_seconds == 0) {
        return Duration();  // UTC (CPython drops the microseconds of a zero-second offset)
    }
    const Duration offset(0, f.zone_seconds, f.zone_microseconds);
    if ((offset.days() == -1 && offset.seconds() == 0 && offset.microseconds() < 1) ||
        offset.days() < -1 || offset.days() >= 1) {
        throw ValueError(
            "offset must be a timedelta strictly between -timedelta(hours=24) and "
            "timedelta(hours=24), not " +
            time_detail::duration_repr(offset) + ".");
    }
    return offset;
}

[[noreturn]] void throw_has_offset(std::string_view text) {
    throw ValueError("Invalid isoformat string: " + py_repr(text) +
                     " (a UTC offset where a naive value is expected)");
}

}  // namespace

void time_detail::throw_invalid_isoformat(std::string_view text) {
    throw ValueError("Invalid isoformat string: " + py_repr(text));
}

Date Date::fromisoformat(std::string_view text) {
    const Bytes b(text);
    int year = 0;
    int month = 0;
    int day = 0;
    int rv = -1;
    if (text::is_valid_utf8(text) && (b.size() == 7 || b.size() == 8 || b.size() == 10)) {
        rv = parse_date(b, 0, b.size(), year, month, day);
    }
    if (rv < 0) {
        time_detail::throw_invalid_isoformat(text);
    }
    time_detail::check_date_fields(year, month, day);
    return Date(year, month, day);
}

ParsedTime parse_isoformat_time(std::string_view text) {
    if (!text::is_valid_utf8(text)) {
        time_detail::throw_invalid_isoformat(text);
    }
    const Bytes b(text);
    std::size_t start = 0;
    std::size_t len = b.size();
    if (b.at(0) == 'T') {
        start = 1;
        len -= 1;
    }
    TimeFields f;
    const int rv = parse_time(b, start, len, f);
    if (rv < 0) {
        time_detail::throw_invalid_isoformat(text);
    }
    ParsedTime parsed;
    parsed.utc_offset = zone_of(rv, f);
    parsed.value = Time(f.hour, f.minute, f.second, f.microsecond);
    return parsed;
}

Time Time::fromisoformat(std::string_view text) {
    ParsedTime parsed = parse_isoformat_time(text);
    if (parsed.utc_offset) {
        throw_has_offset(text);
    }
    return parsed.value;
}

ParsedDateTime parse_isoformat_datetime(std::string_view text) {
    // Every form is at least 7 characters long.
    if (!text::is_valid_utf8(text) || text::length(text) < 7) {
        time_detail::throw_invalid_isoformat(text);
    }
    const Bytes b(text);
    const std::ptrdiff_t separator = find_separator(b);
    if (separator < 0) {
        time_detail::throw_invalid_isoformat(text);
    }
    const auto date_end = static_cast<std::size_t>(separator);
    int year = 0;
    int month = 0;
    int day = 0;
    TimeFields f;
    int rv = parse_date(b, 0, date_end, year, month, day);
    if (rv == OK && b.size() > date_end) {
        // Skip the separator, a whole UTF-8 character.
        const auto lead = static_cast<unsigned char>(b.at(date_end));
        std::size_t width = 1;
        if (lead & 0x80U) {
            width = (lead & 0xF0U) == 0xE0U ? 3 : (lead & 0xF0U) == 0xF0U ? 4 : 2;
        }
        const std::size_t start = date_end + width;
        rv = start <= b.size() ? parse_time(b, start, b.size() - start, f) : -1;
    }
    if (rv < 0) {
        time_detail::throw_invalid_isoformat(text);
    }
    ParsedDateTime parsed;
    parsed.utc_offset = zone_of(rv, f);
    time_detail::check_date_fields(year, month, day);
    parsed.value = LocalDateTime(year, month, day, f.hour, f.minute, f.second, f.microsecond);
    return parsed;
}

LocalDateTime LocalDateTime::fromisoformat(std::string_view text) {
    ParsedDateTime parsed = parse_isoformat_datetime(text);
    if (parsed.utc_offset) {
        throw_has_offset(text);
    }
    return parsed.value;
}

LocalDateTime to_local(const ParsedDateTime& parsed) {
    return to_instant(parsed).local;
}

LocalInstant to_instant(const ParsedDateTime& parsed) {
    if (!parsed.utc_offset) {
        return LocalInstant::of(parsed.value);
    }
    return LocalInstant::from_utc(parsed.value - *parsed.utc_offset);
}

LocalDateTime to_utc(const ParsedDateTime& parsed) {
    if (!parsed.utc_offset) {
        return local_to_utc(parsed.value);
    }
    return parsed.value - *parsed.utc_offset;
}

}  // namespace foundation
