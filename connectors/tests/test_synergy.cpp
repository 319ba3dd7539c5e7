// The Synergy connector against Synergy's real host on a FakeService: the key, organisations,
// the user's own staff record (never another person's), paged listings of projects and stages,
// timesheet rows in one request per batch with one result per entry in order, the faults of a
// service, and rows whose outcome the reply left unknown found again by their externalId.
#include <gtest/gtest.h>

#include "connectors/registry.hpp"
#include "connectors_fixture.hpp"
#include "foundation/errors.hpp"
#include "service_fixture.hpp"
#include "services/synergy/synergy.hpp"

namespace connectors_test {
namespace {

using connectors::base::ConnectorError;
using connectors::base::Created;
using connectors::base::Found;
using connectors::base::PushEntry;
using connectors::synergy::SynergyConnector;

std::string at(const std::string& path) {
    return "api.synergycloud.com/api/v2" + path;
}
std::string org(const std::string& path) {
    return at("/organisation/abc-arch" + path);
}

PushEntry entry_of(const std::string& id, const std::string& project = "42",
                   const std::string& stage = "7") {
    PushEntry e;
    e.date = foundation::Date(2024, 1, 5);
    e.start = foundation::LocalDateTime(2024, 1, 5, 9, 0);
    e.end = foundation::LocalDateTime(2024, 1, 5, 10, 30);
    e.hours = 1.5;
    e.notes = "  Drawings\nand markup";
    e.project_id = project;
    e.task_id = stage;
    e.entry_id = id;
    return e;
}

Json ok(int id) {
    return {{"success", true}, {"entity", {{"id", id}}}};
}

// A page of n records with ids from first on.
Json records(int first, int n) {
    Json items = Json::array();
    for (int i = 0; i < n; ++i) {
        items.push_back({{"id", first + i}});
    }
    return items;
}

class SynergyTest : public FakeServiceTest {
  protected:
    std::unique_ptr<SynergyConnector> synergy(Json credentials = {{"token", " key-1 "},
                                                                  {"organisation", " abc-arch "},
                                                                  {"staff_id", 314}}) {
        return std::make_unique<SynergyConnector>(std::move(credentials), http);
    }
    static std::string id_of(const Created& result) {
        return std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : "";
    }
    static std::string error_of(const Created& result) {
        return std::holds_alternative<ConnectorError>(result)
                   ? std::get<ConnectorError>(result).kind + ": " +
                         std::get<ConnectorError>(result).message
                   : "";
    }
};

TEST_F(SynergyTest, IsTheRegistrysSynergyWithTheBasesOtherOperations) {
    const auto made = connectors::registry::make_connector("synergy", Json::object(), http);
    EXPECT_NE(dynamic_cast<SynergyConnector*>(made.get()), nullptr);
    EXPECT_EQ(SynergyConnector::TRAITS().token_help_url, "https://app.synergycloud.com/");
    auto connector = synergy({{"token", "k"}, {"organisation", " abc-arch "}});
    EXPECT_EQ(connector->account_key(), "organisation:abc-arch");
    EXPECT_THROW(connector->delete_entry("1"), connectors::base::NotImplementedError);
    EXPECT_THROW(connector->read_entries({"1"}), connectors::base::NotImplementedError);
    EXPECT_TRUE(connector->list_activities().empty());
}

TEST(SynergyDates, AsYearMonthDayDigits) {
    EXPECT_EQ(connectors::synergy::date_as_int(foundation::Date(2024, 1, 1)), 20240101);
    EXPECT_EQ(connectors::synergy::date_as_int(foundation::Date(2024, 12, 31)), 20241231);
    EXPECT_EQ(connectors::synergy::date_as_int(foundation::Date(2024, 1, 5)) % 10000, 105);
}

TEST_F(SynergyTest, TheKeyAndTheOrganisationAreCheckedBeforeAnythingIsSent) {
    fake.on("GET", at("/Profile/GetOrganisations"), Reply::json(Json::array()));
    synergy()->_call("GET", "/Profile/GetOrganisations");
    EXPECT_EQ(fake.requests().at(0).header("access-token"), "key-1");
    EXPECT_EQ(fake.requests().at(0).target, "/api/v2/Profile/GetOrganisations");
    EXPECT_EQ(fake.requests().at(0).body, "") << "no body";

    fake.clear();
    const ConnectorError key = raised([&] { synergy({{"token", "  "}})->choose_account(); });
    EXPECT_EQ(key.message, "Paste your Synergy API key.");
    EXPECT_EQ(key.kind, "auth");
    const ConnectorError organisation = raised([&] {
        synergy({{"token", "k"}, {"organisation", " "}})->list_projects();
    });
    EXPECT_EQ(organisation.message, "Choose your Synergy organisation.");
    EXPECT_TRUE(fake.requests().empty());

    EXPECT_EQ(synergy({{"organisation", "abc arch/2"}})->_org(), "/organisation/abc%20arch/2");
}

TEST_F(SynergyTest, ListingsArePagedUpToTwentyPages) {
    // Page n of a listing that never ends: 500 records of its own.
    const auto endless = [](const Received& r) {
        const int page = std::stoi(*r.query_value("criteria.page"));
        return Reply::json({{"items", records(page * 500, 500)}, {"hasNext", true}});
    };
    const std::string cap =
        "Synergy has more records than the 20 pages Quillbrook reads, so the list is partial.";
    const std::string unread =
        "Synergy sent a page of records that Quillbrook couldn't read, so the list is partial.";
    const struct {
        const char* name;
        std::vector<Reply> pages;
        std::size_t requests;
        std::size_t records;
        std::string cut_short = "";
    } cases[] = {
        {"a full page, then the last",
         {Reply::json({{"items", records(1, 500)}, {"hasNext", true}}),
          Reply::json({{"items", records(501, 3)}, {"hasNext", false}})},
         2,
         503},
        {"a list of 500", {Reply::json(records(1, 500)), Reply::json(records(501, 2))}, 2, 502},
        {"a list of 499", {Reply::json(records(1, 499))}, 1, 499},
        {"more said, nothing there",
         {Reply::json({{"items", Json::array()}, {"hasNext", true}})},
         1,
         0},
        // A service that ignores the page asked for answers every page alike: read twice, not
        // twenty times.
        {"the same page again",
         {Reply::json({{"items", records(1, 500)}, {"hasNext", true}})},
         2,
         500,
         "Synergy sent the same page of records twice, so the list is partial."},
        {"others left out and not counted, the list partial",
         {Reply::json({{"items",
                        [] {
                            Json items = records(1, 499);
                            items.push_back("not a record");
                            return items;
                        }()}}),
          Reply::json(records(1, 1))},
         1,
         499,
         unread},
        {"a reply of another shape", {Reply::json({{"hasNext", false}})}, 1, 0, unread},
        {"an empty reply", {Reply::empty(200)}, 1, 0, unread},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.clear();
        fake.on("GET", org("/Projects/Index"), c.pages);
        const auto found = synergy()->_paged(synergy()->_org() + "/Projects/Index",
                                             {{"criteria.activeId", "1"}, {"criteria.page", "x"}});
        EXPECT_EQ(found.rows.size(), c.records);
        EXPECT_EQ(fake.requests().size(), c.requests);
        EXPECT_EQ(found.cut_short, c.cut_short);
    }
    fake.clear();
    fake.on("GET", org("/Projects/Index"), endless);
    const auto capped = synergy()->_paged(synergy()->_org() + "/Projects/Index", {});
    EXPECT_EQ(capped.rows.size(), 10000u);
    EXPECT_EQ(fake.requests().size(), 20u);
    EXPECT_EQ(capped.cut_short, cap);
    fake.clear();
    fake.on("GET", org("/Projects/Index"),
            {Reply::json({{"items", records(1, 500)}, {"hasNext", true}}),
             Reply::json({{"items", records(1, 500)}, {"hasNext", false}})});
    synergy()->_paged(synergy()->_org() + "/Projects/Index",
                      {{"criteria.activeId", "1"}, {"criteria.page", "x"}});
    EXPECT_EQ(fake.requests().at(0).target,
              "/api/v2/organisation/abc-arch/Projects/Index?criteria.activeId=1&criteria.page=1&"
              "criteria.pageSize=500");
}

TEST_F(SynergyTest, OrganisationsAreOfferedAndTheChosenOneNamed) {
    fake.on("GET", at("/Profile/GetOrganisations"),
            Reply::json({{{"slug", "abc-arch"}, {"name", "ABC Architects"}},
                         {{"slug", ""}, {"name", "No slug"}},
                         {{"slug", "xyz"}, {"name", ""}},
                         "not an organisation"}));
    auto connector = synergy();
    EXPECT_EQ(connector->choose_account(), (std::vector<connectors::base::Account>{
                                               {"abc-arch", "ABC Architects"}, {"xyz", "xyz"}}));
    EXPECT_EQ(connector->account_info(), (Json{{"name", "ABC Architects"}}));
    connector->use_account("other");
    EXPECT_EQ(connector->credentials["organisation"], "other");
    EXPECT_EQ(connector->credentials["staff_id"], 314);
    EXPECT_FALSE(connector->credentials_changed);
    EXPECT_EQ(connector->account_info(), (Json{{"name", ""}}));
    fake.on("GET", at("/Profile/GetOrganisations"), {Reply::empty(200), faults::status(500)});
    EXPECT_TRUE(connector->choose_account().empty());
    EXPECT_EQ(connector->account_info(), (Json{{"name", ""}}));
}

TEST_F(SynergyTest, WhoamiKeepsTheUsersOwnStaffRecordAndNeverAnotherPersons) {
    const Json profile = {{"firstName", "Dav"},
                          {"lastName", "Lee"},
                          {"username", "dlee"},
                          {"email", "Dav.Lee@abc.example"}};
    fake.on("GET", at("/Profile/Index"), Reply::json(profile));
    const Json kim = {{"id", 11},
                      {"firstName", "Kim"},
                      {"lastName", "Allen"},
                      {"email", "kim@abc.example"},
                      {"userName", "kallen"}};
    const Json dav = {{"id", 12},
                      {"firstName", "Dav"},
                      {"lastName", "Lee"},
                      {"email", "dav.lee@abc.example"},
                      {"userName", "dlee"}};
    const struct {
        const char* name;
        Reply by_email;
        Reply by_user;
        std::optional<std::int64_t> staff;
        const char* message;
        std::size_t searches;
    } cases[] = {
        {"the service filtered", Reply::json({{"items", Json::array({dav})}}),
         Reply::json(Json::array()), 12, "", 1},
        {"the whole organisation, another person first",
         Reply::json({{"items", Json::array({kim, dav})}, {"hasNext", false}}),
         Reply::json(Json::array()), 12, "", 1},
        {"only others", Reply::json({{"items", Json::array({kim})}}),
         Reply::json({{"items", Json::array({kim})}}), std::nullopt,
         "Couldn't tell which staff record in this Synergy organisation is yours: none has your "
         "e-mail address or name. Ask your Synergy admin to put your e-mail address on your staff "
         "record, then connect again.",
         2},
        {"by user name", Reply::json(Json::array()),
         Reply::json({{"items", Json::array({kim, {{"id", 13}, {"userName", "DLee"}}})}}), 13, "",
         2},
        {"by name alone", Reply::json(Json::array()),
         Reply::json(Json::array({kim, {{"id", 14}, {"firstName", "dav"}, {"lastName", "lee"}}})),
         14, "", 2},
        {"a name two records share", Reply::json(Json::array()),
         Reply::json(
             Json::array({{{"id", 14}, {"name", "Dav Lee"}}, {{"id", 15}, {"name", "Dav Lee"}}})),
         std::nullopt,
         "Couldn't tell which staff record in this Synergy organisation is yours: none has your "
         "e-mail address or name. Ask your Synergy admin to put your e-mail address on your staff "
         "record, then connect again.",
         2},
        {"nobody", Reply::empty(200), Reply::json({{"items", nullptr}}), std::nullopt,
         "Couldn't find your staff record in this Synergy organisation.", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.clear();
        fake.on("GET", org("/Staff/Index"), [&](const Received& r) {
            return r.query_value("criteria.email") ? c.by_email : c.by_user;
        });
        auto connector = synergy({{"token", "k"}, {"organisation", "abc-arch"}});
        if (c.staff) {
            EXPECT_EQ(connector->whoami(), "Dav Lee (Dav.Lee@abc.example)");
            EXPECT_EQ(connector->credentials["staff_id"], *c.staff);
            EXPECT_TRUE(connector->credentials_changed);
        } else {
            const ConnectorError error = raised([&] { connector->whoami(); });
            EXPECT_EQ(error.kind, "auth");
            EXPECT_EQ(error.message, c.message);
            EXPECT_FALSE(connector->credentials.contains("staff_id"));
            EXPECT_FALSE(connector->credentials_changed);
        }
        const auto searches = fake.requests("GET", org("/Staff/Index"));
        ASSERT_EQ(searches.size(), c.searches);
        EXPECT_EQ(searches[0].query, (qb_test::Fields{{"criteria.email", "Dav.Lee@abc.example"}}));
        if (c.searches == 2) {
            EXPECT_EQ(searches[1].query, (qb_test::Fields{{"criteria.userName", "dlee"}}));
        }
    }

    fake.clear();
    EXPECT_EQ(synergy()->whoami(), "Dav Lee (Dav.Lee@abc.example)");
    EXPECT_EQ(fake.requests().size(), 1u) << "a stored staff record is not looked up again";

    fake.on("GET", at("/Profile/Index"), Reply::json(Json::object()));
    EXPECT_EQ(raised([&] {
                  synergy({{"token", "k"}, {"organisation", "abc-arch"}})->whoami();
              }).message,
              "Couldn't find your staff record in this Synergy organisation.");
    fake.on("GET", at("/Profile/Index"), Reply::json({{"email", "dav@abc.example"}}));
    EXPECT_EQ(raised([&] {
                  synergy({{"token", "k"}})->whoami();
              }).message,
              "Choose your Synergy organisation.");
}

TEST_F(SynergyTest, ProjectsComeInSynergysOrderWithTheirUnlockedStages) {
    fake.on("GET", org("/Projects/Index"),
            Reply::json({{"items",
                          {{{"id", 42},
                            {"name", "Library"},
                            {"numberFormatted", "24-001"},
                            {"primaryContact", {{"name", "City"}}}},
                           {{"id", 43},
                            {"name", "School"},
                            {"numberFormatted", ""},
                            {"projectNumber", 1005},
                            {"primaryContact", "County"},
                            {"isActive", false}},
                           {{"id", "44"}, {"isActive", nullptr}, {"primaryContact", nullptr}}}},
                         {"hasNext", false}}));
    fake.on(
        "GET", org("/Stages/Index"),
        Reply::json({{"items",
                      {{{"id", 7},
                        {"number", "02"},
                        {"name", "Design"},
                        {"projectId", 42},
                        {"isLocked", false}},
                       {{"id", 8}, {"projectId", "42"}},
                       {{"id", 9}, {"name", "Closed"}, {"projectId", 42}, {"isLocked", true}},
                       {{"id", 10}, {"name", "Lost"}, {"projectId", 99}},
                       {{"id", 11}, {"name", "Locked only"}, {"projectId", 43}, {"isLocked", 1}}}},
                     {"hasNext", false}}));
    auto connector = synergy();
    const auto projects = connector->list_projects();
    EXPECT_EQ(connector->partial_listing, "");
    ASSERT_EQ(projects.size(), 3u);
    EXPECT_EQ(projects[0],
              (connectors::base::RemoteProject{"42",
                                               "Library",
                                               "24-001",
                                               "City",
                                               {{"7", "02 Design", true}, {"8", "8", true}},
                                               true}));
    EXPECT_EQ(projects[1],
              (connectors::base::RemoteProject{"43", "School", "1005", "County", {}, false}));
    EXPECT_EQ(projects[2], (connectors::base::RemoteProject{"44", "", "", "", {}, true}));
    const auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].target,
              "/api/v2/organisation/abc-arch/Stages/Index?criteria.page=1&criteria.pageSize=500");

    // Stages beyond the twentieth page are not read, and the list says it is partial.
    fake.on("GET", org("/Stages/Index"), [](const Received& r) {
        const int page = std::stoi(*r.query_value("criteria.page"));
        return Reply::json({{"items", records(page * 500, 500)}, {"hasNext", true}});
    });
    EXPECT_EQ(connector->list_projects().size(), 3u);
    EXPECT_EQ(
        connector->partial_listing,
        "Synergy has more stages than the 20 pages Quillbrook reads, so the list is partial.");

    fake.on("GET", org("/Stages/Index"), faults::status(500));
    EXPECT_EQ(raised([&] { synergy()->list_projects(); }).kind, "network");
}

TEST_F(SynergyTest, ABatchIsOneRequestWithOneResultPerEntryInOrder) {
    fake.on(
        "POST", org("/Transactions/CreateTimesheetEntry"),
        Reply::json({ok(981), {{"success", false}, {"errorMessage", "Stage is closed"}}, ok(983)}));
    PushEntry rounded = entry_of("e4");
    rounded.hours = 0.03125;
    const auto results =
        synergy()->create_entries({entry_of("e1"), entry_of("e2", "4x2"), entry_of("e3"), rounded});
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(id_of(results[0]), "981");
    EXPECT_EQ(error_of(results[1]),
              "refused: The linked Synergy project or stage is no longer valid; relink it.");
    EXPECT_EQ(error_of(results[2]), "refused: Stage is closed");
    EXPECT_EQ(id_of(results[3]), "983");

    const auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 1u);
    const Json rows = sent[0].json();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (Json{{"externalId", "e1"},
                             {"staff_Id", 314},
                             {"dateAsInt", 20240105},
                             {"projectId", 42},
                             {"stageId", 7},
                             {"units", 1.5},
                             {"note", "  Drawings\nand markup"}}));
    EXPECT_EQ(rows[1]["externalId"], "e3");
    EXPECT_EQ(rows[2]["units"], 0.0312);

    fake.clear();
    EXPECT_TRUE(synergy()->create_entries({}).empty());
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(SynergyTest, ARowTheReplyDoesNotAnswerWithAnIdMayHaveBeenMade) {
    const std::string no = "refused: Synergy didn't accept it.";
    const std::string unknown = "refused: Synergy didn't return an id for the new entry.";
    const struct {
        const char* name;
        Reply reply;
        std::vector<std::string> outcomes;
        std::vector<bool> maybe_made;  // looked for before the entry goes again
    } cases[] = {
        {"fewer results",
         Reply::json(Json::array({ok(981)})),
         {"981", unknown, unknown},
         {false, true, true}},
        {"more results",
         Reply::json({ok(981), ok(982), ok(983), ok(984)}),
         {"981", "982", "983"},
         {false, false, false}},
        {"an object",
         Reply::json({{"success", true}}),
         {unknown, unknown, unknown},
         {true, true, true}},
        {"an empty body", Reply::empty(200), {unknown, unknown, unknown}, {true, true, true}},
        {"taken without an id",
         Reply::json({{{"success", true}},
                      {{"success", true}, {"entity", {{"id", 0}}}},
                      {{"success", false}, {"errorMessage", ""}}}),
         {unknown, unknown, no},
         {true, true, false}},
        {"ids that are none",
         Reply::json({{{"success", true}, {"entity", {{"id", -1}}}},
                      {{"success", true}, {"entity", {{"id", "982"}}}},
                      {{"success", true}, {"entity", {{"id", 98.5}}}}}),
         {unknown, unknown, unknown},
         {true, true, true}},
        {"rows that are not answers",
         Reply::json({ok(981), "x", nullptr}),
         {"981", unknown, unknown},
         {false, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.clear();
        fake.on("POST", org("/Transactions/CreateTimesheetEntry"), c.reply);
        auto connector = synergy();
        const auto results =
            connector->create_entries({entry_of("e1"), entry_of("e2"), entry_of("e3")});
        ASSERT_EQ(results.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            const std::string got =
                id_of(results[i]).empty() ? error_of(results[i]) : id_of(results[i]);
            EXPECT_EQ(got, c.outcomes[i]) << i;
            EXPECT_EQ(std::holds_alternative<ConnectorError>(results[i]) &&
                          std::get<ConnectorError>(results[i]).maybe_made,
                      c.maybe_made[i])
                << i;
        }
        EXPECT_FALSE(connector->credentials_changed) << "the sync engine keeps what was sent";
    }
}

TEST_F(SynergyTest, ACreatesRecordIsFoundByItsExternalId) {
    auto connector = synergy();
    EXPECT_TRUE(connector->traits().can_find_created);
    const Json marker = connector->create_marker(entry_of("e2"));
    EXPECT_EQ(marker, (Json{{"date", 20240105},
                            {"externalId", "e2"},
                            {"staff", 314},
                            {"project", 42},
                            {"stage", 7}}));
    EXPECT_EQ(synergy({{"token", "k"}})->create_marker(entry_of("e2", "4x"))["project"], nullptr);
    EXPECT_TRUE(fake.requests().empty()) << "a marker is made without a request";

    expect_found(
        fake, "GET", org("/Transactions/Index"),
        {{"the one with its externalId",
          Reply::json({{"items",
                        {{{"id", 982}, {"externalId", "e2"}},
                         {{"id", 900}, {"externalId", "x"}},
                         {{"id", "984"}, {"externalId", "e2"}}}},
                       {"hasNext", false}}),
          Found::ours("982")},
         {"two with it: not guessed",
          Reply::json({{"items",
                        {{{"id", 982}, {"externalId", "e2"}}, {{"id", 983}, {"externalId", "e2"}}}},
                       {"hasNext", false}}),
          Found::unsure()},
         {"two with it, one the ledger's",
          Reply::json({{"items",
                        {{{"id", 982}, {"externalId", "e2"}}, {{"id", 983}, {"externalId", "e2"}}}},
                       {"hasNext", false}}),
          Found::ours("982"),
          false,
          {"983"}},
         {"none", Reply::json({{"items", Json::array()}, {"hasNext", false}}), Found::absent()},
         {"a listing of another shape", Reply::json(Json::object()), Found::absent(), true},
         {"an empty reply", Reply::empty(200), Found::absent(), true},
         {"rows that are not records", Reply::json({{"items", {{{"id", 982}}, 5}}}),
          Found::absent(), true}},
        [&](const std::unordered_set<std::string>& taken) {
            return connector->find_created(marker, taken);
        },
        "Synergy sent a page of timesheet entries that Quillbrook couldn't read, so the list is "
        "partial.",
        [](const Received& r) {
            EXPECT_EQ(r.query, (qb_test::Fields{{"criteria.staffId", "314"},
                                                {"criteria.fromDateAsInt", "20240104"},
                                                {"criteria.toDateAsInt", "20240106"},
                                                {"criteria.page", "1"},
                                                {"criteria.pageSize", "500"}}));
        });

    // Without a staff record no row was built, so nothing can be there.
    fake.clear();
    EXPECT_EQ(connector->find_created(synergy({{"token", "k"}})->create_marker(entry_of("e2")), {}),
              Found::absent());
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(SynergyTest, TheStaffRecordAndTheOrganisationAreNeededForRows) {
    auto nobody = synergy({{"token", "k"}, {"organisation", "abc-arch"}});
    const auto results = nobody->create_entries({entry_of("e1"), entry_of("e2", "")});
    EXPECT_EQ(error_of(results[0]),
              "auth: Reconnect Synergy so Quillbrook can find your staff record.");
    EXPECT_EQ(error_of(results[1]),
              "refused: The linked Synergy project or stage is no longer valid; relink it.");
    EXPECT_TRUE(fake.requests().empty());

    auto no_organisation = synergy({{"token", "k"}, {"staff_id", 314}});
    EXPECT_EQ(raised([&] { no_organisation->create_entries({entry_of("e1")}); }).message,
              "Choose your Synergy organisation.");
    EXPECT_TRUE(no_organisation->create_entries({}).empty());
    EXPECT_EQ(raised([&] {
                  synergy({{"organisation", "abc-arch"}, {"staff_id", 314}})
                      ->create_entries({entry_of("e1")});
              }).message,
              "Paste your Synergy API key.");
    auto bad_staff = synergy({{"token", "k"}, {"organisation", "abc-arch"}, {"staff_id", "x"}});
    EXPECT_THROW(bad_staff->create_entries({entry_of("e1")}), foundation::ValueError);
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(SynergyTest, UpdatesGoInOneRequestWithTheTransactionIds) {
    fake.on("PUT", org("/Transactions/UpdateTimesheetEntry"),
            Reply::json(
                {{{"success", true}}, {{"success", false}, {"errorMessage", "Locked period"}}}));
    auto connector = synergy();
    const auto results = connector->update_entries(
        {{"4711", entry_of("e1")}, {"47x", entry_of("e2")}, {"4713", entry_of("e3")}});
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0], std::nullopt);
    ASSERT_TRUE(results[1]);
    EXPECT_EQ(results[1]->kind, "refused");
    EXPECT_EQ(results[1]->message, "invalid literal for int() with base 10: '47x'");
    ASSERT_TRUE(results[2]);
    EXPECT_EQ(results[2]->message, "Locked period");
    const Json rows = fake.requests().at(0).json();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["transaction_Id"], 4711);
    EXPECT_EQ(rows[0].items().begin().key(), "externalId");
    EXPECT_EQ(std::prev(rows[0].end()).key(), "transaction_Id");

    fake.on("PUT", org("/Transactions/UpdateTimesheetEntry"),
            {Reply::json(Json::array({{{"success", true}}})),
             Reply::json(Json::array({{{"success", false}}}))});
    EXPECT_EQ(connector->update_entry("4711", entry_of("e1")), std::nullopt);
    EXPECT_EQ(raised([&] { connector->update_entry("4711", entry_of("e1")); }).message,
              "Synergy didn't accept it.");

    fake.on("POST", org("/Transactions/CreateTimesheetEntry"), Reply::json(Json::array({ok(981)})));
    EXPECT_EQ(connector->create_entry(entry_of("e9")), "981");
}

TEST(SynergyResults, AreReadOnTheClassItself) {
    const auto results = SynergyConnector::_results(Json::array({{{"success", 1}}}), 2, false);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(results[0]));
    EXPECT_EQ(std::get<ConnectorError>(results[1]).message, "Synergy didn't accept it.");
}

TEST_F(SynergyTest, EveryFaultOfABatchIsRaisedForTheWholeCallAndNothingIsSentTwice) {
    expect_faults(fake, "POST", org("/Transactions/CreateTimesheetEntry"), [this] {
        synergy()->create_entries({entry_of("e1"), entry_of("e2")});
    });
}

}  // namespace
}  // namespace connectors_test
