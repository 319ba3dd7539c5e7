// Harvest's row: project assignments with their tasks, time entries in hours.
#include "kinds_fixture.hpp"

namespace connectors_test {
namespace {

std::unique_ptr<ServiceSide> serve_harvest(FakeService& fake) {
    auto side = std::make_unique<NoteFieldSide>("notes");
    ServiceSide* s = side.get();
    const std::string api = "api.harvestapp.com/v2";
    fake.on("GET", api + "/users/me",
            [](const Received&) { return Reply::json({{"id", 1782959}, {"first_name", "Kim"}}); });
    fake.on("GET", api + "/company", [](const Received&) {
        return Reply::json({{"name", "ABC Architects"}, {"wants_timestamp_timers", false}});
    });
    fake.on("GET", api + "/users/me/project_assignments", [](const Received&) {
        const Json assignment = {
            {"id", 2001},
            {"is_active", true},
            {"project", {{"id", 3001}, {"name", PROJECT_NAME}, {"code", PROJECT_NUMBER}}},
            {"client", {{"id", 4001}, {"name", CLIENT_NAME}}},
            {"task_assignments",
             {{{"id", 1}, {"is_active", true}, {"task", {{"id", 5001}, {"name", "Design"}}}}}}};
        return Reply::json({{"project_assignments", Json::array({assignment})},
                            {"links", {{"next", nullptr}}}});
    });
    fake.on("POST", api + "/time_entries", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        Json record = r.json();
        const std::string id = s->take(record);
        record["id"] = std::stoll(id);
        return Reply::json(record, 201);
    });
    // The user's entries of a day on a project and task, as a create is looked for.
    fake.on("GET", api + "/time_entries", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        Json entries = Json::array();
        for (const auto& [id, record] : s->held) {
            if (record.value("spent_date", "") == r.query_value("from") &&
                std::to_string(record.value("project_id", 0)) == r.query_value("project_id") &&
                std::to_string(record.value("task_id", 0)) == r.query_value("task_id")) {
                Json listed = record;
                listed["id"] = std::stoll(id);
                entries.push_back(listed);
            }
        }
        return Reply::json({{"time_entries", entries}, {"links", {{"next", nullptr}}}});
    });
    fake.on("PATCH", api + "/time_entries/{id}", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        const Json* record = s->update(*r.param("id"), r.json());
        if (record == nullptr) {
            return qb_test::faults::status(404, "Not found");
        }
        return Reply::json(*record);
    });
    fake.on("DELETE", api + "/time_entries/{id}", [s](const Received& r) {
        return s->drop(*r.param("id"), Reply::empty(200));
    });
    return side;
}

INSTANTIATE_TEST_SUITE_P(
    Harvest, KindPass,
    ::testing::Values(KindCase{
        .kind = "harvest",
        .credentials = {{"account_id", "123456"}, {"token", "token-1"}},
        .serve = serve_harvest,
        .hostile = Hostile{.create = {"POST", "api.harvestapp.com/v2/time_entries"},
                           .listing = {"GET", "api.harvestapp.com/v2/users/me/project_assignments"},
                           .found = {"GET", "api.harvestapp.com/v2/time_entries"},
                           .created = [](const std::string& id) {
                               return R"({"id": )" + id + R"(, "notes": "site visit"})";
                           }}}));

}  // namespace
}  // namespace connectors_test
