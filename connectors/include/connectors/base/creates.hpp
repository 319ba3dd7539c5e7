// Creates whose outcome is unknown: the request went out, but no reply named the new record (a
// reply without its id, a server error, or no reply at all). The record may be at the service
// all the same, and the next pass would send the entry again; so the connector remembers such
// a create and looks for the record at the service before it creates the entry again. Kept in
// the connection's credentials, the one store a connector carries from pass to pass.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "connectors/base.hpp"
#include "foundation/json.hpp"

namespace connectors::base {

// The credentials key: entry id -> {"date": "YYYY-MM-DD", and what the connector needs to
// recognise the record}, oldest first.
inline constexpr const char* UNCONFIRMED = "unconfirmed_creates";
// The most remembered at once; the oldest goes first.
inline constexpr std::size_t UNCONFIRMED_MAX = 200;

// Remembers the create of the entry with the details given (a map) and sets
// credentials_changed. An entry without an id cannot be recognised later: nothing is kept.
void note_unconfirmed(Connector& connector, const PushEntry& entry,
                      const Json& details = Json::object());
// What note_unconfirmed kept for the entry id, or nullopt.
std::optional<Json> unconfirmed(const Connector& connector, const std::string& entry_id);
// Forgets the entry id (its record was found, or made under a known id); sets
// credentials_changed when something was kept.
void forget_unconfirmed(Connector& connector, const std::string& entry_id);
// Whether a failed create may have made the record all the same: a network failure (no reply,
// a cut reply, a server error, a reply that was not the service's) or a reply that named no
// usable record (maybe_made). A refusal, a sign-in or a rate limit made nothing.
bool outcome_unknown(const ConnectorError& error);

// What a connector does for one create that may have been made before.
struct CreateSteps {
    // What the service would show of the record, kept when the outcome is unknown.
    Json details = Json::object();
    // The id of the record an earlier create made, looked for with what was kept; nullopt when
    // it is not there.
    std::function<std::optional<std::string>(const Json& kept)> find;
    // Changes that record to the entry as it is now.
    std::function<void(const std::string& remote_id)> adopt;
    // Sends the create; the id the reply gives, or nullopt when it gives none.
    std::function<std::optional<std::string>()> send;
    // The refusal when the reply gives no id ("<Service> didn't return an id for the new entry.").
    std::string no_id;
};

// The entry created once: a record an earlier create of unknown outcome made is looked for
// first and taken over; otherwise the create is sent, and when its outcome is unknown (a
// network failure, or a reply without an id, refused with no_id) it is remembered. Returns the
// remote id.
std::string create_once(Connector& connector, const PushEntry& entry, const CreateSteps& steps);

// The newest of the ids (the highest number; of ids that are no numbers, the last given), or
// nullopt for none: of records alike, the one an unconfirmed create made last.
std::optional<std::string> newest(const std::vector<std::string>& ids);

}  // namespace connectors::base
