// Creates whose outcome is unknown, kept in the credentials by entry id until their record is
// found or made, bounded, and only after a failure that may have made the record.
#include <gtest/gtest.h>

#include "connectors/base/creates.hpp"
#include "connectors_fixture.hpp"

namespace connectors_test {
namespace {

class UnconfirmedCreates : public ConnectorsTest {};

TEST_F(UnconfirmedCreates, AreKeptByEntryIdUntilFoundOrMade) {
    TestConnector connector(Json{{"token", "t"}});
    connectors::base::PushEntry entry;
    entry.date = foundation::Date(2024, 5, 1);
    entry.entry_id = "a1b2c3d4";

    connectors::base::note_unconfirmed(connector, entry, {{"notes", "Site visit"}});
    EXPECT_TRUE(connector.credentials_changed);
    EXPECT_EQ(connectors::base::unconfirmed(connector, "a1b2c3d4"),
              (Json{{"date", "2024-05-01"}, {"notes", "Site visit"}}));
    EXPECT_EQ(connectors::base::unconfirmed(connector, "other"), std::nullopt);

    connector.credentials_changed = false;
    connectors::base::forget_unconfirmed(connector, "other");
    EXPECT_FALSE(connector.credentials_changed) << "nothing to forget";
    connectors::base::forget_unconfirmed(connector, "a1b2c3d4");
    EXPECT_TRUE(connector.credentials_changed);
    EXPECT_EQ(connector.credentials, (Json{{"token", "t"}})) << "no empty map is left behind";

    entry.entry_id.clear();
    connector.credentials_changed = false;
    connectors::base::note_unconfirmed(connector, entry);
    EXPECT_FALSE(connector.credentials_changed) << "an entry without an id cannot be found later";
}

TEST_F(UnconfirmedCreates, AreBoundedOldestFirst) {
    TestConnector connector(Json::object());
    connectors::base::PushEntry entry;
    entry.date = foundation::Date(2024, 5, 1);
    for (std::size_t i = 0; i < connectors::base::UNCONFIRMED_MAX + 5; ++i) {
        entry.entry_id = "e" + std::to_string(i);
        connectors::base::note_unconfirmed(connector, entry);
    }
    const Json& kept = connector.credentials[connectors::base::UNCONFIRMED];
    EXPECT_EQ(kept.size(), connectors::base::UNCONFIRMED_MAX);
    EXPECT_FALSE(kept.contains("e4"));
    EXPECT_TRUE(kept.contains("e5"));
    // A newer attempt of a kept entry moves it last, so it is not the next to go.
    entry.entry_id = "e5";
    connectors::base::note_unconfirmed(connector, entry);
    EXPECT_EQ(kept.items().begin().key(), "e6");
}

TEST(UnconfirmedOutcome, OfRecordsAlikeTheNewestIsTheHighestNumber) {
    EXPECT_EQ(connectors::base::newest({"702", "99", "1000", "abc"}), "1000");
    EXPECT_EQ(connectors::base::newest({"-17", "-3"}), "-3");
    EXPECT_EQ(connectors::base::newest({}), std::nullopt);
    EXPECT_EQ(connectors::base::newest({"e7", "e9", "e8"}), "e8") << "no numbers: the last given";
}

TEST(UnconfirmedOutcome, OnlyANetworkFailureMayHaveMadeTheRecord) {
    using connectors::base::ConnectorError;
    EXPECT_TRUE(connectors::base::outcome_unknown(ConnectorError("network", "x")));
    for (const char* kind : {"auth", "refused", "not_found", "rate_limited", "locked"}) {
        EXPECT_FALSE(connectors::base::outcome_unknown(ConnectorError(kind, "x"))) << kind;
    }
}

}  // namespace
}  // namespace connectors_test
