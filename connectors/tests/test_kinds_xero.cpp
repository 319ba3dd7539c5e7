// Xero's row: in-progress projects with their tasks and contacts, linked as a user links them
// (Xero projects carry no number), and time entries kept under their project, whose remote
// ids are "project id/time entry id".
#include <cstdio>

#include "kinds_fixture.hpp"

namespace connectors_test {
namespace {

constexpr const char* PROJECT = "b1a3c0de-0000-4000-8000-000000003001";
constexpr const char* CONTACT = "c0a7ac70-0000-4000-8000-000000004001";
constexpr const char* TASK = "7a5c0000-0000-4000-8000-000000005001";
constexpr const char* USER = "0e5e0000-0000-4000-8000-000000001782";

class XeroSide : public ServiceSide {
  public:
    std::string note_of(const Json& record) const override {
        return record.value("description", "");
    }
    int made = 0;  // time entries made, for their ids
};

Json page(const Json& items) {
    return {{"pagination",
             {{"page", 1}, {"pageSize", 500}, {"pageCount", 1}, {"itemCount", items.size()}}},
            {"items", items}};
}

std::unique_ptr<ServiceSide> serve_xero(FakeService& fake) {
    auto side = std::make_unique<XeroSide>();
    XeroSide* s = side.get();
    const std::string api = "api.xero.com/projects.xro/2.0";
    fake.on("GET", api + "/projects", [](const Received&) {
        return Reply::json(page({{{"projectId", PROJECT},
                                  {"contactId", CONTACT},
                                  {"name", PROJECT_NAME},
                                  {"status", "INPROGRESS"}}}));
    });
    fake.on("GET", api + "/projects/" + PROJECT + "/tasks", [](const Received&) {
        return Reply::json(page({{{"taskId", TASK},
                                  {"name", "Design"},
                                  {"chargeType", "TIME"},
                                  {"status", "ACTIVE"},
                                  {"projectId", PROJECT}}}));
    });
    fake.on("GET", "api.xero.com/api.xro/2.0/Contacts", [](const Received&) {
        return Reply::json({{"Contacts", {{{"ContactID", CONTACT}, {"Name", CLIENT_NAME}}}}});
    });
    fake.on("POST", api + "/projects/{project}/time", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        char id[40];
        std::snprintf(id, sizeof id, "e0000000-0000-4000-8000-%012d", ++s->made);
        Json record = r.json();
        record["timeEntryId"] = id;
        record["projectId"] = *r.param("project");
        record["status"] = "ACTIVE";
        s->take(record, *r.param("project") + "/" + id);
        return Reply::json(record);
    });
    // A project's time entries of the user on a task between two times, as a create is looked
    // for (both texts "YYYY-MM-DDTHH:MM:SSZ": in time order).
    fake.on("GET", api + "/projects/{project}/time", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        Json items = Json::array();
        for (const auto& [id, record] : s->held) {
            const std::string at = record.value("dateUtc", "");
            if (record.value("projectId", "") == *r.param("project") &&
                record.value("taskId", "") == r.query_value("taskId") &&
                at >= r.query_value("dateAfterUtc") && at <= r.query_value("dateBeforeUtc")) {
                items.push_back(record);
            }
        }
        return Reply::json(page(items));
    });
    fake.on("PUT", api + "/projects/{project}/time/{entry}", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        const auto found = s->held.find(*r.param("project") + "/" + *r.param("entry"));
        if (found == s->held.end()) {
            return qb_test::faults::status(404, "Not found");
        }
        const Json body = r.json();
        for (const auto& item : body.items()) {
            found->second[item.key()] = item.value();
        }
        return Reply::empty(204);
    });
    fake.on("DELETE", api + "/projects/{project}/time/{entry}", [s](const Received& r) {
        return s->drop(*r.param("project") + "/" + *r.param("entry"), Reply::empty(204));
    });
    return side;
}

INSTANTIATE_TEST_SUITE_P(
    Xero, KindPass,
    ::testing::Values(kind_row(KindCase{
        .kind = "xero",
        .credentials = {{"access_token", "at-1"},
                        {"refresh_token", "rt-1"},
                        {"expires_at", 4'102'444'800},
                        {"tenant_id", "70784a63-d24b-46a9-a4db-0e70a274b056"},
                        {"user_id", USER},
                        {"email", "kim@abc.example"}},
        .serve = serve_xero,
        .prepare = [] { link_project("xero", PROJECT); },
        .hostile = Hostile{.create = {"POST", "api.xero.com/projects.xro/2.0/projects/" +
                                                  std::string(PROJECT) + "/time"},
                           .listing = {"GET", "api.xero.com/projects.xro/2.0/projects"},
                           .found = {"GET", "api.xero.com/projects.xro/2.0/projects/" +
                                                std::string(PROJECT) + "/time"},
                           .created =
                               [](const std::string& id) {
                                   return R"({"timeEntryId": )" + id + R"(, "duration": 90})";
                               },
                           .text_ids = true},
        .look_alikes = {{"another length", [](Json& r) { r["duration"] = 120; }},
                        {"another task",
                         [](Json& r) { r["taskId"] = "00000000-0000-4000-8000-00000000aaaa"; }}},
        .id_field = "timeEntryId",
        .numbered = false})));

}  // namespace
}  // namespace connectors_test
