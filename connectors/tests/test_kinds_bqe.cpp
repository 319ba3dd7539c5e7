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
        for (const std::string& id : quoted_texts(r.query_value("where").value_or(""))) {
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
    fake.on("DELETE", api + "/timeentry/{id}", [s](const Received& r) {
        return s->drop(*r.param("id"), Reply::empty(200));
    });
    return side;
}

INSTANTIATE_TEST_SUITE_P(Bqe, KindPass,
                         ::testing::Values(KindCase{
                             .kind = "bqe",
                             .credentials = {{"access_token", "at-1"},
                                             {"refresh_token", "rt-1"},
                                             {"expires_at", 4'102'444'800},
                                             {"endpoint", "https://api.bqecore.com/api"},
                                             {"employee_id", "emp-1"},
                                             {"name", "Kim Lee"}},
                             .serve = serve_bqe}));

}  // namespace
}  // namespace connectors_test
