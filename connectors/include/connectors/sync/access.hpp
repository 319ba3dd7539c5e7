// A connection state as a sync pass starts it, and the two writers of a state file kept from
// overwriting each other: link editing (the connections screens) owns the link fields, the
// pass owns the ledger, the problems and its bookkeeping, and links_rev tells a pass's save
// whether links were saved since the pass loaded or last saved them. Each read-merge-write
// holds the kind's state lock (in this process and between processes).
#pragma once

#include <array>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connectors/store.hpp"
#include "foundation/json.hpp"

namespace connectors::sync {

using store::ConnectionState;

// The fields owned by link editing, in this order.
inline constexpr std::array<std::string_view, 9> LINK_FIELDS = {
    "projects",        "overhead",          "phase_map",         "auto_added", "internal_project_id",
    "remote_projects", "remote_fetched_at", "remote_activities", "account"};

// The pass lock: held by a whole sync pass, so that passes never overlap in a process. Plain,
// not re-entrant; taken before any state lock, never while one is held.
std::mutex& _lock();

// The sentence of save_links when the state file cannot be read.
inline constexpr const char* LINKS_UNREADABLE =
    "Quillbrook couldn't read this connection's saved links just now. Try again.";

// An account key in the form in which it is stored and compared: the key name, ":" and the
// value trimmed; for an address ("host", "site", "endpoint") without its trailing "/" and with
// its scheme and host lower-cased (a bare host name wholly); a "tenant_id" (a GUID) lower-cased.
// Two spellings of one account give the same form.
std::string _account_form(std::string_view account_key);

// The state a pass of the kind starts from, for the account the connector's credentials point
// at. An unreadable state, or an empty account key: the loaded state as it is. Another account
// than the stored one (compared in _account_form): the old file is set aside (never deleted),
// the "connector:<kind>:account" notice posted (a failure to post ignored), and a fresh state
// of the new account is given. Otherwise the loaded state, its account set. Writes nothing but
// the set-aside. Throws foundation::files::FileError with a sentence when the old file could
// not be set aside: a fresh state saved over it would lose its ledger and send all again.
ConnectionState state_for(const std::string& kind, const std::string& account_key,
                          const std::string& label = "");

// A value for one named field of the state, set after the link fields are copied.
using NamedValue = std::pair<std::string, foundation::Json>;

// Saves link edits: under the kind's lock, the state as the file holds it now takes the link
// fields of the edited state, then each named value (a name that is no stored field changes
// nothing), and links_rev one above the file's. Returns the state as saved. Throws
// foundation::files::FileError with LINKS_UNREADABLE when the file cannot be read (nothing
// written), foundation::ValueError for a named value of the wrong shape, and what saving
// throws.
ConnectionState save_links(const ConnectionState& edited, const std::vector<NamedValue>& extra = {});

// Saves a pass's state: under the kind's lock, when links were saved since the pass loaded or
// last saved them (another links_rev in the file), the file's link fields and links_rev are
// taken into the pass's state first; then the pass's state is written. Writes nothing when the
// file cannot be read, or when the connection was forgotten (its file removed) since the pass
// loaded it. Throws what saving throws.
void _save_pass(ConnectionState& state);

}  // namespace connectors::sync
