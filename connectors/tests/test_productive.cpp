// Productive through FakeService over real TLS: the organisation from a pasted address, the
// JSON:API headers on every request, listings followed page by page through their next links
// (and only to Productive's own hosts) with their included resources, the user's person,
// projects with their services as phases, time entries created, changed and deleted, and every
// fault of the service.
#include <gtest/gtest.h>

#include "connectors/registry.hpp"
#include "connectors_fixture.hpp"
#include "service_fixture.hpp"
#include "services/productive/productive.hpp"

namespace connectors_test {
namespace {

using connectors::base::ConnectorError;
using connectors::base::Found;
using connectors::base::PushEntry;
using connectors::productive::ProductiveConnector;
namespace productive = connectors::productive;
using foundation::Date;
using foundation::LocalDateTime;

const std::string API = "api.productive.io/api/v2";

PushEntry entry(double hours, const std::string& service = "501") {
    PushEntry e;
    e.date = Date(2024, 3, 15);
    e.start = LocalDateTime(2024, 3, 15, 9, 30, 59, 999999);
    e.end = e.start + foundation::Duration::from_hours(hours);
    e.hours = hours;
    e.notes = "Caf\u00e9 drawings";
    e.project_id = "11";
    e.task_id = service;
    e.entry_id = "local-1";
    e.phase = "Design";
    return e;
}

class ProductiveTest : public FakeServiceTest {
  protected:
    ProductiveConnector connector(Json credentials = {{"organisation",
                                                       "https://app.productive.io/12345-firm/"
                                                       "projects"},
                                                      {"token", " tok-1 "},
                                                      {"person_id", "7"}}) {
        return ProductiveConnector(std::move(credentials), http);
    }
};

TEST(ProductiveOrganisation, TheNumberInWhatTheUserPasted) {
    const std::vector<std::pair<const char*, const char*>> found = {
        {"  12345  ", "12345"},
        {"007", "007"},
        {"https://app.productive.io/12345-yourfirm/projects", "12345"},
        {"app.productive.io/98-a", "98"},
        {"https://notproductive.io/77", "77"},  // the domain may end a longer name
        {"productive.io/x productive.io/42-y", "42"},
    };
    for (const auto& [text, number] : found) {
        EXPECT_EQ(productive::organisation_id(text), number) << text;
    }
    for (const char* text : {"https://app.PRODUCTIVE.io/12345-firm",
                             "https://app.productive.io/firm", "12a45", "", "   "}) {
        try {
            productive::organisation_id(text);
            ADD_FAILURE() << text;
        } catch (const ConnectorError& error) {
            EXPECT_EQ(error.kind, "auth");
            EXPECT_EQ(error.message,
                      "Paste your Productive address, or the number at its start "
                      "(app.productive.io/12345-...).");
        }
    }
}

TEST_F(ProductiveTest, ConnectingFindsTheUsersPersonAndKeepsIt) {
    auto memberships = [](const Json& attributes) {
        return Reply::json(
            {{"data",
              {{{"id", "1"},
                {"type", "organization_memberships"},
                {"relationships", {{"person", {{"data", {{"type", "people"}, {"id", "7"}}}}}}}}}},
             {"included", {{{"id", 7}, {"type", "people"}, {"attributes", attributes}}}}});
    };
    struct Case {
        Json attributes;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{{"first_name", "Kim"}, {"last_name", "Lee"}, {"email", "kim@firm.example"}},
         "Kim Lee (kim@firm.example)"},
        {{{"first_name", "Kim"}}, "Kim"},
        {{{"email", "kim@firm.example"}}, "kim@firm.example"},
        {Json::object(), "Productive user"},
    };
    for (const Case& c : cases) {
        fake.on("GET", API + "/organization_memberships", memberships(c.attributes));
        EXPECT_EQ(connector().whoami(), c.text);
    }
    const Received first = fake.requests()[0];
    EXPECT_EQ(first.target, "/api/v2/organization_memberships?include=person&page%5Bsize%5D=200");
    EXPECT_EQ(first.header("X-Auth-Token"), "tok-1");
    EXPECT_EQ(first.header("X-Organization-Id"), "12345");
    EXPECT_EQ(first.header("Accept"), "application/vnd.api+json");
    EXPECT_EQ(first.header("Content-Type"), "application/vnd.api+json");

    auto fresh = connector({{"organisation", "12345"}, {"token", "t"}});
    fresh.whoami();
    EXPECT_TRUE(fresh.credentials_changed);
    EXPECT_EQ(fresh.credentials["person_id"], "7") << "as text";
    fresh.credentials_changed = false;
    fresh.whoami();
    EXPECT_FALSE(fresh.credentials_changed) << "the same person changes nothing";

    // Only the first membership that names a person counts, included or not.
    fake.on("GET", API + "/organization_memberships", Reply::json(Json::parse(R"({"data": [
                {"relationships": {"person": {"data": {"type": "people", "id": "8"}}}},
                {"relationships": {"person": {"data": {"type": "people", "id": "7"}}}}],
                "included": [{"type": "people", "id": "7", "attributes": {}}]})")));
    const ConnectorError error = raised([&] { connector().whoami(); });
    EXPECT_EQ(error.kind, "auth");
    EXPECT_EQ(error.message, "Couldn't find your person in this Productive organisation.");

    const auto made = connectors::registry::make_connector("productive", {{"token", "k"}}, http);
    EXPECT_NE(dynamic_cast<ProductiveConnector*>(made.get()), nullptr);
    EXPECT_EQ(made->account_key(), "") << "no organisation pasted";
    EXPECT_EQ(connector().account_key(),
              "organisation:https://app.productive.io/12345-firm/projects");
}

TEST_F(ProductiveTest, CredentialsAreTestedBeforeAnythingIsSent) {
    struct Case {
        Json credentials;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{{"token", "  "}}, "Paste your Productive API token."},
        {{{"organisation", "12345"}}, "Paste your Productive API token."},
        {{{"token", "t"}, {"organisation", "my firm"}},
         "Paste your Productive address, or the number at its start "
         "(app.productive.io/12345-...)."},
    };
    for (const Case& c : cases) {
        const ConnectorError error = raised([&] { connector(c.credentials).list_projects(); });
        EXPECT_EQ(error.kind, "auth");
        EXPECT_EQ(error.message, c.message);
    }
    for (const auto& [e, message] : std::vector<std::pair<PushEntry, std::string>>{
             {entry(1.0, ""), "Productive keeps time on a service: choose a phase."},
             {entry(1.0), "Reconnect Productive so Quillbrook can find your person."}}) {
        const ConnectorError error = raised([&, &e = e] {
            connector({{"organisation", "1"}, {"token", "t"}}).create_entry(e);
        });
        EXPECT_EQ(error.message, message);
        EXPECT_EQ(error.kind, e.task_id.empty() ? "refused" : "auth");
    }
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ProductiveTest, ListingsFollowTheirNextLinksOnProductivesOwnHosts) {
    const std::string next = "https://api.productive.io/api/v2/projects?page%5Bnumber%5D=2";
    fake.on("GET", API + "/projects", [&](const Received& r) {
        const bool second = r.query_value("page[number]") == "2";
        Json page = {{"data", second ? Json::parse(R"([{"id": "3"}])")
                                     : Json::parse(R"([{"id": "1"}, 5, {"id": "2"}])")},
                     {"included", Json::parse(second ? R"([{"type": "companies", "id": 9, "v": 2}])"
                                                     : R"([{"type": "companies", "id": "9", "v": 1},
                                                          "x"])")},
                     {"links", second ? Json::object() : Json{{"next", next}}}};
        return Reply::json(page);
    });
    auto p = connector();
    const auto [listing, included] = p._all("/projects", {{"page[size]", "5"}, {"a", "b c"}});
    EXPECT_EQ(listing.rows.size(), 3u) << "the number is no row";
    EXPECT_EQ(listing.cut_short,
              "Productive sent a page of projects that Quillbrook couldn't read, so the list is "
              "partial.");
    ASSERT_EQ(included.size(), 1u);
    EXPECT_EQ(included.begin()->second["v"], 2) << "the later copy";
    const auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].target, "/api/v2/projects?page%5Bsize%5D=200&a=b+c");
    EXPECT_EQ(sent[1].url(), next) << "exactly as received";

    // Every page names another: thirty requests, and what they held, without a word.
    fake.clear();
    fake.on("GET", API + "/projects", [](const Received& r) {
        const int page = std::stoi(r.query_value("page[number]").value_or("1"));
        return Reply::json(
            {{"data", {{{"id", page}}}},
             {"links",
              {{"next", "https://api.productive.io/api/v2/projects?page%5Bnumber%5D=" +
                            std::to_string(page + 1)}}}});
    });
    const connectors::base::Listing capped = p._all("/projects", {}).first;
    EXPECT_EQ(capped.rows.size(), 30u);
    EXPECT_EQ(capped.cut_short, "");
    EXPECT_EQ(fake.count("GET", "/api/v2/projects"), 30u);

    // A next link read before ends the listing there, partial, instead of reading it to the
    // cap.
    fake.clear();
    fake.on("GET", API + "/projects",
            Reply::json({{"data", {{{"id", 1}}}}, {"links", {{"next", next}}}}));
    const connectors::base::Listing again = p._all("/projects", {}).first;
    EXPECT_EQ(fake.count("GET", "/api/v2/projects"), 2u);
    EXPECT_EQ(again.cut_short,
              "Productive sent the same page of projects twice, so the list is partial.");

    // A reply not of Productive's shape is partial, never an empty list.
    fake.on("GET", API + "/services", Reply::json({{"data", Json::array()}}));
    for (const Reply& odd : {Reply::json(Json::object()), Reply::json({{"data", {{"id", "1"}}}}),
                             Reply::empty(200), Reply::json(Json::array())}) {
        fake.on("GET", API + "/projects", odd);
        EXPECT_TRUE(p.list_projects().empty());
        EXPECT_EQ(p.partial_listing,
                  "Productive sent a page of projects that Quillbrook couldn't read, so the list "
                  "is partial.");
    }

    // A next link elsewhere never gets the token.
    for (const char* elsewhere : {"https://evil.example/api/v2/projects?page=2",
                                  "https://api.productive.io.evil.example/next"}) {
        fake.clear();
        fake.on("GET", API + "/projects",
                Reply::json({{"data", Json::array()}, {"links", {{"next", elsewhere}}}}));
        const ConnectorError error = raised([&] { p._all("/projects", {}); });
        EXPECT_EQ(error.kind, "refused");
        EXPECT_EQ(error.message,
                  "Productive named a next page outside its own site, so Quillbrook stopped "
                  "reading the list.");
        EXPECT_EQ(fake.requests().size(), 1u);
    }
}

TEST_F(ProductiveTest, ProjectsComeWithTheirServicesAsPhases) {
    fake.on("GET", API + "/projects", Reply::json(Json::parse(R"({
        "data": [
            {"id": "11", "type": "projects", "attributes": {"name": "beta", "project_number": "24-101"},
             "relationships": {"company": {"data": {"type": "companies", "id": "9"}}}},
            {"id": 12, "type": "projects", "attributes": {"name": "alpha", "project_number": null}},
            {"id": "13", "type": "projects", "attributes": {"name": "Alpha"},
             "relationships": {"company": {"data": {"type": "companies", "id": "404"}}}},
            {"id": "11", "type": "projects", "attributes": {"name": "Beta", "project_number": "24-101"},
             "relationships": {"company": {"data": {"type": "companies", "id": "9"}}}}],
        "included": [{"type": "companies", "id": "9", "attributes": {"name": "City of Example"}}]})")));
    fake.on("GET", API + "/services", Reply::json(Json::parse(R"({
        "data": [
            {"id": "501", "attributes": {"name": "Design"},
             "relationships": {"deal": {"data": {"type": "deals", "id": "d1"}}}},
            {"id": "502", "attributes": {"name": "Design"},
             "relationships": {"deal": {"data": {"type": "deals", "id": "d2"}}}},
            {"id": "503", "attributes": {"name": "Build"},
             "relationships": {"deal": {"data": {"type": "deals", "id": "d1"}}}},
            {"id": "504", "attributes": {"name": "design"},
             "relationships": {"deal": {"data": {"type": "deals", "id": "d1"}}}},
            {"id": "505", "attributes": {"name": "Survey"},
             "relationships": {"deal": {"data": {"type": "deals", "id": "d3"}}}},
            {"id": "506", "attributes": {"name": "Survey"},
             "relationships": {"deal": {"data": {"type": "deals", "id": "d4"}}}},
            {"id": "507", "attributes": {"name": "Lost"},
             "relationships": {"deal": {"data": {"type": "deals", "id": "missing"}}}},
            {"id": "508", "attributes": {"name": "Elsewhere"},
             "relationships": {"deal": {"data": {"type": "deals", "id": "d5"}}}}],
        "included": [
            {"type": "deals", "id": "d1", "attributes": {"name": "Phase 1"},
             "relationships": {"project": {"data": {"type": "projects", "id": "11"}}}},
            {"type": "deals", "id": "d2", "attributes": {"name": "Phase 2"},
             "relationships": {"project": {"data": {"type": "projects", "id": "11"}}}},
            {"type": "deals", "id": "d3", "attributes": {"name": ""},
             "relationships": {"project": {"data": {"type": "projects", "id": 13}}}},
            {"type": "deals", "id": "d4", "attributes": {"name": "Extra"},
             "relationships": {"project": {"data": {"type": "projects", "id": "13"}}}},
            {"type": "deals", "id": "d5", "attributes": {"name": "Other"},
             "relationships": {"project": {"data": {"type": "projects", "id": "99"}}}}]})")));

    const auto listed = connector().list_projects();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].id, "12") << "alpha before Alpha: the listing's order";
    EXPECT_EQ(listed[1].id, "13");
    EXPECT_EQ(listed[2].id, "11");
    EXPECT_EQ(listed[2].name, "Beta") << "the later row, in the first one's place";
    EXPECT_EQ(listed[2].code, "24-101");
    EXPECT_EQ(listed[2].client, "City of Example");
    EXPECT_EQ(listed[1].client, "") << "its company is not included";
    EXPECT_TRUE(listed[0].tasks.empty()) << "a project without services still comes";
    std::vector<std::string> labels;
    for (const auto& task : listed[2].tasks) {
        labels.push_back(task.id + " " + task.name);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"501 Phase 1: Design", "502 Phase 2: Design",
                                                "503 Build", "504 design"}));
    labels.clear();
    for (const auto& task : listed[1].tasks) {
        labels.push_back(task.id + " " + task.name);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"505 Survey", "506 Extra: Survey"}));

    EXPECT_EQ(fake.requests("GET", "/api/v2/projects")[0].target,
              "/api/v2/projects?filter%5Bstatus%5D=1&include=company&page%5Bsize%5D=200");
    EXPECT_EQ(fake.requests("GET", "/api/v2/services")[0].target,
              "/api/v2/services?filter%5Bfor_tracking%5D=true&include=deal&page%5Bsize%5D=200");

    // A failed services listing discards the projects read.
    fake.on("GET", API + "/services", faults::status(500));
    EXPECT_EQ(raised([&] { connector().list_projects(); }).kind, "network");
}

TEST_F(ProductiveTest, TimeEntriesAreCreatedChangedAndDeleted) {
    fake.on("POST", API + "/time_entries",
            Reply::json({{"data", {{"id", "123"}, {"type", "time_entries"}}}}, 201));
    fake.on("PATCH", API + "/time_entries/{id}", Reply::json({{"data", {{"id", "123"}}}}));
    fake.on("DELETE", API + "/time_entries/{id}", Reply::empty());
    auto p = connector();
    EXPECT_EQ(p.create_entry(entry(0.375)), "123");
    const Received post = fake.requests("POST", "/api/v2/time_entries")[0];
    EXPECT_EQ(
        post.body,
        R"({"data": {"type": "time_entries", "attributes": {"date": "2024-03-15", "time": 22, )"
        R"("note": "Caf\u00e9 drawings", "started_at": "2024-03-15T09:30:59+01:00"}, )"
        R"("relationships": {"person": {"data": {"type": "people", "id": "7"}}, )"
        R"("service": {"data": {"type": "services", "id": "501"}}}}})");
    EXPECT_EQ(post.header("Content-Type"), "application/vnd.api+json");

    EXPECT_EQ(p.update_entry("123", entry(0.125, "502")), std::nullopt);
    const Received patch = fake.requests("PATCH", "/api/v2/time_entries/{id}")[0];
    EXPECT_EQ(patch.path, "/api/v2/time_entries/123");
    EXPECT_EQ(patch.json()["data"]["id"], "123");
    EXPECT_EQ(patch.json()["data"]["attributes"]["time"], 8);
    EXPECT_EQ(patch.json()["data"]["relationships"]["service"]["data"]["id"], "502");
    p.delete_entry("123");
    const Received del = fake.requests("DELETE", "/api/v2/time_entries/{id}")[0];
    EXPECT_TRUE(del.body.empty());
    EXPECT_EQ(del.header("Content-Type"), "application/vnd.api+json");
    p.delete_entry("12/3 x");
    EXPECT_EQ(fake.requests("DELETE", "/api/v2/time_entries/{id}")[1].path,
              "/api/v2/time_entries/12%2F3%20x")
        << "a remote id is one path segment";

    for (const auto& [hours, minutes] :
         std::vector<std::pair<double, int>>{{0.0, 1}, {0.004, 1}, {2.5, 150}}) {
        EXPECT_EQ(p._body(entry(hours))["data"]["attributes"]["time"], minutes) << hours;
    }
    EXPECT_EQ(p._body(entry(1.0), "9")["data"].back(), "9") << "the id last";
}

TEST_F(ProductiveTest, EveryFaultOfTheServiceOnASend) {
    auto p = connector();
    const Reply created = Reply::json({{"data", {{"id", "123"}}}}, 201);
    expect_faults(fake, "POST", API + "/time_entries", create_fault_cases(created),
                  [&] { EXPECT_EQ(p.create_entry(entry(1.0)), "123"); });
    // An id is a text of digits: anything else is none (a number too: Productive writes its ids
    // as texts), and the entry may be there all the same.
    for (const Reply& empty :
         {Reply::empty(204), Reply::json({{"data", nullptr}}),
          Reply::json({{"data", {{"id", 7}, {"type", "time_entries"}}}}),
          Reply::json({{"data", {{"id", ""}}}}), Reply::json({{"data", Json::array()}}),
          Reply::json({{"data", {{"id", "x1001"}}}}), Reply::json({{"data", {{"id", -1}}}}),
          Reply::json({{"data", {{"id", "0"}}}}), Reply::json({{"data", {{"id", 12.5}}}}),
          Reply::json({{"data", {{"id", {{"id", "1"}}}}}})}) {
        SCOPED_TRACE(empty.body);
        fake.on("POST", API + "/time_entries", empty);
        const ConnectorError error = raised([&] { p.create_entry(entry(1.0)); });
        EXPECT_EQ(error.kind, "refused");
        EXPECT_EQ(error.message, "Productive didn't return an id for the new entry.");
        EXPECT_TRUE(error.maybe_made);
    }
}

TEST_F(ProductiveTest, ACreatesRecordIsFoundByItsMarker) {
    auto p = connector();
    EXPECT_TRUE(p.traits().can_find_created);
    const Json marker = p.create_marker(entry(0.375));
    EXPECT_EQ(marker, (Json{{"date", "2024-03-15"},
                            {"service", "501"},
                            {"person", "7"},
                            {"time", 22},
                            {"note", "Caf\u00e9 drawings"}}));
    EXPECT_TRUE(fake.requests().empty()) << "a marker is made without a request";

    const Json alike = Json::parse(R"({"id": "901", "type": "time_entries",
        "attributes": {"date": "2024-03-15", "time": 22, "note": "Caf\u00e9 drawings"},
        "relationships": {"person": {"data": {"type": "people", "id": "7"}},
                          "service": {"data": {"type": "services", "id": "501"}}}})");
    Json newer = alike;
    newer["id"] = "902";
    Json numbered = alike;  // a number in the id's place names no entry
    numbered["id"] = 905;
    Json other_day = alike;
    other_day["id"] = "903";
    other_day["attributes"]["date"] = "2024-03-16";
    Json other_note = alike;
    other_note["id"] = "904";
    other_note["attributes"]["note"] = "Other";
    Json longer = alike;
    longer["id"] = "906";
    longer["attributes"]["time"] = 45;
    Json other_service = alike;
    other_service["id"] = "907";
    other_service["relationships"]["service"]["data"]["id"] = "502";
    expect_found(
        fake, "GET", API + "/time_entries",
        {{"ours beside others",
          Reply::json({{"data", {alike, numbered, other_day, other_note, longer, other_service}},
                       {"links", nullptr}}),
          Found::ours("901")},
         {"two alike: not guessed", Reply::json({{"data", {alike, newer}}}), Found::unsure()},
         {"two alike, the ledger's the newer",
          Reply::json({{"data", {alike, newer}}}),
          Found::ours("901"),
          false,
          {"902"}},
         {"none alike", Reply::json({{"data", {other_day, longer}}}), Found::absent()},
         {"a listing of another shape", Reply::json(Json::object()), Found::absent(), true},
         {"an empty reply", Reply::empty(200), Found::absent(), true},
         {"rows that are not entries", Reply::json({{"data", {alike, 5}}}), Found::absent(), true}},
        [&](const std::unordered_set<std::string>& taken) { return p.find_created(marker, taken); },
        "Productive sent a page of time entries that Quillbrook couldn't read, so the list is "
        "partial.",
        [](const Received& r) {
            EXPECT_EQ(r.query, (qb_test::Fields{{"filter[person_id]", "7"},
                                                {"filter[service_id]", "501"},
                                                {"filter[after]", "2024-03-14"},
                                                {"filter[before]", "2024-03-16"},
                                                {"page[size]", "200"}}));
        });
}

}  // namespace
}  // namespace connectors_test
