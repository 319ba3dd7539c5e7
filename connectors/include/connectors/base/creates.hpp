// Creates whose outcome is unknown: the request went out, but no reply named the new record (a
// reply without a usable id, a server error, or no reply at all). The record may be at the
// service all the same; the sync engine keeps such a create's intent and has the connector look
// for the record (find_created) before it sends the entry again; one rule (find_ours) decides
// whether a listed record is that create's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "connectors/base/connector.hpp"
#include "connectors/base/listing.hpp"
#include "foundation/time.hpp"

namespace connectors::base {

// Whether a failed create may have made the record all the same: a network failure (no reply,
// a cut reply, a server error, a reply that was not the service's) or one that says so
// (maybe_made: a reply that named no usable record, a 503 asking to wait). A refusal, a
// sign-in or a 429 made nothing.
bool outcome_unknown(const ConnectorError& error);

// A record as a look for a lost create compares it, the same shape for every service: what the
// service keeps of what a create sends. The lost create's own shape (from its marker) is
// "sought"; a listed record's is "seen". A field the kind does not compare stays unset on both
// sides (a listing bounded by it, or a service that keeps none).
// Every member has an initializer of its own, so a kind names only the fields it compares.
struct Sighting {
    std::string id{};  // the remote id the entry is kept under; empty on the sought side
    std::optional<std::string> user{};
    std::optional<std::string> project{};
    std::optional<std::string> task{};   // the task, phase, activity or service item
    std::optional<std::string> day{};    // YYYY-MM-DD
    std::optional<std::string> start{};  // as the service writes it (an instant, a clock time)
    std::optional<std::string> end{};
    std::optional<std::int64_t> length{};  // in the kind's own unit (minutes, seconds)
    std::optional<std::string> note{};     // the note as the service keeps it
    // A mark the create writes into the record that names the entry exactly (its own id):
    // where the sought shape sets one, it alone decides, whatever else the user changed at the
    // service since.
    std::optional<std::string> mark{};
    // A record that may hold the create's time among other time the service does not tell
    // apart (one record of a day that several entries add to).
    bool unsure = false;
};

// Whether one of the records seen is the lost create's. Where the sought shape sets a mark, a
// record is alike when it carries that mark, and no other field is compared. Otherwise every
// field the sought shape sets must agree (a record without it does not), and a record that sets
// a field the sought shape lacks (a marker written before it kept that field) cannot be told
// for ours. A record whose id is taken (the ledger holds it for an entry) is never ours. One
// record left that is surely ours is the create's; two or more left, or one that cannot be
// told, is unsure (with the records left, and whether one may hold other time); none is
// absent. The order of the records plays no part.
Found find_ours(const Sighting& sought, const std::vector<Sighting>& seen,
                const std::unordered_set<std::string>& taken);

// The day a create's marker names (its "date"). A marker that names none names no record to look
// for: a "refused" ConnectorError with the sentence.
foundation::Date marked_day(const Json& marker, const std::string& refusal);

// The days a look lists: the marker's day and a day either side of it, so that the service's
// reading of the bounds (in the user's own zone, or as instants) cannot leave the record out;
// the day itself is compared (Sighting::day).
struct MarkedDays {
    foundation::Date day;
    foundation::Date first;
    foundation::Date last;
};
MarkedDays marked_days(const Json& marker, const std::string& refusal);

// The marker's member as text (values::text_of), nullopt when it has none: a marker written
// before its kind kept that field, whose look then cannot tell a record for the create's.
std::optional<std::string> marked(const Json& marker, std::string_view key);

// A length a record or a marker holds as a whole number (minutes, seconds): nullopt for a value
// that is none (a fraction, a text, null).
std::optional<std::int64_t> whole_length(const Json& value);

// The instant a marker's text names (an ISO date-time, with its offset or in local time),
// moved by the days given, as UTC text ("2025-03-02T09:00:00Z"): a bound of a look a day
// either side of a start. A text that names no instant is refused ("refused" ConnectorError
// with the sentence).
std::string utc_moved(std::string_view instant, int days, const std::string& refusal);

// The rows of a listing searched for a lost create's record. A listing cut short throws a
// "network" ConnectorError with its sentence: not knowing is not "not there", and taking it so
// would make the entry twice.
const std::vector<Json>& searched_rows(const Listing& found);
// The same for a reply of one page: its rows as read (nullopt for a reply that holds none).
// Rows missing, or any that is no object, throw a "network" ConnectorError with the sentence.
const std::vector<Json>& searched_rows(const std::optional<std::vector<Json>>& rows,
                                       const std::string& unreadable);

}  // namespace connectors::base
