// ClickUp's row: a Workspace's open tasks, whose Lists are the projects (a List carries no
// number, so the user's link to the List and its task is stored first); time entries on the
// task in milliseconds.
#include "kinds_fixture.hpp"

namespace connectors_test {
namespace {

constexpr const char* TEAM = "9012345";
constexpr const char* LIST = "901200311";
constexpr const char* TASK = "86b0d1e2f";
const std::string NAME = std::string(PROJECT_NUMBER) + " " + PROJECT_NAME;

Json user() {
    return {{"id", 81234567}, {"username", "Kim Lee"}, {"email", "kim@example.com"}};
}

std::unique_ptr<ServiceSide> serve_clickup(FakeService& fake) {
    auto side = std::make_unique<NoteFieldSide>("description");
    ServiceSide* s = side.get();
    const std::string api = "api.clickup.com/api/v2";
    const std::string team = api + "/team/" + TEAM;
    fake.on("GET", api + "/user", [](const Received&) { return Reply::json({{"user", user()}}); });
    fake.on("GET", api + "/team", [](const Received&) {
        return Reply::json({{"teams", {{{"id", TEAM}, {"name", "ABC Architects"}}}}});
    });
    fake.on("GET", team + "/task", [](const Received&) {
        const Json task = {
            {"id", TASK},
            {"name", "Design"},
            {"status", {{"status", "to do"}, {"type", "open"}}},
            {"team_id", TEAM},
            {"list", {{"id", LIST}, {"name", NAME}}},
            {"folder", {{"id", "90120031"}, {"name", CLIENT_NAME}, {"hidden", false}}},
            {"space", {{"id", "901201"}}}};
        return Reply::json({{"tasks", Json::array({task})}, {"last_page", true}});
    });
    fake.on("POST", team + "/time_entries", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        Json record = r.json();
        // The service's ids are long runs of digits, given as text.
        const std::string id = s->take(Json::object(), "37" + std::to_string(10000 + s->creates));
        record["id"] = id;
        record["wid"] = TEAM;
        record["user"] = user();
        s->held[id] = record;
        return Reply::json({{"data", record}});
    });
    // The entries on a task started within a span, as a create is looked for: times as texts,
    // the task as an object.
    fake.on("GET", team + "/time_entries", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        Json entries = Json::array();
        const long long from = std::stoll(r.query_value("start_date").value_or("0"));
        const long long to = std::stoll(r.query_value("end_date").value_or("0"));
        for (const auto& [id, record] : s->held) {
            const long long start = record.value("start", 0LL);
            if (record.value("tid", "") == r.query_value("task_id") && start >= from &&
                start <= to) {
                entries.push_back({{"id", id},
                                   {"task", {{"id", record["tid"]}}},
                                   {"start", std::to_string(record.value("start", 0LL))},
                                   {"end", std::to_string(record.value("end", 0LL))},
                                   {"description", record.value("description", "")}});
            }
        }
        return Reply::json({{"data", entries}});
    });
    fake.on("PUT", team + "/time_entries/{id}", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        const Json* record = s->update(*r.param("id"), r.json());
        if (record == nullptr) {
            return qb_test::faults::status(404, "Time entry not found");
        }
        return Reply::json({{"data", Json::array({*record})}});
    });
    fake.on("DELETE", team + "/time_entries/{id}", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        const auto found = s->held.find(*r.param("id"));
        if (found == s->held.end()) {
            return qb_test::faults::status(404, "Time entry not found");
        }
        const Json record = found->second;
        s->held.erase(found);
        return Reply::json({{"data", record}});
    });
    return side;
}

INSTANTIATE_TEST_SUITE_P(
    ClickUp, KindPass,
    ::testing::Values(kind_row(KindCase{
        .kind = "clickup",
        .credentials = {{"token", "pk_81234567_TOKEN"}, {"team_id", TEAM}, {"user_id", 81234567}},
        .serve = serve_clickup,
        .prepare =
            [] {
                link_project(
                    "clickup",
                    {.id = LIST, .name = NAME, .client = CLIENT_NAME, .tasks = {{TASK, "Design"}}});
            },
        .hostile = Hostile{.create = {"POST", "api.clickup.com/api/v2/team/9012345/time_entries"},
                           .listing = {"GET", "api.clickup.com/api/v2/team/9012345/task"},
                           .found = {"GET", "api.clickup.com/api/v2/team/9012345/time_entries"},
                           .created =
                               [](const std::string& id) {
                                   return R"({"data": {"id": )" + id + R"(, "tid": "86b0d1e2f"}})";
                               },
                           .text_ids = true},
        .look_alikes = {
            {"another length", [](Json& r) { r["end"] = r["end"].get<long long>() + 1'800'000; }},
            {"another task", [](Json& r) { r["tid"] = "86b0d1e30"; }}}})));

}  // namespace
}  // namespace connectors_test
