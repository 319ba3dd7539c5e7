// Teamwork's row: the firm's site, projects with their companies and open tasks, and time logs
// on a task. A remote id names the project and the log.
#include "connectors/values.hpp"
#include "kinds_fixture.hpp"

namespace connectors_test {
namespace {

class TeamworkSide : public ServiceSide {
  public:
    std::string note_of(const Json& record) const override {
        return record.value("description", "");
    }
};

// A log's id from the path's last segment, "1001.json".
std::string log_of(const Received& r) {
    std::string id = *r.param("log");
    if (id.ends_with(".json")) {
        id.resize(id.size() - 5);
    }
    return id;
}

const std::string V3 = "yourfirm.teamwork.com/projects/api/v3";
constexpr int USER = 77;  // the person behind the key

std::unique_ptr<ServiceSide> serve_teamwork(FakeService& fake) {
    auto side = std::make_unique<TeamworkSide>();
    TeamworkSide* s = side.get();
    const std::string& v3 = V3;
    const Json last_page = {{"page", {{"hasMore", false}}}};
    fake.on("GET", v3 + "/me.json", [](const Received&) {
        return Reply::json({{"person", {{"id", USER}, {"firstName", "Kim"}, {"lastName", "Lee"}}}});
    });
    // Teamwork names projects without a number: the pass links this one by its name.
    fake.on("GET", v3 + "/projects.json", [last_page](const Received&) {
        return Reply::json(
            {{"projects", {{{"id", 3001}, {"name", PROJECT_NAME}, {"companyId", 4001}}}},
             {"included", {{"companies", {{"4001", {{"id", 4001}, {"name", CLIENT_NAME}}}}}}},
             {"meta", last_page}});
    });
    fake.on("GET", v3 + "/tasks.json", [last_page](const Received&) {
        return Reply::json({{"tasks", {{{"id", 5001}, {"name", "Design"}, {"projectId", 3001}}}},
                            {"meta", last_page}});
    });
    fake.on("POST", v3 + "/tasks/{task}/time.json", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        Json log = r.json()["timelog"];
        log["projectId"] = 3001;  // the task's project
        log["userId"] = USER;     // the key's
        const std::string id = s->take(log);
        log["id"] = std::stoll(id);
        s->held[id] = log;
        return Reply::json({{"timelog", log}}, 201);
    });
    // Everyone's time logs of the project from one day to another, as a create is looked for:
    // in minutes all told.
    fake.on("GET", v3 + "/time.json", [s, last_page](const Received& r) {
        std::scoped_lock lock(s->mutex);
        Json logs = Json::array();
        for (const auto& [id, log] : s->held) {
            const std::string date = log.value("date", "");
            if (std::to_string(log.value("projectId", 0)) == r.query_value("projectIds") &&
                date >= r.query_value("startDate") && date <= r.query_value("endDate")) {
                logs.push_back(
                    {{"id", std::stoll(id)},
                     {"userId", log["userId"]},
                     {"projectId", log["projectId"]},
                     {"taskId", log.value("taskId", Json())},
                     {"minutes", log.value("hours", 0) * 60 + log.value("minutes", 0)},
                     {"description", log["description"]},
                     {"timeLogged", log.value("date", "") + "T" + log.value("time", "")}});
            }
        }
        return Reply::json({{"timelogs", logs}, {"meta", last_page}});
    });
    fake.on("PATCH", v3 + "/time/{log}", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        const auto found = s->held.find(log_of(r));
        if (found == s->held.end()) {
            return qb_test::faults::status(404, "Time log not found");
        }
        const Json change = r.json()["timelog"];
        for (const auto& item : change.items()) {
            found->second[item.key()] = item.value();
        }
        return Reply::json({{"timelog", found->second}});
    });
    fake.on("DELETE", v3 + "/time/{log}", [s](const Received& r) {
        return s->drop(log_of(r), Reply::empty(204), "Time log not found");
    });
    return side;
}

INSTANTIATE_TEST_SUITE_P(
    Teamwork, KindPass,
    ::testing::Values(kind_row(KindCase{
        .kind = "teamwork",
        .credentials = {{"site", "https://yourfirm.teamwork.com"}, {"token", "twp_key"}},
        .serve = serve_teamwork,
        .held_id =
            [](const std::string& remote_id) {
                return connectors::values::log_id(remote_id, "Teamwork").log;
            },
        .hostile = Hostile{.create = {"POST", V3 + "/tasks/{task}/time.json"},
                           .listing = {"GET", V3 + "/projects.json"},
                           .found = {"GET", V3 + "/time.json"},
                           .created =
                               [](const std::string& id) {
                                   return R"({"timelog": {"id": )" + id +
                                          R"(, "description": "site visit"}})";
                               }},
        .colleague = colleague_in("userId", USER + 1, "id"),
        .look_alikes = {{"another length",
                         [](Json& r) { r["minutes"] = r.value("minutes", 0) + 30; }},
                        {"another task", [](Json& r) { r["taskId"] = 5002; }}},
        .id_field = "id"})));

}  // namespace
}  // namespace connectors_test
