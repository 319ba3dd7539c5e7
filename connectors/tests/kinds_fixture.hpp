// The whole sync pass run for each service kind: the connector the registry makes from the
// stored credentials speaks to its service's real host, played by a FakeService over real TLS.
// Each kind's row (test_kinds_<kind>.cpp) plays its service's side: the routes a pass calls,
// the records the service holds, and how it takes, changes and drops them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "connectors/oauth.hpp"
#include "connectors/registry.hpp"
#include "connectors/secrets.hpp"
#include "connectors/store.hpp"
#include "connectors/sync/access.hpp"
#include "connectors/sync/pass.hpp"
#include "found_printer.hpp"
#include "foundation/json.hpp"
#include "platform/http.hpp"
#include "qb_test/fake_service.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"
#include "sync_fixture.hpp"

namespace connectors_test {

using qb_test::FakeService;
using qb_test::Received;
using qb_test::Reply;

// What a service holds, kept by the routes a row sets up. The server's threads answer while
// the test looks: both hold the mutex.
class ServiceSide {
  public:
    virtual ~ServiceSide() = default;
    // The note the record holds, in the service's own field.
    virtual std::string note_of(const Json& record) const = 0;

    // A new record taken under the id given, or the next of a counter from 1001; the caller
    // holds the mutex.
    std::string take(Json record, std::string id = "") {
        if (id.empty()) {
            id = std::to_string(1000 + ++next_);
        }
        held[id] = std::move(record);
        ++creates;
        return id;
    }

    // Sets the fields given on the record held under the id, as a service's update that changes
    // only the fields it names; nullptr when it holds none under the id. The caller holds the
    // mutex.
    Json* update(const std::string& id, const Json& fields) {
        const auto found = held.find(id);
        if (found == held.end()) {
            return nullptr;
        }
        for (const auto& item : fields.items()) {
            found->second[item.key()] = item.value();
        }
        return &found->second;
    }

    // A delete's answer: the record under the id goes and the reply is gone; a record the
    // service does not hold is a 404 with the service's words. Takes the mutex itself.
    Reply drop(const std::string& id, Reply gone, const std::string& missing = "Not found") {
        std::scoped_lock lock(mutex);
        return held.erase(id) ? std::move(gone) : qb_test::faults::status(404, missing);
    }

    std::mutex mutex;
    std::map<std::string, Json> held;  // remote id -> the record as the service holds it
    int creates = 0;                   // records the service took from creates

  private:
    int next_ = 0;
};

// A side whose records hold the note in one field of the service's own.
class NoteFieldSide : public ServiceSide {
  public:
    explicit NoteFieldSide(std::string field) : field_(std::move(field)) {}
    std::string note_of(const Json& record) const override { return record.value(field_, ""); }

  private:
    std::string field_;
};

// A call of a kind's API where the hostile-reply table plays its replies: the route's method
// and pattern, and (where one route serves several calls) the requests that are that call.
struct Place {
    std::string method;
    std::string pattern;
    std::function<bool(const Received&)> only = {};
};

// How the hostile-reply table reaches a kind (test_kinds_hostile.cpp).
struct Hostile {
    Place create;          // the call that makes an entry
    Place listing;         // the project listing (no method: the kind lists nothing)
    Place read_back = {};  // the read-back's call (no method: the kind reads nothing back)
    Place found = {};      // the listing find_created reads (no method: none)
    // A create's reply in the service's own shape, with the JSON text given where the new
    // record's id stands.
    std::function<std::string(const std::string& id)> created;
    // Ids of the table's that are ids in the service's own form (BigTime numbers a record not
    // yet submitted below zero): its create takes them.
    std::vector<std::string> own_ids = {};
    // The kind reads nothing of a create's reply (a webhook's receiver answers as it likes):
    // whatever a 2xx reply holds, the entry went, under its own id.
    bool reply_unread = false;
    // A read-back's reply in the service's own shape with one row, otherwise whole, for the
    // entry sent (its remote id given), with the JSON texts given where the row's id (empty:
    // the remote id, as the service writes it) and its length in hours stand.
    std::function<std::string(const std::string& remote_id, const std::string& id,
                              const std::string& hours)>
        read_row = {};
    // The table's shapes that are the service's own answer of no rows ("[]" where a read-back
    // is a list): a read-back given one rightly finds the entry gone.
    std::set<std::string> no_rows = {};
    // The service writes its records' ids as texts: a number in the id's place (7 where
    // "1001" belongs) names none of them, in a create's reply or in a read-back's row.
    bool text_ids = false;
};

// A record beside ours that a lookup for our lost create must not take: a copy of ours as the
// service holds it, changed in one field.
struct LookAlike {
    std::string name;                          // what differs ("another length")
    std::function<void(Json& record)> change;  // makes the copy differ
    // The kind's lookup compares what differs. False where it cannot (a record that may hold
    // our entry among other time): the copy is then neither taken nor taken for "not there",
    // and the entry is held back.
    bool told_apart = true;
    // The copy keeps the mark our create wrote into the record, which names the entry exactly:
    // it is ours whatever else differs (our record as the user changed it at the service),
    // and of two that carry it neither is guessed.
    bool marked = false;
};

// One kind's row of the table.
struct KindCase {
    std::string kind;
    Json credentials;                // stored in the credential store before the first pass
    Json settings = Json::object();  // over {"since", "auto_add": false}
    // Sets up the service's routes on the fake and gives its side.
    std::function<std::unique_ptr<ServiceSide>(FakeService&)> serve;
    // Called after the credentials and settings are stored and before the first pass: links
    // the pass cannot make itself (a service that names its projects without their number).
    std::function<void()> prepare{};
    // The id the service holds an entry's record under, from the remote id the ledger keeps;
    // empty: the remote id itself. For a remote id that names more than the record (the task
    // or project it hangs on, or an entry's share of a record that several entries add to).
    std::function<std::string(const std::string& remote_id)> held_id{};
    // Where the hostile-reply table plays its replies; unset: the kind is not in that table yet.
    std::optional<Hostile> hostile{};
    // Puts a colleague's copy of our record among the service's records, under an id of its own:
    // the same day, project, task, length and note, another user's. The caller holds the side's
    // mutex. Unset: the kind's lookup reads an address that lists the connected user's records
    // alone.
    std::function<void(ServiceSide& side, const Json& ours)> colleague{};
    // Look-alikes of our record, each of them one a lookup must not take (for every kind that
    // can look for a create's record).
    std::vector<LookAlike> look_alikes{};
    // Where the service's records carry their own id, which a copy gets anew (empty: the
    // listing names them by the id they are held under), and whether as a number.
    std::string id_field{};
    bool numbered = true;
    // One record holds the time of every entry sent to its task and day (Everhour): an entry
    // alike to another shares that record with it, and a lost create beside such a share is
    // held back rather than found.
    bool shares_records = false;
    // The members of a create's marker that the last release did not write (the length, the
    // activity): an intent it wrote is settled by what the intent recorded of the push.
    std::vector<std::string> newer_in_marker{};
};

// Whether the row's records carry a mark our create writes, which names the entry exactly.
inline bool marks_exactly(const KindCase& c) {
    for (const LookAlike& alike : c.look_alikes) {
        if (alike.marked) {
            return true;
        }
    }
    return false;
}

inline void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.kind;
}

// A record taken under the next id, held under it (or beside held_like's other parts, where the
// service's ids name a project as well: "project/id"), which the record also carries in
// id_field when one is named (a number where the service numbers its records, else a text);
// the key it is held under. The caller holds the side's mutex.
inline std::string take_copy(ServiceSide& side, Json record, const std::string& id_field,
                             bool numbered, const std::string& held_like = "") {
    const std::string id = side.take(std::move(record));
    if (!id_field.empty()) {
        side.held[id][id_field] = numbered ? Json(std::stoll(id)) : Json(id);
    }
    const std::size_t slash = held_like.rfind('/');
    if (slash == std::string::npos) {
        return id;
    }
    const std::string key = held_like.substr(0, slash + 1) + id;
    side.held[key] = std::move(side.held[id]);
    side.held.erase(id);
    return key;
}

// A row's colleague (KindCase::colleague): our record with another user in the field where the
// service names whose a record is, held under the next id (see take_copy).
inline std::function<void(ServiceSide&, const Json&)> colleague_in(std::string field, Json user,
                                                                   std::string id_field = "",
                                                                   bool numbered = true) {
    return [field, user, id_field, numbered](ServiceSide& side, const Json& ours) {
        Json record = ours;
        record[field] = user;
        take_copy(side, std::move(record), id_field, numbered);
    };
}

// The remote id the ledger would keep for the record held under held, made as ours (held under
// ours_held) is kept under ours_remote: the held id in its place.
inline std::string remote_like(const std::string& ours_remote, const std::string& ours_held,
                               const std::string& held) {
    if (ours_remote == ours_held) {
        return held;
    }
    const std::size_t at = ours_remote.ends_with(ours_held) ? ours_remote.size() - ours_held.size()
                                                            : ours_remote.find(ours_held);
    return ours_remote.substr(0, at) + held + ours_remote.substr(at + ours_held.size());
}

// Where the kind's token renewal goes, as a route of the fake: its sign-in broker's refresh,
// else its own token endpoint; empty for a kind that signs in with a key.
inline std::string renewal_route(const std::string& kind) {
    const std::optional<connectors::oauth::OAuthConfig>& oauth =
        connectors::registry::AVAILABLE().find(kind)->traits().oauth;
    if (!oauth) {
        return {};
    }
    const std::string url = oauth->broker.empty() ? oauth->token_url
                                                  : connectors::oauth::SIGNIN_SERVER() + "/v1/" +
                                                        oauth->broker + "/refresh";
    return url.substr(url.find("://") + 3);
}

// The local project every row links: "P1 Smith House", client "Smith".
inline const char* const PROJECT_NUMBER = "P1";
inline const char* const PROJECT_NAME = "Smith House";
inline const char* const CLIENT_NAME = "Smith";

// The texts in apostrophes of a listing's filter, in order: "id IN ('a','b')" gives a and b.
inline std::vector<std::string> quoted_texts(const std::string& filter) {
    std::vector<std::string> texts;
    for (std::size_t open = filter.find('\''); open != std::string::npos;) {
        const std::size_t close = filter.find('\'', open + 1);
        if (close == std::string::npos) {
            break;
        }
        texts.push_back(filter.substr(open + 1, close - open - 1));
        open = filter.find('\'', close + 1);
    }
    return texts;
}

// Links the local project to the remote one as the connections screen saves a user's link: the
// link a remote project makes, saved through link editing. For a row's `prepare`, where the
// service's projects carry no number the pass could link by.
inline void link_project(const std::string& kind, const connectors::store::RemoteProject& remote) {
    connectors::store::ConnectionState state = connectors::store::load_state(kind);
    state.projects[PROJECT_NUMBER] = connectors::store::project_link(remote);
    connectors::sync::save_links(state);
}

// The same for a remote project known by its id only.
inline void link_project(const std::string& kind, const std::string& remote_project_id) {
    link_project(kind, connectors::store::RemoteProject{.id = remote_project_id, .name = {}});
}

inline const Date MON(2025, 3, 3), TUE(2025, 3, 4), WED(2025, 3, 5);

// One connection's passes over the row's local project, on the days of the week of 3 March 2025.
class Pass {
  public:
    explicit Pass(const KindCase& c) : kind_(c.kind), held_id_(c.held_id) {
        pd::Project p{.number = PROJECT_NUMBER, .name = PROJECT_NAME};
        p.client = CLIENT_NAME;
        projects_.push_back(p);
    }
    connectors::sync::SyncResult run() const {
        return connectors::sync::sync_connection(
            kind_, projects_, {.now = LocalDateTime::fromisoformat("2025-03-05T18:00:00")});
    }
    void save_day(const Date& day, const std::vector<TimeEntry>& entries) const {
        std::set<std::string> ids;
        for (const TimeEntry& e :
             quillbrook_core::time_blocks::load_entries_for_date(day, projects_)) {
            ids.insert(e.entry_id);
        }
        quillbrook_core::time_blocks::save_entries_for_date(day, entries, ids);
    }
    std::vector<TimeEntry> day(const Date& d) const {
        return quillbrook_core::time_blocks::load_entries_for_date(d, projects_);
    }
    std::vector<TimeEntry> removed(const Date& d) const {
        return quillbrook_core::time_blocks::load_removed_entries(d, projects_);
    }
    // The id the service holds a local entry's record under, by the remote id the ledger
    // holds for it ("" when none).
    std::string remote_of(const std::string& entry_id) const {
        const Json ledger = store::load_state(kind_).ledger;
        const Json* record = foundation::find(ledger, entry_id);
        const std::string remote = record == nullptr ? "" : store::link_value(*record, "remote_id");
        return held_id_ && !remote.empty() ? held_id_(remote) : remote;
    }

  private:
    std::string kind_;
    std::function<std::string(const std::string&)> held_id_;
    std::vector<pd::Project> projects_;
};

inline TimeEntry work(const std::string& id, const Date& day, const std::string& note) {
    const std::string d = day.isoformat();
    return entry(
        {id, d + "T09:00:00", d + "T10:30:00", PROJECT_NUMBER, std::nullopt, std::nullopt, note});
}

// Every request of the passes reached a route the row plays: a connector that shrugs off a 404
// must not hide a call the row forgot.
inline void expect_all_routed(const FakeService& fake) {
    for (const Received& r : fake.unmatched()) {
        ADD_FAILURE() << "no route for " << r.method << " " << r.url();
    }
}

// Adds the row to those the tables drawn from the registry find by kind (one row a kind) and
// gives it back, for its file's KindPass instantiation: Values(kind_row(KindCase{...})).
const KindCase& kind_row(KindCase row);
// The kind's row, or nullptr when no file added one. Every row is added by the time a test
// runs (the instantiations are evaluated before the first).
const KindCase* find_row(const std::string& kind);

// A connection of a row's kind, set up for its passes: the row's credentials, settings and
// service.
class KindFixture : public StateTest {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Fresh folders, the row's credentials, settings and routes again, and the row's
    // preparation: a connection as it was before its first pass.
    void begin_again();
    // The row the test plays; nullptr for none (nothing is served).
    virtual const KindCase* row() const = 0;

    FakeService fake;
    std::unique_ptr<ServiceSide> side;

  private:
    void serve_row();

    std::shared_ptr<connectors::secrets::MemoryBackend> memory_;
    std::shared_ptr<connectors::secrets::CredentialBackend> previous_;
    std::unique_ptr<platform::http::ScopedTransport> scope_;
};

// The tables of the rows: one test for each row its files instantiate.
class KindPass : public KindFixture, public ::testing::WithParamInterface<KindCase> {
  protected:
    void SetUp() override;
    const KindCase* row() const override { return &GetParam(); }
};

// The tables drawn from the registry: one test for each registered kind, whether or not anyone
// wrote it into a table, its row found by its kind. A kind without a row is skipped, saying so.
class RegisteredKind : public KindFixture, public ::testing::WithParamInterface<std::string> {
  protected:
    void SetUp() override;
    const KindCase* row() const override { return find_row(GetParam()); }
};

// The kinds of the registry, in its order, for an instantiation of RegisteredKind.
std::vector<std::string> registered_kinds();

}  // namespace connectors_test
