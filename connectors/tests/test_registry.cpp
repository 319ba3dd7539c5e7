// The registry: the sixteen service kinds in their order with their traits, exact look-ups,
// the unknown kind, and connectors not built yet failing as faults of the connector.
#include <gtest/gtest.h>

#include <set>

#include "connectors/connectors.hpp"
#include "connectors_fixture.hpp"
#include "services/harvest/harvest.hpp"
#include "services/webhook/webhook.hpp"

namespace connectors_test {
namespace {

using connectors::registry::AVAILABLE;
using connectors::registry::ConnectorClass;

struct Row {
    std::string kind;
    std::string label;
    bool can_delete;
    bool needs_links;
    bool task_optional;
    bool categories_unlinked;
    bool batch;
    bool can_read_back;
    bool uses_activities;
    std::string project_word;
    std::optional<int> min_refresh_hours;
    std::size_t credential_fields;
};

// The traits the sync engine plans by, as each service's own description gives them.
const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        // kind, label, delete, links, task opt., cat. unlinked, batch, read back, activities
        {"harvest", "Harvest", true, true, false, false, false, false, false, "project", {}, 2},
        {"synergy", "Synergy", false, true, false, false, true, false, false, "project", 24, 1},
        {"xero", "Xero", true, true, false, false, false, false, false, "project", 6, 0},
        {"quickbooks", "QuickBooks", true, true, true, true, false, true, true, "customer", {}, 0},
        {"bqe", "BQE CORE", true, true, true, false, false, true, true, "project", {}, 0},
        {"clickup", "ClickUp", true, true, false, false, false, false, false, "project", {}, 1},
        {"teamwork", "Teamwork", true, true, true, false, false, false, false, "project", {}, 2},
        {"paymo", "Paymo", true, true, false, false, false, false, false, "project", {}, 1},
        {"wrike", "Wrike", true, true, false, false, false, false, false, "project", {}, 1},
        {"avaza", "Avaza", true, true, false, false, false, false, false, "project", 6, 1},
        {"productive",
         "Productive",
         true,
         true,
         false,
         false,
         false,
         false,
         false,
         "project",
         {},
         2},
        {"bigtime", "BigTime", true, true, true, false, false, false, false, "project", 6, 2},
        {"toggl", "Toggl Track", true, true, true, false, false, false, false, "project", 6, 1},
        {"clockify", "Clockify", true, true, true, false, false, false, false, "project", 6, 1},
        {"everhour", "Everhour", true, true, false, false, false, false, false, "project", 6, 1},
        {"webhook", "Webhook", true, false, false, false, false, false, false, "project", {}, 2},
    };
    return table;
}

TEST(Registry, SixteenKindsInTheirOrderWithTheirTraits) {
    ASSERT_EQ(AVAILABLE().size(), rows().size());
    std::size_t i = 0;
    for (const ConnectorClass& entry : AVAILABLE()) {
        const Row& row = rows()[i++];
        const connectors::base::Traits& t = entry.traits();
        SCOPED_TRACE(row.kind);
        EXPECT_EQ(entry.kind(), row.kind);
        EXPECT_EQ(t.label, row.label);
        EXPECT_EQ(t.can_delete, row.can_delete);
        EXPECT_EQ(t.needs_links, row.needs_links);
        EXPECT_EQ(t.task_optional, row.task_optional);
        EXPECT_EQ(t.categories_unlinked, row.categories_unlinked);
        EXPECT_EQ(t.batch, row.batch);
        EXPECT_EQ(t.can_read_back, row.can_read_back);
        EXPECT_EQ(t.uses_activities, row.uses_activities);
        EXPECT_EQ(t.project_word, row.project_word);
        EXPECT_EQ(t.min_refresh,
                  row.min_refresh_hours
                      ? std::optional(foundation::Duration::from_hours(*row.min_refresh_hours))
                      : std::nullopt);
        EXPECT_EQ(t.credential_fields.size(), row.credential_fields);
    }
    const auto& synergy = *AVAILABLE().find("synergy");
    EXPECT_EQ(synergy.traits().send_every, foundation::Duration::from_hours(4));
    const auto& quickbooks = AVAILABLE().find("quickbooks")->traits();
    EXPECT_EQ(quickbooks.title, "QuickBooks Online");
    EXPECT_EQ(quickbooks.account_word, "employee record");
    EXPECT_EQ(quickbooks.account_prompt, "Your time goes in as:");
    const auto& webhook = AVAILABLE().find("webhook")->traits();
    EXPECT_TRUE(webhook.credential_fields[1].secret);
    EXPECT_FALSE(webhook.credential_fields[0].secret);
}

TEST(Registry, TheClassesTraitsAreTheRegistrysOwn) {
    EXPECT_EQ(&AVAILABLE().find("harvest")->traits(),
              &connectors::harvest::HarvestConnector::TRAITS());
    EXPECT_EQ(&AVAILABLE().find("webhook")->traits(),
              &connectors::webhook::WebhookConnector::TRAITS());
}

TEST(Registry, KindsAreLookedUpExactly) {
    for (const char* kind : {"Harvest", " harvest", "harvest ", ""}) {
        EXPECT_EQ(AVAILABLE().find(kind), nullptr) << "'" << kind << "'";
    }
    try {
        connectors::make_connector("Harvest", Json::object());
        FAIL();
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "unknown connector 'Harvest'");
    }
    try {
        connectors::make_connector("", Json::object());
        FAIL();
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "unknown connector ''");
    }
}

// The kinds whose connectors are built, one a line.
const std::set<std::string>& built() {
    static const std::set<std::string> kinds = {
        "toggl",   "clockify", "clickup", "paymo",   "teamwork", "wrike", "productive", "everhour",
        "webhook", "harvest",  "avaza",   "bigtime", "synergy",  "xero",  "quickbooks", "bqe",
    };
    return kinds;
}

TEST(Registry, ABuiltConnectorIsMadeForItsKind) {
    for (const std::string& kind : built()) {
        SCOPED_TRACE(kind);
        EXPECT_TRUE(AVAILABLE().find(kind)->available());
        const auto connector = connectors::make_connector(kind, {{"token", "t"}});
        EXPECT_EQ(connector->kind(), kind);
        EXPECT_EQ(&connector->traits(), &AVAILABLE().find(kind)->traits());
        EXPECT_EQ(connector->credentials, (Json{{"token", "t"}}));
    }
}

TEST(Registry, AConnectorNotBuiltYetIsAFaultOfTheConnectorAndNotOffered) {
    for (const ConnectorClass& entry : AVAILABLE()) {
        SCOPED_TRACE(entry.kind());
        if (built().contains(entry.kind())) {
            continue;
        }
        EXPECT_FALSE(entry.available());
        try {
            connectors::make_connector(entry.kind(), Json::object());
            ADD_FAILURE() << "made a connector that is not built";
        } catch (const connectors::base::ConnectorError&) {
            ADD_FAILURE() << "a missing connector is no failure at the service";
        } catch (const connectors::base::NotImplementedError& error) {
            EXPECT_NE(std::string(error.what()).find(entry.traits().label), std::string::npos);
        }
    }
}

TEST(Registry, AClassMakesAConnectorWithTheCredentialsAndTheClientGiven) {
    const ConnectorClass entry(test_traits(), &connectors::registry::make<TestConnector>);
    auto client = std::make_shared<connectors::http::JsonHttp>();
    const auto connector = entry.make({{"token", "t"}}, client);
    EXPECT_EQ(connector->kind(), "testservice");
    EXPECT_EQ(connector->http, client);
    EXPECT_EQ(connector->credentials, (Json{{"token", "t"}}));
    EXPECT_NE(entry.make(Json::object(), nullptr)->http, nullptr) << "a client of its own";
    EXPECT_TRUE(entry.available());
}

}  // namespace
}  // namespace connectors_test
