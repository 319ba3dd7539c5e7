// The base of every service connector: one object stands for one connection to one service and
// holds its credentials and its HTTP client. The class-level traits tell the sync engine, the
// project setup and the connections screens how the service behaves; they are read from the
// class (its TRAITS()) or from any connector (traits()) alike.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "connectors/base/records.hpp"
#include "connectors/http.hpp"
#include "connectors/oauth.hpp"
#include "foundation/json.hpp"
#include "foundation/time.hpp"

namespace connectors::base {

// What one service class is, the same for all its connectors. Defaults are the base's.
struct Traits {
    std::string kind;   // registry key; names the stored credentials and the state file
    std::string label;  // the service's name in messages
    std::string title;  // a longer title for the connections screens
    std::string beta;   // a caution shown with a newer connection
    std::string new_;   // a note shown with a just-added connection ("new")
    std::string blurb;  // what the connection sends
    std::vector<CredentialField> credential_fields;  // empty for a browser sign-in
    std::string token_help_url;
    std::vector<std::string> token_steps;
    std::string token_help_label;
    bool can_delete = true;            // false: entries are deleted by hand
    bool needs_links = true;           // entries need a remote project link
    bool task_optional = false;        // an entry may go without a remote task
    bool categories_unlinked = false;  // the overhead category travels in the note
    std::string project_word = "project";
    bool batch = false;                               // creates and updates go out in groups
    bool can_read_back = false;                       // read_entries is supplied
    bool uses_activities = false;                     // entries carry an activity
    bool can_find_created = false;                    // find_created is supplied
    bool at_least_once = false;                       // a lost create is sent again (same entry id)
    std::optional<foundation::Duration> send_every;   // for the sync scheduler outside
    std::optional<foundation::Duration> min_refresh;  // floor between project list refreshes
    std::optional<oauth::OAuthConfig> oauth;          // browser sign-in settings
    std::vector<std::string> ACCOUNT_KEYS = {"realm_id", "organisation", "tenant_id", "account_id",
                                             "firm",     "workspace_id", "team_id",   "host",
                                             "site",     "endpoint"};
    std::string account_word = "organisation";
    std::string account_prompt = "Send time to:";
};

// Whether a service can be offered at all: no OAuth, or OAuth with a client identifier.
bool available(const Traits& traits);

// An account a connection can send time to: (identifier, display name).
using Account = std::pair<std::string, std::string>;
// Of a batch create: the new remote id, or why the service refused that entry.
using Created = std::variant<std::string, ConnectorError>;

// What a look for the record of a create whose answer was lost gave: the record (ours), none
// (absent: the entry may go again), or records that could each be it with none told for ours
// (unsure: the entry is held back, never sent again on a guess).
struct Found {
    enum class Is { absent, ours, unsure };
    Is is = Is::absent;
    std::string id;  // with ours: the record's remote id
    // With ours: the record carries the entry's own mark, which names the entry exactly.
    bool marked = false;
    // With unsure, why: the remote ids of the records that could each be the create's, in
    // order, and whether one of them may hold the create's time among other time (one record
    // of a day that several entries add to).
    std::vector<std::string> alike{};
    bool shared = false;

    static Found absent() { return {}; }
    static Found ours(std::string id) { return {Is::ours, std::move(id)}; }
    static Found unsure() { return {Is::unsure, {}}; }
    // Two answers are equal when they answer the same (what, and which record); why a look was
    // unsure is told beside the answer.
    bool operator==(const Found& other) const { return is == other.is && id == other.id; }
};

// One connection to one service. Not for two threads at once: access_token changes the
// credentials in place.
class Connector {
  public:
    // Keeps a copy of the credentials (an object; null counts as empty) and the client, or a
    // new JsonHttp with the default transport. Sends nothing.
    Connector(const Traits& traits, foundation::Json credentials,
              std::shared_ptr<connectors::http::JsonHttp> http = nullptr);
    virtual ~Connector() = default;
    Connector(const Connector&) = delete;
    Connector& operator=(const Connector&) = delete;

    const Traits& traits() const { return *traits_; }
    const std::string& kind() const { return traits_->kind; }
    const std::string& label() const { return traits_->label; }

    // ---- The same for every service ----

    // "key:value" of the first ACCOUNT_KEYS credential that is set, trimmed; else empty. A
    // service whose account is named otherwise gives its own.
    virtual std::string account_key() const;
    bool available() const { return base::available(*traits_); }
    // Withdraws a browser sign-in (the refresh token, else the access token); false without
    // OAuth. Changes no credentials.
    bool revoke();
    // A current access token, refreshed first when it is about to expire; the refreshed values
    // are merged into the credentials and stored at once while the store holds this connector's
    // sign-in (holds_own_sign_in). Where it holds another sign-in, credentials_changed is cleared:
    // the map is not that sign-in's to store. Throws ConnectorError.
    std::string access_token();
    // Whether the credentials stored for the kind (given) are still this connector's sign-in: the
    // one it was made from or last stored, or the one it holds now. A sign-in is named by its
    // refresh token where the service signs in through OAuth, else by the values of the fields the
    // user enters. A new sign-in, or none (the connection removed), is another's.
    bool holds_own_sign_in(const foundation::Json& stored) const;
    // Stores the credentials under the kind while the store holds this connector's sign-in
    // (checked just before), and clears credentials_changed; where it holds another, or none,
    // stores nothing and clears it too: this map is no longer one to store. Whether it stored.
    // Throws what storing throws, credentials_changed kept.
    bool store_credentials(const std::string& kind);
    // A credential as text with its ends trimmed; empty when it is missing, null, false or empty.
    std::string credential(std::string_view key) const;
    // The credential values that are never shown, logged or stored in the clear: those of the
    // secret credential fields and of every key that names a credential (tokens, keys,
    // passwords).
    std::vector<std::string> secret_values() const;

    // ---- With a default in the base ----

    virtual std::vector<Account> choose_account();
    virtual void use_account(const std::string& account_id);
    virtual foundation::Json account_info();
    virtual std::vector<RemoteTask> list_activities();
    // The note as the service will hold it: white space collapsed.
    virtual std::string note_as_sent(const std::string& note);

    // ---- Supplied by each service (the base's throw NotImplementedError); the creates are the
    // base's, around the service's make_entry and make_entries ----

    // Names the signed-in user; may store identifiers it learns.
    virtual std::string whoami();
    virtual std::vector<RemoteProject> list_projects();
    // The new entry's remote id. What it sends makes a record and goes out once: the client's
    // requests are marked as creates (http::Creating) while the service's make_entry runs.
    std::string create_entry(const PushEntry& entry);
    // The remote id after the update when it changed; nullopt or empty when it did not.
    virtual std::optional<std::string> update_entry(const std::string& remote_id,
                                                    const PushEntry& entry);
    virtual void delete_entry(const std::string& remote_id);
    // Remote id -> the entry the service holds; missing or nullopt: gone at the service.
    virtual std::map<std::string, std::optional<RemoteEntry>> read_entries(
        const std::vector<std::string>& remote_ids);
    // One result per entry, in order; where the service's answer names the entries, they are
    // matched by those names, not by position. A failure of the whole request is thrown. The
    // entries a shorter answer leaves out may be at the service all the same: the sync engine
    // keeps their intents and looks for them (find_created) before it sends them again. Goes
    // out once, as create_entry does, through the service's make_entries.
    std::vector<Created> create_entries(const std::vector<PushEntry>& entries);
    // One result per pair, in order: an error for a pair the service refused, else nullopt.
    virtual std::vector<std::optional<ConnectorError>> update_entries(
        const std::vector<std::pair<std::string, PushEntry>>& entries);

    // ---- Finding a create whose answer was lost ----

    // What is written down before a create goes out, so that the record can be found at the
    // service when no answer names it (a kill, a cut connection, a reply without an id): the
    // service's own form of what the record will show. The base's: the date, the remote
    // project and task, start and end, hours and the note as the service will hold it.
    virtual Json create_marker(const PushEntry& entry);
    // The record such a create made, decided by base::find_ours: taken holds the remote ids
    // the ledger keeps for entries (none of them is the lost create's). Throws ConnectorError
    // as any call does. Supplied where traits().can_find_created is set; the base's throws
    // NotImplementedError.
    virtual Found find_created(const Json& marker, const std::unordered_set<std::string>& taken);

    foundation::Json credentials;
    std::shared_ptr<connectors::http::JsonHttp> http;
    // Set once anything changed the credentials; the holder saves them and sets it back.
    bool credentials_changed = false;
    // Empty when the latest list_projects read the service's whole answer; else the sentence
    // saying why that answer is partial (its page cap reached, a page that repeated an earlier
    // one, a row that did not read). What a partial answer lacks is not gone at the service: a
    // caller removes or archives nothing for it.
    std::string partial_listing;
    // The same for the latest read_entries: empty when it read every page and every row;
    // otherwise why it did not. An id such a read lacks is not gone at the service.
    std::string partial_read;

  protected:
    // What create_entry and create_entries send, supplied by each service (the base's throw
    // NotImplementedError); the caller has marked the client's requests as creates.
    virtual std::string make_entry(const PushEntry& entry);
    virtual std::vector<Created> make_entries(const std::vector<PushEntry>& entries);

    // The credential the user pasted (a token or key), trimmed; a blank one is refused with
    // ConnectorError "auth" and the sentence, before anything is sent.
    std::string pasted(std::string_view key, const std::string& refusal) const;
    // The NotImplementedError of an operation this service does not supply.
    [[noreturn]] void not_supplied(const char* operation) const;
    // An update that has to make the entry anew: the new one is created first, so that a
    // failed create loses nothing, then the old one is deleted (one already gone is no
    // failure). When the old one stays, the new one is deleted again and the old one's
    // failure raised. The new remote id.
    std::string replace_entry(const std::string& remote_id, const PushEntry& entry);
    // An update of a time log that hangs on a parent record (a project, a task) under the remote
    // id "<parent>/<log>" (values::log_id, refused naming the service when it names no log).
    // While the entry stays under the log's parent, change sends the entry's fields to the log
    // (its id given) and the remote id stays (nullopt). A log cannot move: under another parent
    // the entry is made anew there and the old log taken off (replace_entry), and its remote id
    // is the new one.
    std::optional<std::string> update_log(
        const std::string& remote_id, const std::string& parent, const PushEntry& entry,
        const std::function<void(const std::string& log)>& change);

  private:
    // What names the sign-in of a credentials map (see holds_own_sign_in); null for none.
    foundation::Json sign_in_of(const foundation::Json& map) const;

    const Traits* traits_;
    foundation::Json own_sign_in_;  // as the map was made with, or as last stored
};

}  // namespace connectors::base
