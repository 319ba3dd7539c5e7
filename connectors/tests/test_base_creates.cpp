// Creates whose outcome is unknown: which failures may have made the record, and which of
// records alike a lost create made last.
#include <gtest/gtest.h>

#include "connectors/base/creates.hpp"
#include "connectors_fixture.hpp"

namespace connectors_test {
namespace {

TEST(UnconfirmedOutcome, OfRecordsAlikeTheNewestIsTheHighestNumber) {
    EXPECT_EQ(connectors::base::newest({"702", "99", "1000", "abc"}), "1000");
    EXPECT_EQ(connectors::base::newest({"-17", "-3"}), "-3");
    EXPECT_EQ(connectors::base::newest({}), std::nullopt);
    EXPECT_EQ(connectors::base::newest({"e7", "e9", "e8"}), "e8") << "no numbers: the last given";
}

TEST(UnconfirmedOutcome, ANetworkFailureOrAReplyWithoutARecordMayHaveMadeIt) {
    using connectors::base::ConnectorError;
    EXPECT_TRUE(connectors::base::outcome_unknown(ConnectorError("network", "x")));
    for (const char* kind : {"auth", "refused", "not_found", "rate_limited", "locked"}) {
        EXPECT_FALSE(connectors::base::outcome_unknown(ConnectorError(kind, "x"))) << kind;
        ConnectorError no_record(kind, "x");
        no_record.maybe_made = true;
        EXPECT_TRUE(connectors::base::outcome_unknown(no_record)) << kind;
    }
}

}  // namespace
}  // namespace connectors_test
