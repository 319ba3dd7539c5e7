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
        t.can_find_created = true;
        return t;
    }();
    static const connectors::base::Traits in_groups = [] {
        connectors::base::Traits t = one_by_one;
        t.batch = true;
        return t;
    }();
    return grouped ? in_groups : one_by_one;
}

// A service that books minutes on project tasks, and gives its entries back. Its records
// carry the local id they were made for, by which a create whose answer was lost is found.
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

  protected:
    std::string make_entry(const PushEntry& e) override {
        const Json made =
            http->request("POST", std::string(HOST) + "/time_entries", {.body = body(e)});
        const std::string id = made.is_object() ? made.value("id", "") : "";
        if (id.empty()) {
            connectors::base::ConnectorError none("refused",  // resolv.h has REFUSED
                                                  "Acme didn't return an id for the new entry.");
            none.maybe_made = true;
            throw none;
        }
        return id;
    }
    // The service's answer names each entry by its local id where it does, and is matched by
    // them; otherwise by position.
    std::vector<connectors::base::Created> make_entries(
        const std::vector<PushEntry>& entries) override {
        Json rows = Json::array();
        for (const PushEntry& e : entries) {
            rows.push_back(body(e));
        }
        const Json answer = http->request("POST", std::string(HOST) + "/time_entries/batch",
                                          {.body = rows})["results"];
        std::vector<connectors::base::Created> given;
        for (const Json& row : answer) {
            given.push_back(
                row.contains("error")
                    ? connectors::base::Created(connectors::base::ConnectorError(
                          row["error"].get<int>() >= 500 ? connectors::base::NETWORK
                                                         : "refused",  // resolv.h has REFUSED
                          row["message"].get<std::string>()))
                    : connectors::base::Created(row["id"].get<std::string>()));
        }
        if (answer.empty() || !answer[0].contains("local_id")) {
            return given;  // a short answer: what it left out is the sync's to keep
        }
        std::vector<connectors::base::Created> out;
        for (const PushEntry& e : entries) {
            std::optional<connectors::base::Created> result;
            for (std::size_t j = 0; j < answer.size(); ++j) {
                if (answer[j]["local_id"] == e.entry_id) {
                    result = given[j];
                }
            }
            out.push_back(
                result ? std::move(*result)
                       : connectors::base::Created(connectors::base::ConnectorError(
                             connectors::base::NETWORK, "Acme didn't answer for this entry.")));
        }
        return out;
    }

  public:
    Json create_marker(const PushEntry& e) override { return Json{{"local_id", e.entry_id}}; }
    // The entry the service holds under the marker's local id, as the shared rule decides.
    connectors::base::Found find_created(const Json& marker,
                                         const std::unordered_set<std::string>& taken) override {
        std::vector<connectors::base::Sighting> seen;
        for (const Json& row :
             http->request("GET", http::with_query(std::string(HOST) + "/time_entries",
                                                   {{"local_id", marker.value("local_id", "")}}))) {
            seen.push_back(
                {.id = row["id"].get<std::string>(), .mark = row["local_id"].get<std::string>()});
        }
        return connectors::base::find_ours({.mark = marker.value("local_id", "")}, seen, taken);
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
            out[row["id"].get<std::string>()] =
                RemoteEntry{.date = Date::fromisoformat(row["spent_date"].get<std::string>()),
                            .minutes = row["minutes"].get<long long>(),
                            .notes = row["notes"].get<std::string>(),
                            .project_id = row["project_id"].get<std::string>(),
                            .task_id = row["task_id"].get<std::string>(),
                            .billed = row["is_billed"].get<bool>()};
        }
        return out;
    }

  private:
    static Json body(const PushEntry& e) {
        return Json{
            {"spent_date", e.date.isoformat()},
            {"minutes", static_cast<long long>(foundation::round_half_even(e.hours * 60.0))},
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
            service.seconds_inside +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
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
            return Reply::json(Json::array(
                {Json{{"id", "R1"},
                      {"name", "Smith House"},
                      {"code", "P1"},
                      {"tasks", Json::array({Json{{"id", "T1"}, {"name", "Design"}}})}}}));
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
