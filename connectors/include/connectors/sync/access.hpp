// A connection state as a sync pass starts it, and the two writers of a state file kept from
// overwriting each other: link editing (the connections screens) owns the link fields, the
// pass owns the ledger, the problems and its bookkeeping, and links_rev tells a pass's save
// whether links were saved since the pass loaded or last saved them. Each read-merge-write
// holds the kind's state lock (in this process and between processes).
#pragma once

#include <array>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connectors/store.hpp"
#include "foundation/files.hpp"
#include "foundation/json.hpp"

namespace connectors::sync {

using store::ConnectionState;

// The fields owned by link editing, in this order.
inline constexpr std::array<std::string_view, 9> LINK_FIELDS = {"projects",
                                                                "overhead",
                                                                "phase_map",
                                                                "auto_added",
                                                                "internal_project_id",
                                                                "remote_projects",
                                                                "remote_fetched_at",
                                                                "remote_activities",
                                                                "account"};

// The sentence of save_links when the state file cannot be read.
inline constexpr const char* LINKS_UNREADABLE =
    "Quillbrook couldn't read this connection's saved links just now. Try again.";

// The sentences of save_links for an edit loaded from a connection that the file no longer
// holds: one set up again since (or moved to another account), or one removed since.
inline constexpr const char* LINKS_OF_ANOTHER_CONNECTION =
    "This connection was set up again since these links were loaded; load them again.";
inline constexpr const char* LINKS_OF_A_REMOVED_CONNECTION =
    "This connection was removed since these links were loaded, so they were not saved.";

// save_links refused an edit loaded from another connection than the one the file holds now;
// nothing was written. what() is one of the two sentences above.
class LinksOfAnotherConnection : public foundation::files::FileError {
  public:
    LinksOfAnotherConnection(const char* sentence, std::filesystem::path path);
};

// The state a pass of the kind starts from, for the account the connector's credentials point
// at. An unreadable state, or an empty account key: the loaded state as it is. Another account
// than the stored one (compared in their stored form): the old file is set aside (never deleted),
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
// nothing, nor does "connection_id"), and links_rev one above the file's; a connection without
// a file yet gets its identity (connection_id) here. An edit loaded from the files goes only
// into the connection it was loaded from (the same connection_id; one built, never loaded, goes
// into whichever the file holds). Returns the state as saved. Throws
// foundation::files::FileError with LINKS_UNREADABLE when the file cannot be read,
// LinksOfAnotherConnection when the edit was loaded from another connection (in both, nothing
// written), foundation::ValueError for a named value of the wrong shape, and what saving
// throws.
ConnectionState save_links(const ConnectionState& edited,
                           const std::vector<NamedValue>& extra = {});

}  // namespace connectors::sync
