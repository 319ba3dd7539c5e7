// A made-up service for the sync pass's end-to-end tests and benchmark: its connector, written
// on the framework's base class, and its side, played by a FakeService over real TLS (projects,
// and the entries it holds, which it gives back).
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "connectors/base.hpp"
#include "connectors/base/creates.hpp"
#include "connectors/http.hpp"
#include "connectors/secrets.hpp"
#include "foundation/json.hpp"
#include "foundation/numbers.hpp"
#include "foundation/time.hpp"
#include "qb_test/fake_service.hpp"

namespace ledger_service {

namespace http = connectors::http;
using connectors::base::Connector;
using connectors::base::PushEntry;
using connectors::base::RemoteEntry;
using foundation::Date;
using foundation::Json;
using qb_test::FakeService;
using qb_test::Received;
using qb_test::Reply;

inline constexpr const char* HOST = "https://api.harvestapp.com/v2";

// The service's traits; grouped, its creates and updates go out in one request each.
inline const connectors::base::Traits& ledger_traits(bool grouped = false) {
    static const connectors::base::Traits one_by_one = [] {
        connectors::base::Traits t;
        t.kind = "acme";
        t.label = "Acme";
        t.can_read_back = true;
        return t;
    }();
    static const connectors::base::Traits in_groups = [] {
        connectors::base::Traits t = one_by_one;
        t.batch = true;
        return t;
    }();
    return grouped ? in_groups : one_by_one;
}

// A service that books minutes on project tasks, and gives its entries back.
// Every create is made once: one whose answer never came (a dropped connection, a server
// error, and with store_at_once a pass killed before its checkpoint) is kept as unconfirmed
// and looked for at the service by its local id before it is sent again.
class LedgerConnector : public Connector {
  public:
    explicit LedgerConnector(std::shared_ptr<http::JsonHttp> client,
                             Json credentials = Json{{"account_id", "77"}}, bool grouped = false)
        : Connector(ledger_traits(grouped), std::move(credentials), std::move(client)) {}

    std::vector<connectors::base::RemoteProject> list_projects() override {
        std::vector<connectors::base::RemoteProject> out;
        for (const Json& p : http->request("GET", std::string(HOST) + "/projects")) {
            connectors::base::RemoteProject rp{.id = p["id"].get<std::string>(),
                                               .name = p["name"].get<std::string>(),
                                               .code = p["code"].get<std::string>()};
            for (const Json& t : p["tasks"]) {
                rp.tasks.push_back({t["id"].get<std::string>(), t["name"].get<std::string>()});
            }
            out.push_back(std::move(rp));
        }
        return out;
    }
    std::string create_entry(const PushEntry& e) override {
        return connectors::base::create_once(
            *this, e,
            {.find = [&](const Json&) { return find(e.entry_id); },
             .adopt = [&](const std::string& remote_id) { update_entry(remote_id, e); },
             .send =
                 [&]() -> std::optional<std::string> {
                     expect({e});
                     const Json made = http->request("POST", std::string(HOST) + "/time_entries",
                                                     {.body = body(e)});
                     return made.value("id", "");
                 },
             .no_id = "Acme didn't return an id for the new entry."});
    }
    // The service's answer names each entry by its local id where it does, and is matched by
    // them; otherwise by position. Entries found from an earlier create are taken over first.
    std::vector<connectors::base::Created> create_entries(
        const std::vector<PushEntry>& entries) override {
        std::vector<std::optional<connectors::base::Created>> results(entries.size());
        std::vector<PushEntry> rest;
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (connectors::base::unconfirmed(*this, entries[i].entry_id)) {
                if (const std::optional<std::string> found = find(entries[i].entry_id)) {
                    update_entry(*found, entries[i]);
                    connectors::base::forget_unconfirmed(*this, entries[i].entry_id);
                    results[i] = *found;
                    continue;
                }
            }
            rest.push_back(entries[i]);
            at.push_back(i);
        }
        std::vector<connectors::base::Created> out;
        if (!rest.empty()) {
            Json rows = Json::array();
            for (const PushEntry& e : rest) {
                rows.push_back(body(e));
            }
            expect(rest);
            Json answer;
            try {
                answer = http->request("POST", std::string(HOST) + "/time_entries/batch",
                                       {.body = rows})["results"];
            } catch (const connectors::base::ConnectorError& e) {
                for (const PushEntry& entry : rest) {
                    if (connectors::base::outcome_unknown(e)) {
                        connectors::base::note_unconfirmed(*this, entry);
                    }
                }
                throw;
            }
            std::vector<std::optional<connectors::base::Created>> given;
            for (const Json& row : answer) {
                given.push_back(row.contains("error")
                                    ? connectors::base::Created(connectors::base::ConnectorError(
                                          row["error"].get<int>() >= 500
                                              ? connectors::base::NETWORK
                                              : "refused",  // resolv.h has REFUSED
                                          row["message"].get<std::string>()))
                                    : connectors::base::Created(row["id"].get<std::string>()));
            }
            const bool named = !answer.empty() && answer[0].contains("local_id");
            for (std::size_t k = 0; k < rest.size(); ++k) {
                std::optional<connectors::base::Created> result;
                if (named) {
                    for (std::size_t j = 0; j < answer.size(); ++j) {
                        if (answer[j]["local_id"] == rest[k].entry_id) {
                            result = given[j];
                        }
                    }
                    if (!result) {
                        result = connectors::base::ConnectorError(
                            connectors::base::NETWORK, "Acme didn't answer for this entry.");
                    }
                } else if (k < given.size()) {
                    result = given[k];
                }
                if (!result) {
                    break;  // a short answer: what it left out is the sync's to keep
                }
                const auto* failed = std::get_if<connectors::base::ConnectorError>(&*result);
                if (failed != nullptr && connectors::base::outcome_unknown(*failed)) {
                    connectors::base::note_unconfirmed(*this, rest[k]);
                } else {
                    connectors::base::forget_unconfirmed(*this, rest[k].entry_id);
                }
                results[at[k]] = std::move(*result);
            }
        }
        for (std::optional<connectors::base::Created>& result : results) {
            if (!result) {
                break;
            }
            out.push_back(std::move(*result));
        }
        return out;
    }
    // Whole updates, one request each.
    std::vector<std::optional<connectors::base::ConnectorError>> update_entries(
        const std::vector<std::pair<std::string, PushEntry>>& pairs) override {
        std::vector<std::optional<connectors::base::ConnectorError>> out;
        for (const auto& [remote_id, e] : pairs) {
            update_entry(remote_id, e);
            out.emplace_back();
        }
        return out;
    }
    std::optional<std::string> update_entry(const std::string& remote_id,
                                            const PushEntry& e) override {
        http->request("PATCH", std::string(HOST) + "/time_entries/" + http::path_segment(remote_id),
                      {.body = body(e)});
        return std::nullopt;
    }
    void delete_entry(const std::string& remote_id) override {
        http->request("DELETE",
                      std::string(HOST) + "/time_entries/" + http::path_segment(remote_id));
    }
    std::map<std::string, std::optional<RemoteEntry>> read_entries(
        const std::vector<std::string>&) override {
        std::map<std::string, std::optional<RemoteEntry>> out;
        for (const Json& row : http->request("GET", std::string(HOST) + "/time_entries")) {
            out[row["id"].get<std::string>()] = RemoteEntry{
                .date = Date::fromisoformat(row["spent_date"].get<std::string>()),
                .minutes = row["minutes"].get<long long>(),
                .notes = row["notes"].get<std::string>(),
                .project_id = row["project_id"].get<std::string>(),
                .task_id = row["task_id"].get<std::string>(),
                .billed = row["is_billed"].get<bool>()};
        }
        return out;
    }

    // Whether the unconfirmed creates are stored before they go out, for passes that each make
    // their connector from the stored credentials; otherwise they live in this connector.
    bool store_at_once = false;

  private:
    // The entry the service holds under this local id, the newest one.
    std::optional<std::string> find(const std::string& entry_id) {
        std::vector<std::string> ids;
        for (const Json& row : http->request(
                 "GET", http::with_query(std::string(HOST) + "/time_entries",
                                         {{"local_id", entry_id}}))) {
            ids.push_back(row["id"].get<std::string>());
        }
        return ids.empty() ? std::nullopt : std::optional<std::string>(ids.back());
    }
    // With store_at_once, the creates about to go out are kept as unconfirmed and stored at
    // once: a pass killed before their answer is read finds them next time.
    void expect(const std::vector<PushEntry>& entries) {
        if (!store_at_once) {
            return;
        }
        for (const PushEntry& e : entries) {
            connectors::base::note_unconfirmed(*this, e);
        }
        connectors::secrets::save_credentials(kind(), credentials);
    }
    static Json body(const PushEntry& e) {
        return Json{{"spent_date", e.date.isoformat()},
                    {"minutes", static_cast<long long>(
                                    foundation::round_half_even(e.hours * 60.0))},
                    {"notes", e.notes},
                    {"project_id", e.project_id},
                    {"task_id", e.task_id},
                    {"local_id", e.entry_id}};
    }
};

// The service's side: its projects and the entries it holds, answered over TLS.
class LedgerService {
  public:
    // Adds the time it lives to the service's own time.
    struct Timed {
        explicit Timed(LedgerService& s) : service(s), from(std::chrono::steady_clock::now()) {}
        ~Timed() {
            service.seconds_inside += std::chrono::duration<double>(
                                          std::chrono::steady_clock::now() - from)
                                          .count();
        }
        LedgerService& service;
        std::chrono::steady_clock::time_point from;
    };

    explicit LedgerService(FakeService& fake) {
        fake.on("GET", "api.harvestapp.com/v2/projects", [this](const Received&) {
            std::scoped_lock lock(mutex);
            if (asked()) {
                return qb_test::faults::dropped();
            }
            return Reply::json(Json::array({Json{{"id", "R1"}, {"name", "Smith House"},
                                                 {"code", "P1"},
                                                 {"tasks", Json::array({Json{{"id", "T1"},
                                                                             {"name", "Design"}}})}}}));
        });
        fake.on("POST", "api.harvestapp.com/v2/time_entries", [this](const Received& r) {
            std::scoped_lock lock(mutex);
            const Timed timed(*this);
            if (asked()) {
                return qb_test::faults::dropped();
            }
            return take(r);
        });
        fake.on("POST", "api.harvestapp.com/v2/time_entries/batch", [this](const Received& r) {
            std::scoped_lock lock(mutex);
            const Timed timed(*this);
            if (asked()) {
                return qb_test::faults::dropped();
            }
            Json results = Json::array();
            for (const Json& row : r.json()) {
                const std::string local_id = row["local_id"].get<std::string>();
                Json result = Json::object();
                if (failing.contains(local_id)) {
                    if (failing_takes) {
                        take_row(row);
                    }
                    result = {{"error", 500}, {"message", "Simulated failure"}};
                } else {
                    result = {{"id", take_row(row)}};
                }
                if (names_entries) {
                    result["local_id"] = local_id;
                }
                results.push_back(result);
            }
            for (int i = 0; i < short_by && !results.empty(); ++i) {
                results.erase(results.end() - 1);
            }
            if (names_entries) {
                std::reverse(results.begin(), results.end());
            }
            return watch && watch("taken") ? qb_test::faults::dropped()
                                           : Reply::json(Json{{"results", results}}, 201);
        });
        fake.on("PATCH", "api.harvestapp.com/v2/time_entries/{id}", [this](const Received& r) {
            std::scoped_lock lock(mutex);
            const Timed timed(*this);
            if (asked()) {
                return qb_test::faults::dropped();
            }
            const std::string id = *r.param("id");
            if (!held.contains(id)) {
                return qb_test::faults::status(404, "No such entry");
            }
            const Json patch = r.json();
            for (const auto& item : patch.items()) {
                held[id][item.key()] = item.value();
            }
            return Reply::json(held[id]);
        });
        fake.on("DELETE", "api.harvestapp.com/v2/time_entries/{id}", [this](const Received& r) {
            std::scoped_lock lock(mutex);
            const Timed timed(*this);
            if (asked()) {
                return qb_test::faults::dropped();
            }
            return held.erase(*r.param("id")) ? Reply::empty(200)
                                              : qb_test::faults::status(404, "No such entry");
        });
        fake.on("GET", "api.harvestapp.com/v2/time_entries", [this](const Received& r) {
            std::scoped_lock lock(mutex);
            const Timed timed(*this);
            if (asked()) {
                return qb_test::faults::dropped();
            }
            const std::optional<std::string> local_id = r.query_value("local_id");
            Json rows = Json::array();
            for (const auto& [id, row] : held) {
                if (!local_id || row["local_id"] == *local_id) {
                    rows.push_back(row);
                }
            }
            return Reply::json(rows);
        });
    }
    // A new entry taken; the caller holds the mutex. The reply is dropped when watch says so.
    Reply take(const Received& r) {
        const std::string id = take_row(r.json());
        if (watch && watch("taken")) {
            return qb_test::faults::dropped();
        }
        return Reply::json(Json{{"id", id}}, 201);
    }
    // The server's threads answer while the test looks: both hold the mutex.
    std::mutex mutex;
    std::map<std::string, Json> held;
    std::vector<std::string> created;  // the local id of every entry the service took
    double seconds_inside = 0;         // spent answering
    // Told of every request as it comes ("asked") and of every grouped or single create taken
    // ("taken"), under the mutex; true drops the reply.
    std::function<bool(const std::string& stage)> watch;
    // The grouped create: entries answered with a 500 (taken all the same when failing_takes),
    // answers left off the end, and answers that name their entries (in another order).
    std::set<std::string> failing;
    bool failing_takes = false;
    int short_by = 0;
    bool names_entries = false;

  private:
    bool asked() { return watch && watch("asked"); }
    std::string take_row(Json row) {
        const std::string id = "h" + std::to_string(++next_);
        row["id"] = id;
        row["is_billed"] = false;
        created.push_back(row["local_id"].get<std::string>());
        held[id] = std::move(row);
        return id;
    }
    int next_ = 0;
};

}  // namespace ledger_service
