// The Avaza connector against Avaza's real host on a FakeService: the token and the token's
// user, the account's start-and-end setting, projects with their timesheet categories, one
// timesheet record per entry, the faults of a service, and a create whose reply named no record
// found again by its metadata.
#include <gtest/gtest.h>

#include "connectors/registry.hpp"
#include "connectors_fixture.hpp"
#include "foundation/errors.hpp"
#include "service_fixture.hpp"
#include "services/avaza/avaza.hpp"

namespace connectors_test {
namespace {

using connectors::avaza::AvazaConnector;
using connectors::base::ConnectorError;
using connectors::base::Found;
using connectors::base::PushEntry;

std::string at(const std::string& path) {
    return "api.avaza.com/api" + path;
}

PushEntry entry_of(double hours = 1.5) {
    PushEntry e;
    e.date = foundation::Date(2024, 5, 1);
    e.start = foundation::LocalDateTime(2024, 5, 1, 9, 30);
    e.end = foundation::LocalDateTime(2024, 5, 1, 11, 0);
    e.hours = hours;
    e.notes = "  Site visit\n";
    e.project_id = "301";
    e.task_id = "55";
    e.entry_id = "a1b2c3d4";
    return e;
}

class AvazaTest : public FakeServiceTest {
  protected:
    std::unique_ptr<AvazaConnector> avaza(Json credentials = {{"token", " tok "}, {"user_id", 9}}) {
        return std::make_unique<AvazaConnector>(std::move(credentials), http);
    }
};

TEST_F(AvazaTest, IsTheRegistrysAvaza) {
    const auto made = connectors::registry::make_connector("avaza", Json::object(), http);
    EXPECT_NE(dynamic_cast<AvazaConnector*>(made.get()), nullptr);
    EXPECT_EQ(avaza()->account_key(), "") << "none of its keys names an account";
}

TEST_F(AvazaTest, TheTokenGoesTrimmedAndABlankOneSendsNothing) {
    fake.on("GET", at("/UserProfile"), Reply::json({{"Users", {{{"UserID", 9}}}}}));
    fake.on("GET", at("/Account"), Reply::json({{"hasStartEndTimesheets", false}}));
    avaza()->whoami();
    const Received profile = fake.requests().at(0);
    EXPECT_EQ(profile.header("Authorization"), "Bearer tok");
    EXPECT_EQ(profile.target, "/api/UserProfile?CurrentUserOnly=true");
    EXPECT_EQ(fake.requests().at(1).target, "/api/Account");

    fake.clear();
    auto blank = avaza({{"token", "   "}});
    const ConnectorError error = raised([&] { blank->whoami(); });
    EXPECT_EQ(error.kind, "auth");
    EXPECT_EQ(error.message, "Paste your Avaza access token.");
    EXPECT_EQ(blank->account_info(), (Json{{"name", ""}}));
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(AvazaTest, WhoamiNamesTheUserAndKeepsItsIdAndTheAccountsClockSetting) {
    const struct {
        Json profile;
        const char* named;
    } cases[] = {
        {{{"Firstname", "Dav"}, {"Lastname", "Lee"}, {"Email", "dav@abc.example"}},
         "Dav Lee (dav@abc.example)"},
        {{{"Lastname", "Lee"}}, "Lee"},
        {{{"Email", "dav@abc.example"}}, "dav@abc.example"},
        {Json::object(), "Avaza user"},
    };
    fake.on("GET", at("/Account"), Reply::json({{"hasStartEndTimesheets", false}}));
    for (const auto& c : cases) {
        fake.on("GET", at("/UserProfile"), Reply::json({{"Users", Json::array({c.profile})}}));
        EXPECT_EQ(avaza({{"token", "t"}})->whoami(), c.named);
    }

    fake.on("GET", at("/UserProfile"), Reply::json({{"Users", {{{"UserID", 9}}}}}));
    auto connector = avaza({{"token", "t"}});
    connector->whoami();
    EXPECT_EQ(connector->credentials["user_id"], 9);
    EXPECT_EQ(connector->credentials["start_end"], false) << "a missing value differs from false";
    EXPECT_TRUE(connector->credentials_changed);
    connector->credentials_changed = false;
    connector->whoami();
    EXPECT_FALSE(connector->credentials_changed) << "nothing changed at Avaza";

    for (const Json& users :
         {Json{{"Users", {{{"UserID", 0}}}}}, Json{{"Users", Json::array()}}, Json::object()}) {
        fake.on("GET", at("/UserProfile"), Reply::json(users));
        auto kept = avaza({{"token", "t"}, {"user_id", 9}, {"start_end", false}});
        kept->whoami();
        EXPECT_EQ(kept->credentials["user_id"], 9);
        EXPECT_FALSE(kept->credentials_changed);
    }

    fake.on("GET", at("/UserProfile"), Reply::json({{"Users", {{{"UserID", 12}}}}}));
    fake.on("GET", at("/Account"), faults::status(500));
    auto half = avaza({{"token", "t"}});
    EXPECT_THROW(half->whoami(), ConnectorError);
    EXPECT_EQ(half->credentials["user_id"], 12) << "kept from the first request";
    EXPECT_TRUE(half->credentials_changed);
}

TEST_F(AvazaTest, TheAccountIsNamedByItsCompany) {
    fake.on("GET", at("/Account"),
            {Reply::json({{"CompanyName", "ABC Architects"}}),
             Reply::json({{"CompanyName", nullptr}}), faults::status(401)});
    EXPECT_EQ(avaza()->account_info(), (Json{{"name", "ABC Architects"}}));
    EXPECT_EQ(avaza()->account_info(), (Json{{"name", ""}}));
    EXPECT_EQ(avaza()->account_info(), (Json{{"name", ""}})) << "a failure gives no name";
}

TEST_F(AvazaTest, ProjectsComeWithTheirEnabledCategoriesSortedByName) {
    fake.on("GET", at("/Project"),
            Reply::json({{"Projects",
                          {{{"ProjectID", 1}, {"Title", "beta"}, {"ProjectCode", "B"}},
                           {{"ProjectID", 2}, {"Title", "Alpha"}, {"CompanyName", "ABC"}},
                           {{"ProjectID", 3}, {"Title", "Gone"}, {"isArchived", true}},
                           {{"ProjectID", 4}, {"Title", "alpha"}},
                           {{"ProjectID", 1}, {"Title", "beta"}, {"ProjectCode", "B2"}}}}}));
    fake.on(
        "GET", at("/ProjectTimesheetCategory"),
        Reply::json({{"Categories",
                      {{{"ProjectIDFK", 1}, {"TimeSheetCategoryIDFK", 55}, {"Name", "Design"}},
                       {{"ProjectIDFK", 1},
                        {"TimeSheetCategoryIDFK", 56},
                        {"Name", "Old"},
                        {"isDisabled", true}},
                       {{"ProjectIDFK", 3}, {"TimeSheetCategoryIDFK", 57}, {"Name", "Gone"}},
                       {{"ProjectIDFK", 99}, {"TimeSheetCategoryIDFK", 58}, {"Name", "None"}}}}}));
    const auto projects = avaza()->list_projects();
    ASSERT_EQ(projects.size(), 3u);
    EXPECT_EQ(projects[0], (connectors::base::RemoteProject{"2", "Alpha", "", "ABC", {}, true}));
    EXPECT_EQ(projects[1].name, "alpha") << "equal names keep the listing's order";
    EXPECT_EQ(projects[2], (connectors::base::RemoteProject{
                               "1", "beta", "B2", "", {{"55", "Design", true}}, true}));
    EXPECT_EQ(fake.requests().at(0).target,
              "/api/Project?pageSize=1000&pageNumber=1&includeArchived=false&"
              "IncludeCustomFields=false&TimesheetUserID=9");
    EXPECT_EQ(fake.requests().at(1).target, "/api/ProjectTimesheetCategory");

    fake.clear();
    avaza({{"token", "t"}, {"user_id", 0}})->list_projects();
    EXPECT_EQ(
        fake.requests().at(0).target,
        "/api/Project?pageSize=1000&pageNumber=1&includeArchived=false&IncludeCustomFields=false");
}

TEST_F(AvazaTest, ATimesheetRecordCarriesTheEntryInTheAccountsForm) {
    fake.on("POST", at("/Timesheet"), Reply::json({{"TimesheetEntryID", 42}}));
    EXPECT_EQ(avaza()->create_entry(entry_of(1.23456)), "42");
    EXPECT_EQ(fake.requests().at(0).json(), (Json{{"UserIDFK", 9},
                                                  {"ProjectIDFK", 301},
                                                  {"TimesheetCategoryIDFK", 55},
                                                  {"Duration", 1.2346},
                                                  {"EntryDate", "2024-05-01"},
                                                  {"hasStartEndTime", false},
                                                  {"Notes", "  Site visit\n"},
                                                  {"CustomMetadata", "quillbrook:a1b2c3d4"}}));
    const struct {
        double hours;
        double duration;
    } durations[] = {{0.0, 0.01}, {0.00004, 0.01}, {2.5, 2.5}};
    for (const auto& d : durations) {
        EXPECT_EQ(avaza()->_body(entry_of(d.hours))["Duration"], d.duration) << d.hours;
    }
    auto timed = avaza({{"token", "t"}, {"start_end", true}});
    const Json body = timed->_body(entry_of());
    EXPECT_EQ(body["EntryDate"], "2024-05-01T09:30:00");
    EXPECT_EQ(body["hasStartEndTime"], true);
    EXPECT_EQ(body["UserIDFK"], nullptr) << "no user stored";
}

TEST_F(AvazaTest, AnEntryWithoutACategoryOrWithABadIdIsRefusedBeforeAnythingIsSent) {
    PushEntry e = entry_of();
    e.task_id.clear();
    auto connector = avaza();
    for (int update = 0; update < 2; ++update) {
        const ConnectorError error = raised([&] {
            update ? (void)connector->update_entry("7", e) : (void)connector->create_entry(e);
        });
        EXPECT_EQ(error.kind, "refused");
        EXPECT_EQ(error.message,
                  "Avaza needs a timesheet category on every entry: choose a phase.");
    }
    e = entry_of();
    e.project_id = "30x";
    EXPECT_THROW(connector->create_entry(e), foundation::ValueError);
    EXPECT_THROW(connector->update_entry("7a", entry_of()), foundation::ValueError);
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(AvazaTest, UpdatesNameTheRecordInTheBodyAndDeletesInThePath) {
    fake.on("PUT", at("/Timesheet"), Reply::json({{"TimesheetEntryID", 42}}));
    fake.on("DELETE", at("/Timesheet/{id}"), {Reply::empty(204), faults::status(404, "Not found")});
    auto connector = avaza();
    EXPECT_EQ(connector->update_entry("42", entry_of()), std::nullopt);
    const Json body = fake.requests().at(0).json();
    EXPECT_EQ(body["TimeSheetEntryID"], 42);
    EXPECT_EQ(body["FieldsToUpdate"], (Json{"ProjectIDFK", "TimesheetCategoryIDFK", "Duration",
                                            "EntryDate", "hasStartEndTime", "Notes"}));
    EXPECT_FALSE(body.contains("CustomMetadata"));
    EXPECT_EQ(body.items().begin().key(), "UserIDFK");

    connector->delete_entry("42");
    EXPECT_EQ(fake.requests().at(1).path, "/api/Timesheet/42");
    EXPECT_EQ(raised([&] { connector->delete_entry("4/2"); }).kind, "not_found");
    EXPECT_EQ(fake.requests().at(2).path, "/api/Timesheet/4%2F2") << "a remote id is one segment";
}

TEST_F(AvazaTest, EveryFaultOfACreateIsItsConnectorErrorAndNothingIsSentTwice) {
    expect_faults(fake, "POST", at("/Timesheet"), [this] { avaza()->create_entry(entry_of()); });
}

TEST_F(AvazaTest, ACreateWithoutAUsableIdMayHaveBeenMade) {
    for (const Reply& reply :
         {Reply::empty(200), Reply::json(Json::object()), Reply::json({{"TimesheetEntryID", 0}}),
          Reply::json({{"TimesheetEntryID", "x"}}), Reply::json({{"TimesheetEntryID", "42"}}),
          Reply::json({{"TimesheetEntryID", -1}}), Reply::json({{"TimesheetEntryID", 1234.5}}),
          Reply::json({{"TimesheetEntryID", {{"id", 42}}}}),
          Reply::json(Json::array({{{"TimesheetEntryID", 42}}}))}) {
        SCOPED_TRACE(reply.body);
        fake.on("POST", at("/Timesheet"), reply);
        auto connector = avaza();
        const ConnectorError error = raised([&] { connector->create_entry(entry_of()); });
        EXPECT_EQ(error.kind, "refused");
        EXPECT_EQ(error.message, "Avaza didn't return an id for the new entry.");
        EXPECT_TRUE(error.maybe_made) << "looked for before the entry goes again";
        EXPECT_FALSE(connector->credentials_changed) << "the sync engine keeps what was sent";
    }
}

TEST_F(AvazaTest, ACreatesRecordIsFoundByItsMetadata) {
    auto connector = avaza();
    EXPECT_TRUE(connector->traits().can_find_created);
    const Json marker = connector->create_marker(entry_of());
    EXPECT_EQ(marker, (Json{{"date", "2024-05-01"},
                            {"project_id", 301},
                            {"task_id", 55},
                            {"duration", 1.5},
                            {"metadata", "quillbrook:a1b2c3d4"}}));
    PushEntry unlinked = entry_of();
    unlinked.task_id.clear();
    EXPECT_EQ(connector->create_marker(unlinked)["task_id"], nullptr);
    EXPECT_TRUE(fake.requests().empty()) << "a marker is made without a request";

    const auto sheet = [](const Json& id, const char* metadata, const char* date = "2024-05-01",
                          double hours = 1.5) {
        return Json{{"TimesheetEntryID", id}, {"EntryDate", date},
                    {"ProjectIDFK", 301},     {"TimesheetCategoryIDFK", 55},
                    {"Duration", hours},      {"CustomMetadata", metadata}};
    };
    const Json ours = sheet(61, "quillbrook:a1b2c3d4");
    Json other_category = sheet(66, "quillbrook:a1b2c3d4");
    other_category["TimesheetCategoryIDFK"] = 56;
    Json unmarked = ours;
    unmarked["TimesheetEntryID"] = 62;
    unmarked.erase("CustomMetadata");
    // The mark decides alone: a record that carries it is ours, whatever the user changed at
    // Avaza since (its day, its length, its category), and one alike in all but the mark is not.
    expect_found(
        fake, "GET", at("/Timesheet"),
        {{"ours beside others",
          Reply::json({{"Timesheets",
                        {sheet(60, "quillbrook:other"), ours, sheet("63", "quillbrook:a1b2c3d4"),
                         unmarked}}}),
          Found::ours("61")},
         {"ours moved to the day before",
          Reply::json({{"Timesheets", {sheet(64, "quillbrook:a1b2c3d4", "2024-04-30T23:00:00")}}}),
          Found::ours("64")},
         {"ours of another length",
          Reply::json({{"Timesheets", {sheet(67, "quillbrook:a1b2c3d4", "2024-05-01", 2.5)}}}),
          Found::ours("67")},
         {"ours in another category", Reply::json({{"Timesheets", {other_category}}}),
          Found::ours("66")},
         {"alike, without the mark", Reply::json({{"Timesheets", {unmarked}}}), Found::absent()},
         {"ours with its start",
          Reply::json({{"Timesheets", {sheet(65, "quillbrook:a1b2c3d4", "2024-05-01T09:30:00")}}}),
          Found::ours("65")},
         {"two of ours: not guessed",
          Reply::json({{"Timesheets", {ours, sheet(59, "quillbrook:a1b2c3d4")}}}), Found::unsure()},
         {"two of ours, one the ledger's",
          Reply::json({{"Timesheets", {sheet(59, "quillbrook:a1b2c3d4"), ours}}}),
          Found::ours("61"),
          false,
          {"59"}},
         {"none of ours", Reply::json({{"Timesheets", Json::array()}}), Found::absent()},
         {"a listing of another shape", Reply::json(Json::object()), Found::absent(), true},
         {"an empty reply", Reply::empty(200), Found::absent(), true},
         {"rows that are not timesheets", Reply::json({{"Timesheets", {ours, 7}}}), Found::absent(),
          true}},
        [&](const std::unordered_set<std::string>& taken) {
            return connector->find_created(marker, taken);
        },
        "Avaza sent a page of timesheets that Quillbrook couldn't read, so the list is partial.",
        [](const Received& r) {
            EXPECT_EQ(r.query, (qb_test::Fields{{"pageSize", "1000"},
                                                {"pageNumber", "1"},
                                                {"UserID", "9"},
                                                {"EntryDateFrom", "2024-04-30T00:00:00"},
                                                {"EntryDateTo", "2024-05-02T23:59:59"}}));
        });
}

// With start and end times on, a record's EntryDate holds its start, and Avaza reads the bounds
// as instants (a bare date as its midnight): the lookup still finds the timed record.
TEST_F(AvazaTest, ALookupFindsATimedRecord) {
    auto connector = avaza({{"token", "tok"}, {"user_id", 9}, {"start_end", true}});
    const PushEntry e = entry_of();
    fake.on("POST", at("/Timesheet"), [](const Received& r) {
        Json made = r.json();
        made["TimesheetEntryID"] = 61;
        return Reply::json(made);
    });
    connector->create_entry(e);
    const Json held = [&] {
        Json sent = fake.requests("POST", at("/Timesheet")).at(0).json();
        sent["TimesheetEntryID"] = 61;
        return sent;
    }();
    ASSERT_EQ(held["EntryDate"], "2024-05-01T09:30:00");
    const auto instant = [](const std::string& bound) {
        return bound.size() == 10 ? bound + "T00:00:00" : bound;
    };
    fake.on("GET", at("/Timesheet"), [held, instant](const Received& r) {
        const std::string date = held["EntryDate"].get<std::string>();
        const bool within = date >= instant(r.query_value("EntryDateFrom").value_or("")) &&
                            date <= instant(r.query_value("EntryDateTo").value_or(""));
        return Reply::json({{"Timesheets", within ? Json::array({held}) : Json::array()}});
    });
    EXPECT_EQ(connector->find_created(connector->create_marker(e), {}), Found::ours("61"));
}

TEST_F(AvazaTest, AListingNotOfAvazasShapeIsPartialNeverEmpty) {
    auto connector = avaza();
    expect_partial_listings(
        fake, *connector,
        {{at("/Project"), Reply::json(Json::object()), 0, "projects"},
         {at("/Project"), Reply::json({{"Projects", 7}}), 0, "projects"},
         {at("/Project"), Reply::empty(200), 0, "projects"},
         {at("/Project"), Reply::json(Json::array()), 0, "projects"},
         {at("/ProjectTimesheetCategory"), Reply::json(nullptr), 1, "timesheet categories"}},
        [&] {
            fake.on("GET", at("/Project"), Reply::json({{"Projects", {{{"ProjectID", 1}}}}}));
            fake.on("GET", at("/ProjectTimesheetCategory"),
                    Reply::json({{"Categories", Json::array()}}));
        });
}

}  // namespace
}  // namespace connectors_test
