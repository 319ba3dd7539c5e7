// Wrike's row: project folders with their active tasks, and time logs on a task, sent as query
// fields. A remote id names the task and the log.
#include "connectors/values.hpp"
#include "kinds_fixture.hpp"

namespace connectors_test {
namespace {

class WrikeSide : public ServiceSide {
  public:
    std::string note_of(const Json& record) const override { return record.value("comment", ""); }
};

// The log's fields as Wrike keeps them, from the request's query.
void set_fields(Json& log, const Received& r) {
    for (const char* field : {"comment", "trackedDate"}) {
        if (const auto value = r.query_value(field)) {
            log[field] = *value;
        }
    }
    if (const auto hours = r.query_value("hours")) {
        log["hours"] = std::stod(*hours);
    }
}

std::unique_ptr<ServiceSide> serve_wrike(FakeService& fake) {
    auto side = std::make_unique<WrikeSide>();
    WrikeSide* s = side.get();
    const std::string api = "www.wrike.com/api/v4";
    // Wrike names projects without a number: the pass links this one by its title.
    fake.on("GET", api + "/folders", [](const Received&) {
        return Reply::json({{"kind", "folders"},
                            {"data",
                             {{{"id", "IEAAF3001"},
                               {"title", PROJECT_NAME},
                               {"project", {{"status", "Green"}}}}}}});
    });
    fake.on("GET", api + "/folders/IEAAF3001/tasks", [](const Received&) {
        return Reply::json(
            {{"kind", "tasks"}, {"data", {{{"id", "IEAAT5001"}, {"title", "Design"}}}}});
    });
    fake.on("POST", api + "/tasks/{task}/timelogs", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        const std::string id = "IEAAL" + std::to_string(1001 + s->creates);
        Json log = {{"id", id}, {"taskId", *r.param("task")}};
        set_fields(log, r);
        s->take(log, id);
        return Reply::json({{"kind", "timelogs"}, {"data", Json::array({log})}});
    });
    // The user's logs on a task of some days, as a create is looked for.
    fake.on("GET", api + "/tasks/{task}/timelogs", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        const Json range = Json::parse(r.query_value("trackedDate").value_or("{}"));
        Json logs = Json::array();
        for (const auto& [id, log] : s->held) {
            const std::string day = log.value("trackedDate", "");
            if (log.value("taskId", "") == *r.param("task") && day >= range.value("start", "") &&
                day <= range.value("end", "")) {
                logs.push_back(log);
            }
        }
        return Reply::json({{"kind", "timelogs"}, {"data", logs}});
    });
    fake.on("PUT", api + "/timelogs/{log}", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        const auto found = s->held.find(*r.param("log"));
        if (found == s->held.end()) {
            return qb_test::faults::status(404, "Timelog not found");
        }
        set_fields(found->second, r);
        return Reply::json({{"kind", "timelogs"}, {"data", Json::array({found->second})}});
    });
    fake.on("DELETE", api + "/timelogs/{log}", [s](const Received& r) {
        return s->drop(*r.param("log"),
                       Reply::json({{"kind", "timelogs"}, {"data", Json::array()}}),
                       "Timelog not found");
    });
    return side;
}

INSTANTIATE_TEST_SUITE_P(
    Wrike, KindPass,
    ::testing::Values(kind_row(KindCase{
        .kind = "wrike",
        .credentials = {{"token", "perm-1"}, {"host", "https://www.wrike.com"}},
        .serve = serve_wrike,
        .held_id =
            [](const std::string& remote_id) {
                return connectors::values::log_id(remote_id, "Wrike").log;
            },
        .hostile = Hostile{.create = {"POST", "www.wrike.com/api/v4/tasks/{task}/timelogs"},
                           .listing = {"GET", "www.wrike.com/api/v4/folders"},
                           .found = {"GET", "www.wrike.com/api/v4/tasks/{task}/timelogs"},
                           .created =
                               [](const std::string& id) {
                                   return R"({"kind": "timelogs", "data": [{"id": )" + id +
                                          R"(, "hours": 1.5}]})";
                               },
                           .text_ids = true},
        .look_alikes = {{"another length", [](Json& r) { r["hours"] = 2.5; }},
                        {"another task", [](Json& r) { r["taskId"] = "IEAAT5002"; }}},
        .id_field = "id",
        .numbered = false})));

}  // namespace
}  // namespace connectors_test
