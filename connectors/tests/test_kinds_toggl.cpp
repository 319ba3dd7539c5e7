// Toggl Track's row: a workspace's clients and projects (no tasks on the Free plan), whose
// projects carry no number, so the user's link is stored first; time entries with a duration.
#include "kinds_fixture.hpp"

namespace connectors_test {
namespace {

constexpr std::int64_t WORKSPACE = 4567;
constexpr std::int64_t PROJECT = 200311;
// Named with its number, as a firm names projects where the service has no field for it.
const std::string NAME = std::string(PROJECT_NUMBER) + " " + PROJECT_NAME;

std::unique_ptr<ServiceSide> serve_toggl(FakeService& fake) {
    auto side = std::make_unique<NoteFieldSide>("description");
    ServiceSide* s = side.get();
    const std::string api = "api.track.toggl.com/api/v9";
    const std::string ws = api + "/workspaces/" + std::to_string(WORKSPACE);
    fake.on("GET", api + "/me", [](const Received&) {
        return Reply::json({{"id", 9001},
                            {"fullname", "Kim Lee"},
                            {"email", "kim@example.com"},
                            {"default_workspace_id", WORKSPACE}});
    });
    fake.on("GET", ws, [](const Received&) {
        return Reply::json({{"id", WORKSPACE}, {"name", "ABC Architects"}});
    });
    fake.on("GET", ws + "/clients", [](const Received&) {
        return Reply::json({{{"id", 301}, {"wid", WORKSPACE}, {"name", CLIENT_NAME}}});
    });
    // Both the active listing and the billable one (active=both).
    fake.on("GET", ws + "/projects", [](const Received&) {
        return Reply::json({{{"id", PROJECT},
                             {"workspace_id", WORKSPACE},
                             {"client_id", 301},
                             {"name", NAME},
                             {"active", true},
                             {"billable", true}}});
    });
    fake.on("GET", ws + "/tasks", [](const Received&) { return Reply::json(Json::array()); });
    fake.on("POST", ws + "/time_entries", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        Json record = r.json();
        const std::string id = s->take(record);
        record["id"] = std::stoll(id);
        s->held[id] = record;
        return Reply::json(record);
    });
    // The user's entries started between two UTC times, as a create is looked for.
    fake.on("GET", api + "/me/time_entries", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        Json entries = Json::array();
        const std::string from = r.query_value("start_date").value_or("");
        const std::string to = r.query_value("end_date").value_or("");
        for (const auto& [id, record] : s->held) {
            // Both texts "YYYY-MM-DDTHH:MM:SSZ": in time order.
            const std::string start = record.value("start", "");
            if (start >= from && start < to) {
                Json listed = record;
                listed["id"] = std::stoll(id);
                listed["start"] = record.value("start", "").substr(0, 19) + "+00:00";
                listed["task_id"] = record.value("task_id", Json());
                entries.push_back(listed);
            }
        }
        return Reply::json(entries);
    });
    fake.on("PUT", ws + "/time_entries/{id}", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        const Json* record = s->update(*r.param("id"), r.json());
        if (record == nullptr) {
            return qb_test::faults::status(404, "Time entry not found");
        }
        return Reply::json(*record);
    });
    fake.on("DELETE", ws + "/time_entries/{id}", [s](const Received& r) {
        return s->drop(*r.param("id"), Reply::empty(200), "Time entry not found");
    });
    return side;
}

INSTANTIATE_TEST_SUITE_P(
    Toggl, KindPass,
    ::testing::Values(kind_row(KindCase{
        .kind = "toggl",
        .credentials = {{"token", "toggl-token-1"}, {"workspace_id", std::to_string(WORKSPACE)}},
        .serve = serve_toggl,
        .prepare =
            [] {
                link_project("toggl",
                             {.id = std::to_string(PROJECT), .name = NAME, .client = CLIENT_NAME});
            },
        .hostile =
            Hostile{.create = {"POST", "api.track.toggl.com/api/v9/workspaces/4567/time_entries"},
                    .listing = {"GET", "api.track.toggl.com/api/v9/workspaces/4567/projects"},
                    .found = {"GET", "api.track.toggl.com/api/v9/me/time_entries"},
                    .created =
                        [](const std::string& id) {
                            return R"({"id": )" + id +
                                   R"(, "workspace_id": 4567, "duration": 5400})";
                        }},
        .look_alikes = {{"another length", [](Json& r) { r["duration"] = 7200; }},
                        {"another task", [](Json& r) { r["task_id"] = 99; }}}})));

}  // namespace
}  // namespace connectors_test
