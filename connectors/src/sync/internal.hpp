// What the sync engine's sources, the project setup and the tests share beyond the public
// headers: matching's prepared forms, the steps of a pass, and the records and notices it
// writes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "connectors/base/connector.hpp"
#include "connectors/store.hpp"
#include "connectors/sync/access.hpp"
#include "connectors/sync/linking.hpp"
#include "connectors/sync/matching.hpp"
#include "connectors/sync/plan.hpp"
#include "connectors/sync/read_back.hpp"
#include "connectors/sync/refresh.hpp"
#include "connectors/sync/resolve.hpp"
#include "connectors/sync/result.hpp"
#include "connectors/sync/run.hpp"
#include "foundation/files.hpp"

namespace connectors::sync {

// ---- Matching -----------------------------------------------------------------------------------

// The text lower-cased (full Unicode lower case), then stripped of everything but a to z and
// 0 to 9: "21-004", "21 004" and "21004" give one key, "A-12 / Smith House" gives
// "a12smithhouse"; accented letters vanish.
std::string _norm(std::string_view text);

// Whether the number, trimmed and lower-cased, occurs literally in the lower-cased text with no
// ASCII letter or digit right before or after it. False for an empty number.
bool _stands_alone(std::string_view number, std::string_view text);

// ---- For the setup, which matches many local projects against one list ----

// A remote project with the forms the rules compare, made once.
struct Candidate {
    const base::RemoteProject* project;
    std::string code;          // _norm(code)
    std::string name;          // _norm(name)
    std::string lower_code;    // lower(code), for _stands_alone
    std::string lower_name;    // lower(name)
    std::string written;       // the code trimmed, its case and punctuation kept
    std::string written_name;  // the name trimmed, its case and punctuation kept
};

Candidate _candidate_of(const base::RemoteProject& remote);
std::vector<Candidate> _candidates(const std::vector<base::RemoteProject>& remote);

// A local project's number and name in the forms the rules compare, made once.
struct Local {
    std::string n;        // _norm(number)
    std::string nm;       // _norm(name)
    std::string needle;   // the number trimmed and lower-cased, for _stands_alone
    std::string written;  // the number trimmed, its case and punctuation kept
};
Local _local(std::string_view number, std::string_view name);

// sure_project and suggest_project over prepared candidates; the index of the project found.
std::optional<std::size_t> _sure_index(const Local& local,
                                       const std::vector<Candidate>& candidates);
std::optional<std::size_t> _suggest_index(const Local& local,
                                          const std::vector<Candidate>& candidates);

// ---- For linking without asking: the whole local list, so that one project's sure match is
// never a look-alike's remote project ----

// The numbers and names a local list holds. A sure match made without asking the user is not
// taken where it could be another local project's: for a project whose number normalises like
// another's ("24-017" and "24017"), only the remote project that carries its number as written,
// as its code or at the head of its name ("24017 Riverside Library"), and by the head of the name
// only when its code is not another local project's number ("24-017 Riverside" with the code
// "24017" is 24017's); never by name when the remote project's code is another local project's
// number, or when another local project has the same name; never by a number standing alone in a
// remote project whose code is another local project's number.
class LookAlikes {
  public:
    explicit LookAlikes(const std::vector<Project>& projects);

    // The sure match of a project of the list, or nullopt also where it is not safe.
    std::optional<std::size_t> sure_index(const Local& local,
                                          const std::vector<Candidate>& candidates) const;
    // The same against a list of this one candidate.
    bool sure_of_one(const Local& local, const Candidate& candidate) const;

    // Whether more than one number of the list normalises to this key (never for "").
    bool shared_number(const std::string& key) const;
    // Whether a project of the list with another number has a name that normalises alike.
    bool shared_name(const Local& local) const;
    // Whether the candidate's code is the number of a project of the list other than local's:
    // it normalises to another number, or to local's own number shared with a look-alike and
    // is not local's number as written.
    bool anothers(const Local& local, const Candidate& candidate) const;

  private:
    std::unordered_map<std::string, std::set<std::string>> numbers_;  // _norm(number) -> numbers
    std::unordered_map<std::string, std::set<std::string>> names_;    // _norm(name) -> numbers
};

// One linking gives a remote project to one local project at most. Each local project that
// would take a remote project claims it; a remote project claimed by two or more local
// projects, or linked already (a link's project_id, one the user made included), goes to none
// of them: their entries are held back as unlinked until the user links them. Local projects
// are told apart by number, so that a number listed twice claims once.
class Claims {
  public:
    // The remote projects the state's links hold already.
    explicit Claims(const store::ConnectionState& state);

    // The local project with this number, at this index of the caller's list, would take the
    // remote project.
    void claim(const std::string& remote_id, const std::string& number, std::size_t at);
    // Whether two or more local projects claimed the remote project.
    bool contested(const std::string& remote_id) const;
    // The index of the one local project that may take the remote project: its only claimant
    // (the first index that number claimed at), where the remote project is not linked.
    std::optional<std::size_t> sole(const std::string& remote_id) const;

    bool linked(const std::string& remote_id) const { return linked_.contains(remote_id); }
    // Records a link made to the remote project.
    void link(const std::string& remote_id) { linked_.insert(remote_id); }

  private:
    struct Claim {
        std::string number;
        std::size_t at;
        bool contested;
    };
    std::set<std::string> linked_;
    std::unordered_map<std::string, Claim> claims_;  // remote id -> its claim
};

// ---- Linking and the project list ---------------------------------------------------------------

// The unlinked-project problem of an entry whose local project is one of two or more that
// would each take one remote project (auto_link links none of them), told as such: "Projects
// 2400 and 2401 would both take Harvest project 'Riverside'; link one of them by hand."
void _tell_contests(std::vector<Op>& ops, const store::ConnectionState& state,
                    const std::vector<Project>& projects);

// The given projects, then those of the stored list whose number (exact text) none of them has.
std::vector<Project> _current_projects(const std::vector<Project>& projects);

// Stores the rows in the project list; throws std::runtime_error with the store's error
// sentence, else its status word, when the list was not saved.
void _save_projects(const std::vector<Project>& rows);

// Whether the firm's project list is used in the shared mode.
bool _list_is_shared();

// ---- The pass lock, account keys and saving a pass ----------------------------------------------

// The pass lock: held by a whole sync pass, so that passes never overlap in a process. Plain,
// not re-entrant; taken before any state lock, never while one is held.
std::mutex& _lock();

// After the label: the pass of another program (holding store::PassLock) did not end within
// the wait.
inline constexpr const char* PASS_BUSY =
    " is being synced by another Quillbrook program that hasn't finished, so nothing was sent "
    "this time. It will try again.";

// An account key in the form in which it is stored and compared: the key name, ":" and the
// value trimmed; for an address ("host", "site", "endpoint") without its trailing "/" and with
// its scheme and host lower-cased (a bare host name wholly); a "tenant_id" (a GUID) lower-cased.
// Two spellings of one account give the same form.
std::string _account_form(std::string_view account_key);

// Saves a pass's state: under the kind's lock, when links were saved since the pass loaded or
// last saved them (another links_rev in the file), the file's link fields and links_rev are
// taken into the pass's state first; then the pass's state is written. Writes nothing when the
// file cannot be read (false: the save was dropped), or when the connection was forgotten (its
// file removed), or forgotten and set up again (a file of another connection_id), since the pass
// loaded it: the state is then marked forgotten, and no later save writes it. Throws what saving
// throws.
bool _save_pass(ConnectionState& state);

// ---- Fetches due and refreshed credentials ------------------------------------------------------

// Whether a fetch is due: the stamp cannot be read (empty, not a date-time, with a zone), or
// now is at least every after it. A stamp after now is not due.
bool _due(const std::string& stamp, const foundation::LocalDateTime& now,
          const foundation::Duration& every);

// Stores the connector's credentials for the kind when it changed them, and clears the mark;
// only while the store still holds the sign-in the pass started from (a sign-in made since keeps
// its own, a connection removed keeps none: Connector::store_credentials). Throws what storing
// throws, the mark kept.
void _save_refreshed(const std::string& kind, base::Connector& connector);

// ---- Resolving an entry -------------------------------------------------------------------------

// The display label of a service kind in these sentences: the registered class's label (even
// an empty one), else the kind with its first character upper-cased and the rest lower-cased.
std::string _label(std::string_view kind);

// The remote task for an entry of a linked project, or nullopt: the link's phase_tasks under
// the phase ("" without one), the connection's phase map when its task is among the remote
// project's (or the remote project is not in the snapshot), the remote task named like the
// phase, the link's default task, the remote project's only task. remote may be null, and so
// may phase_map.
std::optional<std::string> _task_for(const base::RemoteProject* remote,
                                     const foundation::Json& link,
                                     const std::optional<std::string>& phase,
                                     const foundation::Json* phase_map);

// The entry's activity name: its extra "activity" as text, "" when absent or empty.
std::string _activity_of(const TimeEntry& entry);

// ---- Planning -----------------------------------------------------------------------------------

// The record a connector is given for the entry under these ids; state, when given, supplies
// the activity's remote id.
base::PushEntry _push(const TimeEntry& entry, const std::string& project_id,
                      const std::string& task_id, const ConnectionState* state = nullptr);

// ---- Sending ------------------------------------------------------------------------------------

// Sends the creates in one create_entries call and the updates in one update_entries call and
// records each answer, matched by position. Gives back the deletions, still to be sent one at
// a time; an empty list once the sending stopped (a refused sign-in, an unreachable service, a
// rate limit, or an answer shorter than the group sent, whose unanswered entries the service
// may hold: they are neither recorded nor refused, their intents stay so that a later pass
// looks for them at the service before it sends them again, and nothing more is sent this
// pass).
std::vector<Op> _run_batches(base::Connector& connector, ConnectionState& state,
                             const std::vector<Op>& todo, SyncResult& res,
                             std::set<std::string>& live, const Checkpoint& intend = {});

// ---- Recording answers --------------------------------------------------------------------------

// The sentence of a restore for a lock code ("invoiced", "changed"; anything else reads as
// "changed"), with the service's label in it.
std::string _lock_reason(std::string_view code, std::string_view label);

// The problem record of a planned problem: {"date", "reason", "at", ["code"], ["project"]}.
Json _problem(const Op& o);

// The ledger record of an entry the service took under remote_id. Throws
// std::invalid_argument for an operation without its entry.
Json _ledger_record(const ConnectionState& state, const Op& o, const std::string& remote_id);

// Stores the ledger record of an entry the service took under remote_id, replacing any earlier
// one whole, and drops the entry's problem record and intent. Throws std::invalid_argument for
// an operation without its entry.
void _record(ConnectionState& state, const Op& o, const std::string& remote_id);
void _store_record(ConnectionState& state, const std::string& entry_id, Json record);

// ---- Creates whose answer was lost --------------------------------------------------------------

// Writes the intent of a create into the state (the record its answer completes, and the
// connector's marker of it), touched for the next journal line.
void _intend(ConnectionState& state, base::Connector& connector, const Op& o,
             const base::PushEntry& push);
// The create's outcome is known and made nothing: its intent goes.
void _settle(ConnectionState& state, const std::string& entry_id);

// The sentences of an entry held back because a create of it may have reached the service: the
// service gives no way to look; a look has not answered yet; or it found records that could each
// be the create's (how many alike at the last look, and whether one record of a day may hold
// it among other time), each saying what ends the hold.
std::string _maybe_sent_reason(std::string_view label);
std::string _unchecked_reason(std::string_view label);
std::string _unsure_reason(std::string_view label, long long alike, bool shared = false);
// The sentence of the hold of an entry with this intent (nullptr for none), by why it is held:
// the same in the pass's problem and in held_back.
std::string _held_reason(const base::Traits& traits, const Json* intent);

// Looks for the record of every create the state still has an intent of: found, it is
// recorded as sent; not there, the intent goes and the entry is planned anew. A service that
// takes a create again as the same entry (Traits::at_least_once) is not asked: the intents go
// and the entries are sent again. An intent of a lost journal line holds no marker to look for:
// it waits for the plan (_look_up_lost). Throws a ConnectorError of kind "auth" as it comes;
// other failures keep their intents, and so does a look that finds records it cannot tell the
// create's from (unsure), which the intent keeps with why. A marker an earlier release wrote,
// which lacks fields the looks now compare, is completed from what the intent recorded of the
// push where that tells more. The last left of records once seen alike is never taken for the
// create's on that alone (unless its mark names the entry).
struct Settled {
    int found = 0;  // recorded as sent
    // Intents that stay: no way to look, the look failed, or it found records that could each
    // be the create's, none told for it (held back, never sent again on a guess).
    std::set<std::string> unsettled;
};
Settled _settle_intents(base::Connector& connector, ConnectionState& state);

// ---- Journal lines that do not read ----

// The intent given to an entry that a journal line which does not read may name: its create
// may have gone out, so it is looked for at the service (by the marker of its create now)
// before the entry is sent again.
Json _lost_intent();
bool _is_lost_intent(const Json& intent);

// Recovers from the journal lines that load_state found do not read (state.torn): keeps a copy
// of the journal as it is, gives a lost intent to each entry they may name (those they name;
// where one names no entry that reads, every entry of the window the ledger holds no record of),
// logs a line, and clears torn, so that the next save folds them away. Gives the sentence for
// the user. Throws FileError when the copy cannot be made (nothing changed).
std::string _recover_torn(ConnectionState& state, const base::Traits& traits,
                          const EntriesByDate& window);

// The plan after looking for every create or update of an entry with a lost intent by the marker
// its create carries now: found, the record is the entry's (recorded as sent, the operation
// dropped, counted in settled.found); not there, the intent goes and the operation stays; the
// look failed or could not tell, the intent stays (in settled.unsettled, for _hold_unsettled,
// the intent keeping why it could not tell); the marker could not be made (the connector refused
// the entry's link), the intent stays and the operation is a problem coded "refused" in the
// connector's words. Lost intents of entries the plan has no operation for go. Throws a
// ConnectorError of kind "auth" as it comes, and of no other kind.
std::vector<Op> _look_up_lost(base::Connector& connector, ConnectionState& state,
                              std::vector<Op> ops, Settled& settled);

// The plan with every create or update of an entry whose create may have reached the service
// held back as a problem ("maybe_sent") with the sentence of its intent's hold (_held_reason).
// (A service whose creates are sent again, Traits::at_least_once, has none unsettled:
// _settle_intents lets them all go.)
std::vector<Op> _hold_unsettled(std::vector<Op> ops, const std::set<std::string>& unsettled,
                                const base::Traits& traits, const Json& intents);
// An entry held back because its look was unsure and deleted in Quillbrook since (not among the
// window's entries, its day read): nothing is deleted at the service for it, since no record
// there is provably its own; its intent goes, so that it is looked up no more. Gives a sentence
// for each.
std::vector<std::string> _drop_deleted_holds(ConnectionState& state, const EntriesByDate& window,
                                             const std::string& label);
// Where the service gives no way to look, the intents of entries the plan has no more work for
// go: nothing is left to send for them.
void _drop_unplanned_intents(ConnectionState& state, const std::set<std::string>& unsettled,
                             const std::vector<Op>& ops, const base::Traits& traits);

// Stores the refusal as the entry's problem record ({"date", "code": "refused", "reason":
// "<label> refused it: <message>", "at"}) and keeps it past this pass (live).
void _refused(ConnectionState& state, const base::Connector& connector, const Op& o,
              const base::ConnectorError& e, std::set<std::string>& live);

// The service holds the entry locked: with a sent copy in its ledger record, a restore record
// (the service's sentence as its reason) and the problem record dropped; without one, refused.
void _locked(ConnectionState& state, const base::Connector& connector, const Op& o,
             const base::ConnectorError& e, std::set<std::string>& live, SyncResult& res);

// ---- Reading back -------------------------------------------------------------------------------

// The local phase a remote task id stands for in the project of that number: from the link's
// phase tasks, the connection's phase map, or the name of the linked remote project's task;
// keep when the id is empty or found nowhere.
std::optional<std::string> _phase_for_task(const store::ConnectionState& state,
                                           const std::optional<std::string>& number,
                                           const std::string& task_id,
                                           const std::optional<std::string>& keep);

// ---- Notices ------------------------------------------------------------------------------------

// What a sync pass tells the user through notices, each keyed "connector:<kind>:...", so that
// one connection's notices never touch another's: an entry to delete at the service by hand,
// a sign-in that stopped working, and the entries the office changed on the service's side.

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
