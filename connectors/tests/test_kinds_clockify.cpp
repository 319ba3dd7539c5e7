// Clockify's row: the global host, a workspace's projects hydrated with their tasks, which
// carry no number, so the user's link is stored first; time entries with a start and an end,
// which an update replaces whole.
#include "kinds_fixture.hpp"

namespace connectors_test {
namespace {

constexpr const char* WORKSPACE = "64a1f0c2b3d4e5f601234567";
constexpr const char* PROJECT = "64a1f0c2b3d4e5f6089abcde";
constexpr const char* TASK = "64a1f0c2b3d4e5f60fedcba9";
const std::string NAME = std::string(PROJECT_NUMBER) + " " + PROJECT_NAME;

// The entry as the service holds and answers it, from a create's or an update's body.
Json held_entry(const std::string& id, const Json& body) {
    return {{"id", id},
            {"description", body.value("description", "")},
            {"projectId", body.value("projectId", Json())},
            {"taskId", body.value("taskId", Json())},
            {"billable", body.value("billable", false)},
            {"workspaceId", WORKSPACE},
            {"userId", "64a1f0c2b3d4e5f600000001"},
            {"timeInterval", {{"start", body.value("start", "")}, {"end", body.value("end", "")}}}};
}

std::unique_ptr<ServiceSide> serve_clockify(FakeService& fake) {
    auto side = std::make_unique<NoteFieldSide>("description");
    ServiceSide* s = side.get();
    const std::string api = "api.clockify.me/api/v1";
    const std::string ws = api + "/workspaces/" + WORKSPACE;
    fake.on("GET", api + "/user", [](const Received&) {
        return Reply::json({{"id", "64a1f0c2b3d4e5f600000001"},
                            {"name", "Kim Lee"},
                            {"email", "kim@example.com"},
                            {"defaultWorkspace", WORKSPACE},
                            {"activeWorkspace", WORKSPACE}});
    });
    fake.on("GET", ws, [](const Received&) {
        return Reply::json({{"id", WORKSPACE}, {"name", "ABC Architects"}});
    });
    // Both the hydrated listing and the billable one.
    fake.on("GET", ws + "/projects", [](const Received&) {
        return Reply::json({{{"id", PROJECT},
                             {"name", NAME},
                             {"clientId", "64a1f0c2b3d4e5f600000301"},
                             {"clientName", CLIENT_NAME},
                             {"workspaceId", WORKSPACE},
                             {"billable", true},
                             {"archived", false},
                             {"tasks",
                              {{{"id", TASK},
                                {"name", "Design"},
                                {"projectId", PROJECT},
                                {"status", "ACTIVE"}}}}}});
    });
    fake.on("POST", ws + "/time-entries", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        const std::string id = s->take(Json::object());
        s->held[id] = held_entry(id, r.json());
        return Reply::json(s->held[id], 201);
    });
    // The user's entries started between two times, as a create is looked for (both texts
    // "YYYY-MM-DDTHH:MM:SSZ": in time order).
    fake.on("GET", ws + "/user/{user}/time-entries", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        Json entries = Json::array();
        for (const auto& [id, record] : s->held) {
            const std::string start = record["timeInterval"].value("start", "");
            if (start >= r.query_value("start") && start <= r.query_value("end")) {
                entries.push_back(record);
            }
        }
        return Reply::json(entries);
    });
    fake.on("PUT", ws + "/time-entries/{id}", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        const std::string id = *r.param("id");
        const auto found = s->held.find(id);
        if (found == s->held.end()) {
            return qb_test::faults::status(404, "Time entry doesn't belong to Workspace");
        }
        found->second = held_entry(id, r.json());
        return Reply::json(found->second);
    });
    fake.on("DELETE", ws + "/time-entries/{id}", [s](const Received& r) {
        return s->drop(*r.param("id"), Reply::empty(204), "Time entry doesn't belong to Workspace");
    });
    return side;
}

INSTANTIATE_TEST_SUITE_P(
    Clockify, KindPass,
    ::testing::Values(kind_row(KindCase{
        .kind = "clockify",
        .credentials = {{"token", "clockify-key-1"},
                        {"host", "https://api.clockify.me"},
                        {"workspace_id", WORKSPACE}},
        .serve = serve_clockify,
        .prepare =
            [] {
                link_project("clockify", {.id = PROJECT,
                                          .name = NAME,
                                          .client = CLIENT_NAME,
                                          .tasks = {{TASK, "Design"}}});
            },
        .hostile = Hostile{.create = {"POST", "api.clockify.me/api/v1/workspaces/" +
                                                  std::string(WORKSPACE) + "/time-entries"},
                           .listing = {"GET", "api.clockify.me/api/v1/workspaces/" +
                                                  std::string(WORKSPACE) + "/projects"},
                           .found = {"GET", "api.clockify.me/api/v1/workspaces/" +
                                                std::string(WORKSPACE) +
                                                "/user/{user}/time-entries"},
                           .created =
                               [](const std::string& id) {
                                   return R"({"id": )" + id + R"(, "description": "x"})";
                               },
                           .text_ids = true},
        .look_alikes =
            {{"another length", [](Json& r) { r["timeInterval"]["end"] = "2025-03-03T23:00:00Z"; }},
             {"another task", [](Json& r) { r["taskId"] = "64a1f0c2b3d4e5f60fedcbaa"; }}},
        .id_field = "id",
        .numbered = false})));

}  // namespace
}  // namespace connectors_test
