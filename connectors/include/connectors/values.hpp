// The values connectors read from replies and send to services, each worked out in one place:
// the text of a reply's member, identifiers read back as integers, hours to four places and
// whole minutes, the local zone's offset, the instants of the computer's local wall times (the
// zone's rules of that day, daylight saving included; never a fixed offset), and what requests
// are made of.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connectors/base/records.hpp"
#include "foundation/json.hpp"
#include "foundation/time.hpp"

namespace connectors::values {

using foundation::Json;
using foundation::LocalDateTime;

// ---- Reply members ---------------------------------------------------------------------------
//
// Read leniently: a member that is missing, null, empty or of another type reads as nothing.

// The member of an object, or null (also when the value is no object).
const Json& at(const Json& value, std::string_view key);
// The value when it is an object, else an empty object.
const Json& object_or_empty(const Json& value);
// Empty for a value that is empty (null, false, 0, "", [] or {}); else its text: a string
// unchanged, a number in its digits.
std::string text_of(const Json& value);

// Whether the object has the member and it is not empty (null, false, 0, "", [] or {}).
bool present(const Json& object, std::string_view key);
// The member as text (a text unchanged, a number in its digits) when it is present; else "".
std::string text_of(const Json& object, std::string_view key);
// The member when it is an object; else an empty object (absent, null, a list, a text).
Json object_of(const Json& object, std::string_view key);
// The elements of a list that are objects, in order; none when the value is no list.
std::vector<const Json*> objects(const Json& list);
// objects() of the member.
std::vector<const Json*> objects_at(const Json& object, std::string_view key);
// objects() copied: for a list that does not outlive the call (a reply read in the same line).
std::vector<Json> object_copies(const Json& list);
// The texts of the record's members under keys that are not empty, joined by one blank (a
// first and a last name).
std::string joined_texts(const Json& record, std::initializer_list<std::string_view> keys);
// The new record's id (the member under key, as text) of a create reply; a reply without one is
// a refusal, "<label> didn't return an id for the new entry.".
std::string new_record_id(const Json& reply, std::string_view key, std::string_view label);

// How the connections screens name a signed-in user: "name (e-mail)", else whichever of the two
// is known, else the service's own words.
std::string user_label(const std::string& name, const std::string& email,
                       const std::string& fallback);

// ---- Identifiers of records a service made ----------------------------------------------------
//
// Read strictly, in the one form each service writes them in: an id of another form is no id
// (a later update or delete would name no record, or another one).

enum class IdForm {
    integer,  // a JSON integer above zero (Harvest, Toggl Track)
    // A text of ASCII digits above zero (QuickBooks' "59", Productive's "1001"): these services
    // write their ids as texts, so a number in the id's place is none.
    digits,
    text,  // a non-empty text (Clockify, ClickUp, Xero, Wrike, BQE CORE)
    // A JSON integer other than zero, within int64 (BigTime numbers a record that is not yet
    // submitted below zero).
    signed_integer,
};
// The longest id text taken.
inline constexpr std::size_t ID_MAX = 200;

// The id as text when the value is one in the form: nullopt for anything else (absent, null, a
// flag, a list, an object, zero, a negative number, a fraction, a number beyond int64, a number
// where a text belongs or a text where a number belongs, an empty or blank text, a text with
// control characters or longer than ID_MAX).
std::optional<std::string> record_id(const Json& value, IdForm form);
// record_id of the object's member; nullopt when it lacks one (or is no object).
std::optional<std::string> record_id_at(const Json& object, std::string_view key, IdForm form);
// A create's reply that named no usable record: "<label> didn't return an id for the new
// entry.", refused, and maybe made (the record is looked for before the entry goes again).
base::ConnectorError no_id(std::string_view label);
// The new record's id of a create's reply (the member under key, in the form); no_id without
// one.
std::string new_record_id(const Json& reply, std::string_view key, std::string_view label,
                          IdForm form);

// ---- Numbers read back --------------------------------------------------------------------

// The longest entry a read-back takes, in minutes: longer is no entry any service holds, and
// past it the arithmetic of times would leave its range.
inline constexpr std::int64_t MINUTES_MAX = 1'000'000;
// Whole minutes (half to even) of a number of hours read from a reply: nullopt for a value that
// is no finite number, is negative, or comes to more than MINUTES_MAX.
std::optional<std::int64_t> minutes_read(double hours);
// The same of a JSON value: nullopt for one that is no number.
std::optional<std::int64_t> minutes_read(const Json& hours);

// An identifier as an integer: ASCII digits with an optional leading "-", white space around
// them ignored. Nullopt for anything else ("", "+5", "12abc", "1.5", a value beyond int64).
std::optional<std::int64_t> strict_int(std::string_view text);
// strict_int, or foundation::ValueError "invalid literal for int() with base 10: '<text>'".
std::int64_t whole_number(std::string_view text);
// strict_int as JSON, null for a text that is none: a linked id as a create's marker keeps it,
// where the create itself refuses such a link.
Json integer_or_null(std::string_view text);

// The id a service gave for a record it made: a non-zero JSON integer, or a text holding one,
// in decimal. Nullopt for everything else (absent, null, zero, empty, a fraction, a flag, a
// list, an object, words), which cannot name the record in a later update or delete.
std::optional<std::string> numeric_id(const Json& value);
// numeric_id of the object's member; nullopt when it lacks one (or is no object).
std::optional<std::string> numeric_id_at(const Json& object, std::string_view key);

// A remote id "parent/log" (a project's or a task's id, then the time log's), cut at its first
// "/": the log may hold more. Refused, naming the service, when there is no log to name.
struct LogId {
    std::string parent;
    std::string log;
};
LogId log_id(const std::string& remote_id, const std::string& label);

// ---- Hours and minutes ----------------------------------------------------------------------

// Hours rounded to four places, half to even on the binary value (0.03125 gives 0.0312).
double hours4(double hours);
// The shortest text that reads back as the same number, always with a point ("2.0", "0.25").
std::string hours_text(double hours);
// Hours as whole minutes, half to even (0.375 h gives 22, 0.125 h gives 8).
std::int64_t minutes_of(double hours);
// Whole minutes of a number of minutes, half to even (7.5 gives 8, 22.5 gives 22).
std::int64_t whole_minutes(double minutes);
// Whole minutes of a span: its seconds divided by 60, half to even (150 s give 2, 210 s give 4).
std::int64_t whole_minutes(const foundation::Duration& span);

// The local zone's offset from UTC at the instant (now when none is given), in whole minutes
// rounded down: 330 east of UTC at +05:30, -300 at -05:00, -1 at 30 seconds west.
std::int64_t local_offset_minutes(std::optional<double> epoch_seconds = std::nullopt);

// ---- Local wall times as instants ------------------------------------------------------------
//
// A wall time maps to an instant as the foundation's to_timestamp() maps it: in the hour a
// change repeats, its first occurrence; in the hour a change skips (which no clock shows), the
// offset from before the change. Every value below follows that one rule, as
// foundation::elapsed() does, so a start, an end and the time between them always agree.

// The offset east of UTC in force at the wall time, in whole seconds.
foundation::Duration utc_offset(const LocalDateTime& local);
// The instant as UTC text, "2024-01-15T08:00:00Z"; a fraction of a second is dropped.
std::string utc_text(const LocalDateTime& local);
// The wall time with its offset, "2024-01-15T09:00:00+01:00" (never "Z"); a fraction of a
// second is dropped. Without an offset when the zone's rules cannot place the moment.
std::string local_timestamp(const LocalDateTime& local);
// Milliseconds since 1970-01-01 00:00 UTC; a fraction of a millisecond is dropped.
std::int64_t epoch_ms(const LocalDateTime& local);

// ---- What requests are made of --------------------------------------------------------------

// A stored record sent back changed: its members, with every member of the new values laid over
// them (an existing member keeps its place).
Json laid_over(const Json& stored, const Json& fresh);
// The items in consecutive groups of at most size, in order; none for no items.
std::vector<std::vector<std::string>> batches(const std::vector<std::string>& items,
                                              std::size_t size);
// Sorts stably by a key made once per item.
template <class T, class KeyOf>
void stable_sort_by(std::vector<T>& items, KeyOf key_of) {
    using Key = decltype(key_of(items.front()));
    std::vector<std::pair<Key, T>> keyed;
    keyed.reserve(items.size());
    for (T& item : items) {
        Key key = key_of(item);
        keyed.emplace_back(std::move(key), std::move(item));
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    items.clear();
    for (auto& [key, item] : keyed) {
        items.push_back(std::move(item));
    }
}

}  // namespace connectors::values
