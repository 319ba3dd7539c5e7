// A made-up service for the sync pass's end-to-end tests and benchmark: its connector, written
// on the framework's base class, and its side, played by a FakeService over real TLS (projects,
// and the entries it holds, which it gives back).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connectors/base.hpp"
#include "connectors/http.hpp"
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

inline const connectors::base::Traits& ledger_traits() {
    static const connectors::base::Traits traits = [] {
        connectors::base::Traits t;
        t.kind = "acme";
        t.label = "Acme";
        t.can_read_back = true;
        return t;
    }();
    return traits;
}

// A service that books minutes on project tasks, and gives its entries back.
class LedgerConnector : public Connector {
  public:
    explicit LedgerConnector(std::shared_ptr<http::JsonHttp> client)
        : Connector(ledger_traits(), Json{{"account_id", "77"}}, std::move(client)) {}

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
        return http->request("POST", std::string(HOST) + "/time_entries", {.body = body(e)})["id"]
            .get<std::string>();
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

  private:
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
        fake.on("GET", "api.harvestapp.com/v2/projects", [](const Received&) {
            return Reply::json(Json::array({Json{{"id", "R1"}, {"name", "Smith House"},
                                                 {"code", "P1"},
                                                 {"tasks", Json::array({Json{{"id", "T1"},
                                                                             {"name", "Design"}}})}}}));
        });
        fake.on("POST", "api.harvestapp.com/v2/time_entries", [this](const Received& r) {
            std::scoped_lock lock(mutex);
            const Timed timed(*this);
            return take(r);
        });
        fake.on("PATCH", "api.harvestapp.com/v2/time_entries/{id}", [this](const Received& r) {
            std::scoped_lock lock(mutex);
            const Timed timed(*this);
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
            return held.erase(*r.param("id")) ? Reply::empty(200)
                                              : qb_test::faults::status(404, "No such entry");
        });
        fake.on("GET", "api.harvestapp.com/v2/time_entries", [this](const Received&) {
            std::scoped_lock lock(mutex);
            const Timed timed(*this);
            Json rows = Json::array();
            for (const auto& [id, row] : held) {
                rows.push_back(row);
            }
            return Reply::json(rows);
        });
    }
    // A new entry taken; the caller holds the mutex.
    Reply take(const Received& r) {
        const std::string id = "h" + std::to_string(++next_);
        Json row = r.json();
        row["id"] = id;
        row["is_billed"] = false;
        held[id] = row;
        created.push_back(row["local_id"].get<std::string>());
        return Reply::json(Json{{"id", id}}, 201);
    }
    // The server's threads answer while the test looks: both hold the mutex.
    std::mutex mutex;
    std::map<std::string, Json> held;
    std::vector<std::string> created;  // the local id of every entry the service took
    double seconds_inside = 0;         // spent answering

  private:
    int next_ = 0;
};

}  // namespace ledger_service
