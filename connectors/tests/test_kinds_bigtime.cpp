// BigTime's row: the staff member's picklist with the projects' codes and tasks, time records
// in hours on the staff record, in the session signing in gave.
#include "kinds_fixture.hpp"

namespace connectors_test {
namespace {

class BigTimeSide : public ServiceSide {
  public:
    std::string note_of(const Json& record) const override { return record.value("Notes", ""); }
};

const std::string HOST = "iq.bigtime.net/BigtimeData/api/v2";

std::unique_ptr<ServiceSide> serve_bigtime(FakeService& fake) {
    auto side = std::make_unique<BigTimeSide>();
    BigTimeSide* s = side.get();
    const std::string& api = HOST;
    fake.on("GET", api + "/picklist/projects", [](const Received&) {
        return Reply::json({{{"id", 3001}, {"name", PROJECT_NAME}}});
    });
    fake.on("GET", api + "/project", [](const Received&) {
        return Reply::json({{{"SystemId", 3001},
                             {"Nm", PROJECT_NAME},
                             {"ProjectCode", PROJECT_NUMBER},
                             {"IsInactive", false}}});
    });
    fake.on("GET", api + "/task/listByProject/3001", [](const Received&) {
        return Reply::json({{{"TaskSid", 5001}, {"FullName", "Design"}, {"IsArchived", false}}});
    });
    fake.on("POST", api + "/time", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        Json record = r.json();
        record["SID"] = std::stoll(s->take(record));
        return Reply::json(record);
    });
    // The staff member's records of some days, as a create is looked for.
    fake.on("GET", api + "/time/Sheet/{staff}", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        Json sheet = Json::array();
        for (const auto& [id, record] : s->held) {
            const std::string day = record.value("Dt", "");
            if (std::to_string(record.value("StaffSID", 0)) == r.param("staff") &&
                day >= r.query_value("startDt") && day <= r.query_value("endDt")) {
                Json listed = record;
                listed["SID"] = std::stoll(id);
                sheet.push_back(listed);
            }
        }
        return Reply::json(sheet);
    });
    fake.on("POST", api + "/time/{id}", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        const auto found = s->held.find(*r.param("id"));
        if (found == s->held.end()) {
            return qb_test::faults::status(404, "Not found");
        }
        found->second = r.json();
        found->second["SID"] = std::stoll(found->first);
        return Reply::json(found->second);
    });
    fake.on("DELETE", api + "/time/{id}",
            [s](const Received& r) { return s->drop(*r.param("id"), Reply::empty(200)); });
    return side;
}

INSTANTIATE_TEST_SUITE_P(
    BigTime, KindPass,
    ::testing::Values(kind_row(KindCase{
        .kind = "bigtime",
        .credentials = {{"user", "kim@abc.example"},
                        {"password", "s3cret"},
                        {"token", "session-1"},
                        {"firm", "ABC1"},
                        {"staff_id", "42"}},
        .serve = serve_bigtime,
        .hostile = Hostile{.create = {"POST", HOST + "/time"},
                           .listing = {"GET", HOST + "/picklist/projects"},
                           .found = {"GET", HOST + "/time/Sheet/{staff}"},
                           .created =
                               [](const std::string& id) {
                                   return R"({"SID": )" + id + R"(, "Notes": "site visit"})";
                               },
                           .own_ids = {"-1"}},
        .look_alikes = {{"another length", [](Json& r) { r["Hours_IN"] = 2.5; }},
                        {"another task", [](Json& r) { r["TaskSID"] = 5002; }}},
        .newer_in_marker = {"hours"}})));

}  // namespace
}  // namespace connectors_test
