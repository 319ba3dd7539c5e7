// The time module against the table Python 3.11's datetime produced
// (tests/tools/gen_time_golden.py): parsing, formatting, the ISO calendar, timedelta arithmetic
// and rounding, strftime, strptime and the local-time conversions of Europe/Berlin.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "foundation/errors.hpp"
#include "foundation/time.hpp"

namespace {

using foundation::Date;
using foundation::Duration;
using foundation::LocalDateTime;
using foundation::Time;
using nlohmann::json;

const json& golden() {
    static const json table = [] {
        std::ifstream in(std::string(QB_TEST_DATA_DIR) + "/time_golden.json");
        return json::parse(in);
    }();
    return table;
}

const json& rows(const char* section) {
    const json& r = golden().at(section);
    EXPECT_FALSE(r.empty()) << section;
    return r;
}

double from_bits(const json& hex) {
    return std::bit_cast<double>(std::stoull(hex.get<std::string>(), nullptr, 16));
}

std::uint64_t bits_of(double x) {
    return std::bit_cast<std::uint64_t>(x);
}

LocalDateTime datetime_of(const json& f) {
    return LocalDateTime(f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
}

Duration duration_of(const json& f) {
    return Duration(f[0].get<std::int64_t>(), f[1].get<std::int64_t>(), f[2].get<std::int64_t>());
}

json fields(const Date& d) {
    return {d.year(), d.month(), d.day()};
}

json fields(const Time& t) {
    return {t.hour(), t.minute(), t.second(), t.microsecond()};
}

json fields(const LocalDateTime& t) {
    return {t.year(), t.month(), t.day(), t.hour(), t.minute(), t.second(), t.microsecond()};
}

json fields(const Duration& d) {
    return {d.days(), d.seconds(), d.microseconds()};
}

json fields(const std::optional<Duration>& d) {
    return d ? fields(*d) : json(nullptr);
}

// Runs fn and holds it to a golden row: its "result" through check, or its "error" (Python's
// exception name, our exception type) and "message". An empty golden message is one the C++
// side words itself.
void expect_row(const json& row, const std::function<json()>& fn) {
    SCOPED_TRACE(row.dump());
    const bool wants_result = row.contains("result");
    try {
        const json got = fn();
        if (wants_result) {
            EXPECT_EQ(got, row["result"]);
        } else {
            ADD_FAILURE() << "expected " << row["error"] << ", got " << got.dump();
        }
        return;
    } catch (const foundation::ValueError& e) {
        EXPECT_EQ(row.value("error", "none"), "ValueError") << e.what();
        EXPECT_EQ(row.value("message", ""), e.what());
    } catch (const std::overflow_error& e) {
        EXPECT_EQ(row.value("error", "none"), "OverflowError") << e.what();
        if (!row.value("message", "").empty()) {
            EXPECT_EQ(row.value("message", ""), e.what());
        }
    } catch (const std::domain_error& e) {
        EXPECT_EQ(row.value("error", "none"), "ZeroDivisionError") << e.what();
        EXPECT_EQ(row.value("message", ""), e.what());
    }
}

TEST(TimeGolden, DateFromIsoformat) {
    for (const json& row : rows("date_fromisoformat")) {
        expect_row(row,
                   [&] { return fields(Date::fromisoformat(row["text"].get<std::string>())); });
    }
}

TEST(TimeGolden, TimeFromIsoformatWithAndWithoutOffset) {
    for (const json& row : rows("time_fromisoformat")) {
        const std::string text = row["text"];
        expect_row(row, [&] {
            const auto parsed = foundation::parse_isoformat_time(text);
            return json{{"fields", fields(parsed.value)}, {"offset", fields(parsed.utc_offset)}};
        });
        // The naive reader gives the same time, and refuses a zoned one.
        if (row.contains("result")) {
            SCOPED_TRACE(text);
            if (row["result"]["offset"].is_null()) {
                EXPECT_EQ(fields(Time::fromisoformat(text)), row["result"]["fields"]);
            } else {
                EXPECT_THROW(Time::fromisoformat(text), foundation::ValueError);
            }
        }
    }
}

TEST(TimeGolden, DateTimeFromIsoformatWithAndWithoutOffset) {
    for (const json& row : rows("datetime_fromisoformat")) {
        const std::string text = row["text"];
        expect_row(row, [&] {
            const auto parsed = foundation::parse_isoformat_datetime(text);
            return json{{"fields", fields(parsed.value)}, {"offset", fields(parsed.utc_offset)}};
        });
        if (row.contains("result")) {
            SCOPED_TRACE(text);
            if (row["result"]["offset"].is_null()) {
                EXPECT_EQ(fields(LocalDateTime::fromisoformat(text)), row["result"]["fields"]);
            } else {
                EXPECT_THROW(LocalDateTime::fromisoformat(text), foundation::ValueError);
            }
        }
    }
}

TEST(TimeGolden, IsoformatOfEveryTimespec) {
    for (const json& row : rows("isoformat")) {
        SCOPED_TRACE(row.dump());
        const LocalDateTime t = datetime_of(row["value"]);
        const std::string sep = row["sep"];
        const std::string spec = row["timespec"];
        EXPECT_EQ(t.isoformat(sep[0], spec), row["datetime"].get<std::string>());
        EXPECT_EQ(t.time().isoformat(spec), row["time"].get<std::string>());
    }
}

TEST(TimeGolden, OrdinalsWeekdaysAndIsoWeeks) {
    for (const json& row : rows("calendar")) {
        SCOPED_TRACE(row.dump());
        const json& f = row["date"];
        const Date d(f[0], f[1], f[2]);
        EXPECT_EQ(d.toordinal(), row["ordinal"].get<int>());
        EXPECT_EQ(Date::fromordinal(row["ordinal"].get<int>()), d);
        EXPECT_EQ(d.weekday(), row["weekday"].get<int>());
        EXPECT_EQ(d.isoweekday(), row["isoweekday"].get<int>());
        const auto iso = d.isocalendar();
        EXPECT_EQ((json{iso.year, iso.week, iso.weekday}), row["isocalendar"]);
        EXPECT_EQ(d.isoformat(), row["isoformat"].get<std::string>());
    }
}

TEST(TimeGolden, DurationFromParts) {
    for (const json& row : rows("timedelta_parts")) {
        Duration::Parts parts;
        const json& p = row["parts"];
        auto get = [&](const char* key) { return p.contains(key) ? from_bits(p[key]) : 0.0; };
        parts.weeks = get("weeks");
        parts.days = get("days");
        parts.hours = get("hours");
        parts.minutes = get("minutes");
        parts.seconds = get("seconds");
        parts.milliseconds = get("milliseconds");
        parts.microseconds = get("microseconds");
        expect_row(row, [&] { return fields(Duration::of(parts)); });
    }
}

TEST(TimeGolden, DurationArithmetic) {
    for (const json& row : rows("timedelta_ops")) {
        const std::string op = row["op"];
        const Duration a = duration_of(row["a"]);
        expect_row(row, [&]() -> json {
            if (op == "neg") {
                return fields(-a);
            }
            if (op == "abs") {
                return fields(abs(a));
            }
            if (op == "mul_int") {
                return fields(a * row["b"].get<std::int64_t>());
            }
            if (op == "div_int") {
                return fields(a / row["b"].get<std::int64_t>());
            }
            if (op == "floordiv_int") {
                return fields(floor_div(a, row["b"].get<std::int64_t>()));
            }
            if (op == "mul_float") {
                return fields(a * from_bits(row["b"]));
            }
            if (op == "div_float") {
                return fields(a / from_bits(row["b"]));
            }
            const Duration b = duration_of(row["b"]);
            if (op == "add") {
                return fields(a + b);
            }
            if (op == "sub") {
                return fields(a - b);
            }
            if (op == "div_td") {
                // Compared bit for bit: the quotient is correctly rounded, signed zero included.
                char hex[17];
                std::snprintf(hex, sizeof hex, "%016llx",
                              static_cast<unsigned long long>(bits_of(a / b)));
                return hex;
            }
            if (op == "floordiv_td") {
                return floor_div(a, b);
            }
            if (op == "mod_td") {
                return fields(a % b);
            }
            ADD_FAILURE() << "unknown op " << op;
            return nullptr;
        });
    }
}

TEST(TimeGolden, DurationStrAndTotalSeconds) {
    for (const json& row : rows("timedelta_str")) {
        SCOPED_TRACE(row.dump());
        const Duration d = duration_of(row["value"]);
        EXPECT_EQ(to_string(d), row["str"].get<std::string>());
        EXPECT_EQ(bits_of(d.total_seconds()), bits_of(from_bits(row["total_seconds"])));
    }
}

TEST(TimeGolden, DateAndDateTimeArithmetic) {
    for (const json& row : rows("arithmetic")) {
        const std::string op = row["op"];
        const LocalDateTime a = datetime_of(row["a"]);
        expect_row(row, [&]() -> json {
            if (op == "dt_diff") {
                return fields(a - datetime_of(row["b"]));
            }
            if (op == "date_diff") {
                return fields(a.date() - datetime_of(row["b"]).date());
            }
            const Duration d = duration_of(row["b"]);
            if (op == "dt_add") {
                return fields(a + d);
            }
            if (op == "dt_sub") {
                return fields(a - d);
            }
            if (op == "date_add") {
                return fields(a.date() + d);
            }
            if (op == "date_sub") {
                return fields(a.date() - d);
            }
            ADD_FAILURE() << "unknown op " << op;
            return nullptr;
        });
    }
}

TEST(TimeGolden, StrftimeOfDateTimesDatesAndTimes) {
    for (const json& row : rows("strftime")) {
        SCOPED_TRACE(row.dump());
        const LocalDateTime t = datetime_of(row["value"]);
        const std::string format = row["format"];
        EXPECT_EQ(foundation::strftime(t, format), row["datetime"].get<std::string>());
        EXPECT_EQ(foundation::strftime(t.date(), format), row["date"].get<std::string>());
        EXPECT_EQ(foundation::strftime(t.time(), format), row["time"].get<std::string>());
    }
}

TEST(TimeGolden, Strptime) {
    for (const json& row : rows("strptime")) {
        expect_row(row, [&] {
            return fields(foundation::strptime(row["text"].get<std::string>(),
                                               row["format"].get<std::string>()));
        });
    }
}

TEST(TimeGolden, FromTimestampLocalAndUtc) {
    for (const json& row : rows("from_timestamp")) {
        const double t = from_bits(row["timestamp"]);
        json local = row["local"];
        local["timestamp"] = row["timestamp"];
        expect_row(local, [&] { return fields(foundation::from_timestamp(t)); });
        json utc = row["utc"];
        utc["timestamp"] = row["timestamp"];
        expect_row(utc, [&] { return fields(foundation::utc_from_timestamp(t)); });
    }
}

TEST(TimeGolden, LocalWallTimesAcrossSummerTimeChanges) {
    for (const json& row : rows("local_wall_times")) {
        SCOPED_TRACE(row.dump());
        const LocalDateTime local = datetime_of(row["local"]);
        EXPECT_EQ(bits_of(foundation::to_timestamp(local)), bits_of(from_bits(row["timestamp"])));
        EXPECT_EQ(fields(foundation::local_to_utc(local)), row["utc"]);
        EXPECT_EQ(bits_of(foundation::utc_to_timestamp(local)),
                  bits_of(from_bits(row["as_utc_timestamp"])));
        EXPECT_EQ(fields(foundation::utc_to_local(local)), row["utc_to_local"]);
    }
}

}  // namespace
