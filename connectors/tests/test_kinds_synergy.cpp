// Synergy's row: the organisation's projects by their number with their stages, timesheet rows
// created and updated in batches, and no deletion by apps (the user is asked to delete there).
#include "kinds_fixture.hpp"

namespace connectors_test {
namespace {

class SynergySide : public ServiceSide {
  public:
    std::string note_of(const Json& record) const override { return record.value("note", ""); }
};

const std::string ORG = "api.synergycloud.com/api/v2/organisation/abc-arch";

std::unique_ptr<ServiceSide> serve_synergy(FakeService& fake) {
    auto side = std::make_unique<SynergySide>();
    SynergySide* s = side.get();
    const std::string& org = ORG;
    fake.on("GET", org + "/Projects/Index", [](const Received&) {
        return Reply::json({{"items",
                             {{{"id", 3001},
                               {"name", PROJECT_NAME},
                               {"numberFormatted", PROJECT_NUMBER},
                               {"primaryContact", {{"name", CLIENT_NAME}}},
                               {"isActive", true}}}},
                            {"hasNext", false}});
    });
    fake.on("GET", org + "/Stages/Index", [](const Received&) {
        return Reply::json(
            {{"items",
              {{{"id", 5001}, {"name", "Design"}, {"projectId", 3001}, {"isLocked", false}}}},
             {"hasNext", false}});
    });
    // One result per row, in the order sent.
    fake.on("POST", org + "/Transactions/CreateTimesheetEntry", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        Json results = Json::array();
        for (const Json& row : r.json()) {
            results.push_back({{"success", true}, {"entity", {{"id", std::stoll(s->take(row))}}}});
        }
        return Reply::json(results);
    });
    // The staff record's transactions of some days, as a create is looked for.
    fake.on("GET", org + "/Transactions/Index", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        Json items = Json::array();
        for (const auto& [id, row] : s->held) {
            const std::string day = std::to_string(row.value("dateAsInt", 0));
            if (std::to_string(row.value("staff_Id", 0)) == r.query_value("criteria.staffId") &&
                day >= r.query_value("criteria.fromDateAsInt") &&
                day <= r.query_value("criteria.toDateAsInt")) {
                Json listed = row;
                listed["id"] = std::stoll(id);
                items.push_back(listed);
            }
        }
        return Reply::json({{"items", items}, {"hasNext", false}});
    });
    fake.on("PUT", org + "/Transactions/UpdateTimesheetEntry", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        Json results = Json::array();
        for (const Json& row : r.json()) {
            const auto found =
                s->held.find(foundation::to_text(row.value("transaction_Id", Json())));
            if (found == s->held.end()) {
                results.push_back({{"success", false}, {"errorMessage", "Not found"}});
                continue;
            }
            found->second = row;
            results.push_back({{"success", true}});
        }
        return Reply::json(results);
    });
    return side;
}

INSTANTIATE_TEST_SUITE_P(
    Synergy, KindPass,
    ::testing::Values(kind_row(KindCase{
        .kind = "synergy",
        .credentials = {{"token", "key-1"}, {"organisation", "abc-arch"}, {"staff_id", 314}},
        .serve = serve_synergy,
        .hostile = Hostile{.create = {"POST", ORG + "/Transactions/"
                                                    "CreateTimesheetEntry"},
                           .listing = {"GET", ORG + "/Projects/Index"},
                           .found = {"GET", ORG + "/Transactions/Index"},
                           .created =
                               [](const std::string& id) {
                                   return R"([{"success": true, "entity": {"id": )" + id + "}}]";
                               }},
        // The entry's own id, which a row carries, decides alone: a row alike in all else but
        // that is another entry's, or one typed at Synergy.
        .look_alikes = {{"another entry's id", [](Json& r) { r["externalId"] = "e9"; }},
                        {"no entry's id", [](Json& r) { r.erase("externalId"); }},
                        {"other hours, the entry's id kept", [](Json& r) { r["units"] = 2.5; },
                         true, true}}})));

}  // namespace
}  // namespace connectors_test
