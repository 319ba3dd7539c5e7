// What a sync pass tells the user through notices, each keyed "connector:<kind>:...", so that
// one connection's notices never touch another's: an entry to delete at the service by hand,
// a sign-in that stopped working, and the entries the office changed on the service's side.
#pragma once

#include <string>
#include <vector>

#include "connectors/base.hpp"
#include "connectors/store.hpp"
#include "connectors/sync/plan.hpp"
#include "connectors/sync/result.hpp"

namespace connectors::sync {

// "Mon Mar 3": the weekday, the month and the day of the month without a leading zero.
std::string _day_text(const Date& date);

// For a service that lets no app delete time: asks the user to delete the entry there by hand
// ("connector:<kind>:delete:<entry id>"), then forgets its ledger and problem records. A
// notice that cannot be posted is thrown, and the records stay for a later pass.
void _delete_by_hand(const base::Connector& connector, ConnectionState& state, const Op& o);

// Posts the sign-in notice ("connector:<kind>:sign-in") after a refused sign-in, clears it
// after a pass without error, and leaves it after any other error. Never fails.
void _sign_in_notice(const std::string& kind, const std::string& label, const SyncResult& res);

// Tells which entries the office changed ("connector:<kind>:office:<now_iso>"): the first six
// texts and "and N more". Never fails.
void _office_notice(const std::string& kind, const std::string& label,
                    const std::vector<std::string>& words);

}  // namespace connectors::sync
