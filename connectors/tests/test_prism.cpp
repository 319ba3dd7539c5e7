// The check against a service's own API description, through the whole chain: JsonHttp, the
// platform's libcurl client, the test TLS server for Harvest's real host, and Prism serving
// Harvest's description with its base path "/v2" taken off. A request the description allows
// passes; requests it does not allow are caught, so the check is known to work before the
// connectors rely on it.
#include <gtest/gtest.h>

#include "connectors_fixture.hpp"
#include "qb_test/prism.hpp"

namespace connectors_test {
namespace {

using connectors::base::ConnectorError;

constexpr const char* ENTRIES = "https://api.harvestapp.com/v2/time_entries";

class HarvestDescription : public ConnectorsTest {
  protected:
    static void SetUpTestSuite() {
        prism_ = std::make_unique<qb_test::Prism>(
            qb_test::api_description("harvest/harvest-openapi.yaml"), "/v2");
    }
    static void TearDownTestSuite() { prism_.reset(); }

    void SetUp() override {
        ConnectorsTest::SetUp();
        prism_->clear();
        prism_->serve(fake_, "api.harvestapp.com");
    }

    static connectors::http::Headers harvest_headers() {
        return {{"Authorization", "Bearer token-1"}, {"Harvest-Account-Id", "123456"}};
    }

    static std::unique_ptr<qb_test::Prism> prism_;
    FakeService fake_;
    platform::http::ScopedTransport scope_{fake_.transport()};
    connectors::http::JsonHttp http_;
};

std::unique_ptr<qb_test::Prism> HarvestDescription::prism_;

TEST_F(HarvestDescription, ATimeEntryAsTheDescriptionHasItPasses) {
    const Json created = http_.request("POST", ENTRIES,
                                       {.headers = harvest_headers(),
                                        .body = Json{{"project_id", 14307913},
                                                     {"task_id", 8083365},
                                                     {"spent_date", "2024-05-01"},
                                                     {"hours", 1.5},
                                                     {"notes", "Design review"}}});
    ASSERT_EQ(prism_->checks().size(), 1u);
    EXPECT_TRUE(prism_->all_ok()) << prism_->report();
    EXPECT_EQ(prism_->checks()[0].path, "/time_entries");
    EXPECT_TRUE(created.contains("id")) << "Prism's example reply came back through the chain";

    http_.request("GET", std::string(ENTRIES) + "?from=2024-05-01&to=2024-05-07&page=2",
                  {.headers = harvest_headers()});
    EXPECT_TRUE(prism_->all_ok()) << prism_->report();
}

TEST_F(HarvestDescription, ARequestTheDescriptionDoesNotAllowIsCaught) {
    try {
        http_.request(
            "POST", ENTRIES,
            {.headers = harvest_headers(),
             .body =
                 Json{{"project_id", "not a number"}, {"spent_date", "May 1st"}, {"hours", 1.5}}});
        ADD_FAILURE() << "Prism took it";
    } catch (const ConnectorError& error) {
        EXPECT_EQ(error.kind, "refused");
        EXPECT_EQ(error.status, 422);
    }
    ASSERT_EQ(prism_->checks().size(), 1u);
    const qb_test::PrismCheck check = prism_->checks()[0];
    EXPECT_FALSE(check.ok());
    const std::string found = check.describe();
    for (const char* wanted : {"task_id", "project_id", "spent_date"}) {
        EXPECT_NE(found.find(wanted), std::string::npos) << found;
    }
}

TEST_F(HarvestDescription, ARequestWithoutItsCredentialsIsCaught) {
    EXPECT_THROW(http_.request("GET", "https://api.harvestapp.com/v2/users/me"), ConnectorError);
    ASSERT_EQ(prism_->checks().size(), 1u);
    EXPECT_FALSE(prism_->checks()[0].ok()) << "the description asks for both headers";
}

}  // namespace
}  // namespace connectors_test
