// Creates whose outcome is unknown: the request went out, but no reply named the new record (a
// reply without a usable id, a server error, or no reply at all). The record may be at the
// service all the same; the sync engine keeps such a create's intent and has the connector look
// for the record (find_created) before it sends the entry again.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "connectors/base.hpp"
#include "connectors/base/listing.hpp"
#include "foundation/time.hpp"

namespace connectors::base {

// Whether a failed create may have made the record all the same: a network failure (no reply,
// a cut reply, a server error, a reply that was not the service's) or one that says so
// (maybe_made: a reply that named no usable record, a 503 asking to wait). A refusal, a
// sign-in or a 429 made nothing.
bool outcome_unknown(const ConnectorError& error);

// The newest of the ids of records alike: the highest number, or the last given when they are
// not numbers; nullopt for none. Of records alike, the one a lost create made last.
std::optional<std::string> newest(const std::vector<std::string>& ids);

// The day a create's marker names (its "date"). A marker that names none names no record to look
// for: a "refused" ConnectorError with the sentence.
foundation::Date marked_day(const Json& marker, const std::string& refusal);

// The rows of a listing searched for a lost create's record. A listing cut short throws a
// "network" ConnectorError with its sentence: not knowing is not "not there", and taking it so
// would make the entry twice.
const std::vector<Json>& searched_rows(const Listing& found);

}  // namespace connectors::base
