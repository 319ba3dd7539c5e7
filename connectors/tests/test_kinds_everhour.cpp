// Everhour's row: projects with their clients and open tasks, and time kept as one record per
// user, task and day, whose seconds and comment each sent entry adds to. A remote id names the
// record and the entry's share of it.
#include "kinds_fixture.hpp"
#include "services/everhour/everhour.hpp"

namespace connectors_test {
namespace {

constexpr const char* USER = "1782959";

class EverhourSide : public ServiceSide {
  public:
    std::string note_of(const Json& record) const override { return record.value("comment", ""); }
};

std::unique_ptr<ServiceSide> serve_everhour(FakeService& fake) {
    auto side = std::make_unique<EverhourSide>();
    EverhourSide* s = side.get();
    const std::string api = "api.everhour.com";
    fake.on("GET", api + "/users/me", [](const Received&) {
        return Reply::json({{"id", std::stoll(USER)}, {"name", "Kim Lee"}});
    });
    fake.on("GET", api + "/clients", [](const Received&) {
        return Reply::json(
            Json::array({{{"id", 4001}, {"name", CLIENT_NAME}, {"projects", {"ev:3001"}}}}));
    });
    // Everhour names projects without a number: the pass links this one by its name.
    fake.on("GET", api + "/projects", [](const Received& r) {
        if (r.query_value("page") != "1") {
            return Reply::json(Json::array());
        }
        return Reply::json(Json::array(
            {{{"id", "ev:3001"}, {"name", PROJECT_NAME}, {"client", 4001}, {"status", "open"}}}));
    });
    fake.on("GET", api + "/projects/ev:3001/tasks", [](const Received&) {
        return Reply::json(
            Json::array({{{"id", "ev:5001"}, {"name", "Design"}, {"status", "open"}}}));
    });
    fake.on("GET", api + "/users/{user}/time", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        Json day = Json::array();
        for (const auto& [id, record] : s->held) {
            if (*r.param("user") == USER && record["date"] == r.query_value("from")) {
                day.push_back(record);
            }
        }
        return Reply::json(day);
    });
    fake.on("POST", api + "/time", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        const Json body = r.json();
        Json record = {{"time", body["time"]},
                       {"date", body["date"]},
                       {"task", {{"id", body["task"]}, {"name", "Design"}}},
                       {"user", body["user"]},
                       {"comment", body["comment"]}};
        const std::string id = s->take(record);
        record["id"] = std::stoll(id);
        s->held[id] = record;
        return Reply::json(record, 201);
    });
    fake.on("PUT", api + "/time/{id}", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        const auto found = s->held.find(*r.param("id"));
        if (found == s->held.end()) {
            return qb_test::faults::status(404, "Time record not found");
        }
        const Json body = r.json();
        found->second["time"] = body["time"];
        found->second["comment"] = body["comment"];
        return Reply::json(found->second);
    });
    fake.on("DELETE", api + "/time/{id}", [s](const Received& r) {
        return s->drop(*r.param("id"), Reply::empty(204), "Time record not found");
    });
    return side;
}

INSTANTIATE_TEST_SUITE_P(
    Everhour, KindPass,
    ::testing::Values(kind_row(KindCase{
        .kind = "everhour",
        .credentials = {{"token", "key-1"}},
        .serve = serve_everhour,
        .held_id =
            [](const std::string& remote_id) {
                return connectors::everhour::parse_id(remote_id).record_id;
            },
        .hostile = Hostile{.create = {"POST", "api.everhour.com/time"},
                           .listing = {"GET", "api.everhour.com/projects"},
                           .found = {"GET", "api.everhour.com/users/{user}/time"},
                           .created =
                               [](const std::string& id) {
                                   return R"({"id": )" + id + R"(, "comment": "site visit"})";
                               }},
        // A record of the task's day may hold the entry beside time of
        // the user's own.
        .look_alikes = {{"another length", [](Json& r) { r["time"] = r.value("time", 0) + 3600; },
                         false},
                        {"another task", [](Json& r) { r["task"]["id"] = "ev:5002"; }}},
        .id_field = "id",
        .shares_records = true})));

}  // namespace
}  // namespace connectors_test
