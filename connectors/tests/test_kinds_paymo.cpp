// Paymo's row: active projects by their code with their open tasks, and time entries with a
// start and an end on the project's one task.
#include "foundation/text.hpp"
#include "kinds_fixture.hpp"

namespace connectors_test {
namespace {

std::unique_ptr<ServiceSide> serve_paymo(FakeService& fake) {
    auto side = std::make_unique<NoteFieldSide>("description");
    ServiceSide* s = side.get();
    const std::string api = "app.paymoapp.com/api";
    fake.on("GET", api + "/me", [](const Received&) {
        return Reply::json(
            {{"users", {{{"id", 51}, {"name", "Kim Lee"}, {"email", "kim@example.com"}}}}});
    });
    fake.on("GET", api + "/company", [](const Received&) {
        return Reply::json({{"company", {{{"id", 7}, {"name", "ABC Architects"}}}}});
    });
    fake.on("GET", api + "/projects", [](const Received&) {
        return Reply::json({{"projects",
                             {{{"id", 3001},
                               {"name", PROJECT_NAME},
                               {"code", PROJECT_NUMBER},
                               {"active", true},
                               {"client_id", 401},
                               {"client", {{"id", 401}, {"name", CLIENT_NAME}}}}}}});
    });
    fake.on("GET", api + "/tasks", [](const Received&) {
        return Reply::json({{"tasks",
                             {{{"id", 5001},
                               {"name", "Design"},
                               {"project_id", 3001},
                               {"tasklist_id", 6001},
                               {"complete", false}}}}});
    });
    fake.on("POST", api + "/entries", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        Json record = r.json();
        const std::string id = s->take(record);
        record["id"] = std::stoll(id);
        record["user_id"] = 51;
        s->held[id] = record;
        return Reply::json({{"entries", Json::array({record})}}, 201);
    });
    // Everyone's entries on a task within a span, as a create is looked for (the user named in
    // the filter is the caller's to check).
    fake.on("GET", api + "/entries", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        const std::string where = r.query_value("where").value_or("");
        const std::vector<std::string> span =
            quoted_texts(foundation::text::replace_all(where, "\"", "'"));
        Json entries = Json::array();
        for (const auto& [id, record] : s->held) {
            if (where.starts_with("task_id=" + std::to_string(record.value("task_id", 0)) + " ") &&
                span.size() == 2 && record.value("start_time", "") <= span[1] &&
                record.value("end_time", "") >= span[0]) {
                entries.push_back(record);
            }
        }
        return Reply::json({{"entries", entries}});
    });
    fake.on("PUT", api + "/entries/{id}", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        const Json* record = s->update(*r.param("id"), r.json());
        if (record == nullptr) {
            return qb_test::faults::status(404, "Entry not found");
        }
        return Reply::json({{"entries", Json::array({*record})}});
    });
    fake.on("DELETE", api + "/entries/{id}", [s](const Received& r) {
        return s->drop(*r.param("id"), Reply::empty(200), "Entry not found");
    });
    return side;
}

INSTANTIATE_TEST_SUITE_P(
    Paymo, KindPass,
    ::testing::Values(kind_row(KindCase{
        .kind = "paymo",
        .credentials = {{"token", "paymo-key-1"}},
        .serve = serve_paymo,
        .hostile = Hostile{.create = {"POST", "app.paymoapp.com/api/entries"},
                           .listing = {"GET", "app.paymoapp.com/api/projects"},
                           .found = {"GET", "app.paymoapp.com/api/entries"},
                           .created =
                               [](const std::string& id) {
                                   return R"({"entries": [{"id": )" + id +
                                          R"(, "description": "site visit"}]})";
                               }},
        .colleague = colleague_in("user_id", 52, "id"),
        .look_alikes = {{"another length",
                         [](Json& r) {
                             r["end_time"] =
                                 r["start_time"].get<std::string>().substr(0, 11) + "23:00:00Z";
                         }},
                        {"another task", [](Json& r) { r["task_id"] = 5002; }}},
        .id_field = "id"})));

}  // namespace
}  // namespace connectors_test
