// BQE CORE's row: the company's address from the sign-in, active projects by their code, the
// activity the project is assigned, time entries of the employee record in hours, changed over
// the stored record, and read back by their ids.
#include "kinds_fixture.hpp"

namespace connectors_test {
namespace {

class BqeSide : public ServiceSide {
  public:
    std::string note_of(const Json& record) const override { return record.value("memo", ""); }
};

std::unique_ptr<ServiceSide> serve_bqe(FakeService& fake) {
    auto side = std::make_unique<BqeSide>();
    BqeSide* s = side.get();
    const std::string api = "api.bqecore.com/api";
    const Json project = {{"id", "pr-3001"},          {"code", PROJECT_NUMBER},
                          {"name", PROJECT_NAME},     {"displayName", PROJECT_NAME},
                          {"client", CLIENT_NAME},    {"parentId", nullptr},
                          {"rootProjectId", nullptr}, {"level", 0}};
    fake.on("GET", api + "/project",
            [project](const Received&) { return Reply::json(Json::array({project})); });
    fake.on("GET", api + "/project/pr-3001",
            [project](const Received&) { return Reply::json(project); });
    fake.on("GET", api + "/activity", [](const Received&) {
        return Reply::json(
            {{{"id", "ac-1"}, {"name", "Design"}, {"code", "DES"}, {"description", "Design"}}});
    });
    fake.on("GET", api + "/project/pr-3001/activities", [](const Received&) {
        return Reply::json({{{"itemId", "ac-1"}}});
    });
    fake.on("POST", api + "/timeentry", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        Json record = r.json();
        const std::string id = s->take(record);
        record["id"] = id;
        s->held[id] = record;
        return Reply::json(record);
    });
    fake.on("GET", api + "/timeentry", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        Json rows = Json::array();
        const std::string where = r.query_value("where").value_or("");
        if (where.starts_with("resourceId=")) {
            // The employee's entries on a project between two times, as a create is looked for.
            const std::vector<std::string> wanted = quoted_texts(where);
            for (const auto& [id, record] : s->held) {
                const std::string date = record.value("date", "");
                if (wanted.size() == 4 && record.value("resourceId", "") == wanted[0] &&
                    record.value("projectId", "") == wanted[1] && date >= wanted[2] &&
                    date <= wanted[3]) {
                    rows.push_back(record);
                }
            }
            return Reply::json(rows);
        }
        for (const std::string& id : quoted_texts(where)) {
            if (const auto found = s->held.find(id); found != s->held.end()) {
                rows.push_back(found->second);
            }
        }
        return Reply::json(rows);
    });
    fake.on("GET", api + "/timeentry/{id}", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        const auto found = s->held.find(*r.param("id"));
        return found == s->held.end() ? qb_test::faults::status(404, "Not found")
                                      : Reply::json(found->second);
    });
    fake.on("PUT", api + "/timeentry/{id}", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        const auto found = s->held.find(*r.param("id"));
        if (found == s->held.end()) {
            return qb_test::faults::status(404, "Not found");
        }
        found->second = r.json();
        found->second["id"] = found->first;
        return Reply::json(found->second);
    });
    fake.on("DELETE", api + "/timeentry/{id}",
            [s](const Received& r) { return s->drop(*r.param("id"), Reply::empty(200)); });
    return side;
}

INSTANTIATE_TEST_SUITE_P(
    Bqe, KindPass,
    ::testing::Values(kind_row(
        KindCase{.kind = "bqe",
                 .credentials = {{"access_token", "at-1"},
                                 {"refresh_token", "rt-1"},
                                 {"expires_at", 4'102'444'800},
                                 {"endpoint", "https://api.bqecore.com/api"},
                                 {"employee_id", "emp-1"},
                                 {"name", "Kim Lee"}},
                 .serve = serve_bqe,
                 .hostile =
                     Hostile{.create = {"POST", "api.bqecore.com/api/timeentry"},
                             .listing = {"GET", "api.bqecore.com/api/project"},
                             .read_back = {"GET", "api.bqecore.com/api/timeentry",
                                           [](const Received& r) {
                                               return r.query_value("where")
                                                   .value_or("")
                                                   .starts_with("id IN");
                                           }},
                             .found = {"GET", "api.bqecore.com/api/timeentry",
                                       [](const Received& r) {
                                           return r.query_value("where").value_or("").starts_with(
                                               "resourceId=");
                                       }},
                             .created =
                                 [](const std::string& id) {
                                     return R"({"id": )" + id + R"(, "memo": "site visit"})";
                                 },
                             .read_row =
                                 [](const std::string& remote, const std::string& id,
                                    const std::string& hours) {
                                     return R"([{"id": )" +
                                            (id.empty() ? "\"" + remote + "\"" : id) +
                                            R"(, "date": "2025-03-03T00:00:00", "actualHours": )" +
                                            hours +
                                            R"(, "memo": "site visit", "projectId": "pr-3001",)"
                                            R"( "activityId": "ac-1"}])";
                                 },
                             .no_rows = {"[]"},
                             .text_ids = true},
                 .look_alikes = {{"another length", [](Json& r) { r["actualHours"] = 2.5; }},
                                 {"another activity", [](Json& r) { r["activityId"] = "ac-2"; }}},
                 .id_field = "id",
                 .numbered = false,
                 .newer_in_marker = {"activityId"}})));

}  // namespace
}  // namespace connectors_test
