// Avaza's row: projects by their code with timesheet categories, one timesheet record per entry,
// and updates that change only the fields they name.
#include "kinds_fixture.hpp"

namespace connectors_test {
namespace {

class AvazaSide : public ServiceSide {
  public:
    std::string note_of(const Json& record) const override { return record.value("Notes", ""); }
};

std::unique_ptr<ServiceSide> serve_avaza(FakeService& fake) {
    auto side = std::make_unique<AvazaSide>();
    AvazaSide* s = side.get();
    const std::string api = "api.avaza.com/api";
    fake.on("GET", api + "/Project", [](const Received&) {
        return Reply::json({{"Projects",
                             {{{"ProjectID", 3001},
                               {"Title", PROJECT_NAME},
                               {"ProjectCode", PROJECT_NUMBER},
                               {"CompanyName", CLIENT_NAME},
                               {"isArchived", false}}}}});
    });
    fake.on("GET", api + "/ProjectTimesheetCategory", [](const Received&) {
        return Reply::json({{"Categories",
                             {{{"ProjectIDFK", 3001},
                               {"TimeSheetCategoryIDFK", 5001},
                               {"Name", "Design"},
                               {"isDisabled", false}}}}});
    });
    fake.on("POST", api + "/Timesheet", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        Json record = r.json();
        record["TimesheetEntryID"] = std::stoll(s->take(record));
        return Reply::json(record);
    });
    // The user's timesheets between two instants (a bare date its midnight), as a create is
    // looked for.
    fake.on("GET", api + "/Timesheet", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        const auto instant = [&r](const char* bound) {
            const std::string text = r.query_value(bound).value_or("");
            return text.size() == 10 ? text + "T00:00:00" : text;
        };
        Json sheets = Json::array();
        for (const auto& [id, record] : s->held) {
            const std::string date = record.value("EntryDate", "");
            if (foundation::to_text(record.value("UserIDFK", Json())) == r.query_value("UserID") &&
                date >= instant("EntryDateFrom") && date <= instant("EntryDateTo")) {
                Json listed = record;
                listed["TimesheetEntryID"] = std::stoll(id);
                sheets.push_back(listed);
            }
        }
        return Reply::json({{"Timesheets", sheets}, {"TotalCount", sheets.size()}});
    });
    // The record is named in the body, and only the fields it lists change.
    fake.on("PUT", api + "/Timesheet", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        const Json body = r.json();
        const auto found =
            s->held.find(foundation::to_text(body.value("TimeSheetEntryID", Json())));
        if (found == s->held.end()) {
            return qb_test::faults::status(404, "Not found");
        }
        for (const Json& field : body.value("FieldsToUpdate", Json::array())) {
            const std::string name = field.get<std::string>();
            if (body.contains(name)) {
                found->second[name] = body[name];
            }
        }
        return Reply::json(found->second);
    });
    fake.on("DELETE", api + "/Timesheet/{id}",
            [s](const Received& r) { return s->drop(*r.param("id"), Reply::empty(204)); });
    return side;
}

INSTANTIATE_TEST_SUITE_P(
    Avaza, KindPass,
    ::testing::Values(kind_row(KindCase{
        .kind = "avaza",
        .credentials = {{"token", "token-1"}, {"user_id", 9}, {"start_end", false}},
        .serve = serve_avaza,
        .hostile = Hostile{.create = {"POST", "api.avaza.com/api/Timesheet"},
                           .listing = {"GET", "api.avaza.com/api/Project"},
                           .found = {"GET", "api.avaza.com/api/Timesheet"},
                           .created =
                               [](const std::string& id) {
                                   return R"({"TimesheetEntryID": )" + id +
                                          R"(, "Notes": "site visit"})";
                               }},
        // The entry's mark in CustomMetadata decides alone: a record that carries it is ours,
        // whatever the user changed at Avaza since.
        .look_alikes =
            {{"another length, the mark kept", [](Json& r) { r["Duration"] = 2.5; }, true, true},
             {"another category, the mark kept", [](Json& r) { r["TimesheetCategoryIDFK"] = 5002; },
              true, true},
             {"another entry's mark", [](Json& r) { r["CustomMetadata"] = "quillbrook:e9"; }},
             {"no mark", [](Json& r) { r.erase("CustomMetadata"); }}},
        .newer_in_marker = {"duration"}})));

}  // namespace
}  // namespace connectors_test
