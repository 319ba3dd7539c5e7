// When the service's lists are due and how they are fetched, and the read-back of sent entries:
// removed, changed, invoiced, and nothing read as removed from a partial answer.
#include <gtest/gtest.h>

#include "connectors/secrets.hpp"
#include "connectors/sync/read_back.hpp"
#include "connectors/sync/refresh.hpp"
#include "sync/internal.hpp"
#include "sync_connector.hpp"
#include "sync_fixture.hpp"

namespace connectors_test {
namespace {

namespace sync = connectors::sync;
using base::RemoteEntry;
using foundation::Duration;

TEST(SyncRefresh, Due) {
    const LocalDateTime now = at("2025-03-05T12:00:00");
    const Duration twenty = Duration::from_hours(20);
    EXPECT_TRUE(sync::_due("", now, twenty));
    EXPECT_TRUE(sync::_due("not a date", now, Duration()));
    EXPECT_TRUE(sync::_due("2025-03-04T16:00:00", now, twenty));
    EXPECT_FALSE(sync::_due("2025-03-04T16:00:01", now, twenty));
    EXPECT_FALSE(sync::_due("2025-03-05T13:00:00", now, Duration()));      // after now
    EXPECT_TRUE(sync::_due("2025-03-04", now, Duration::from_hours(36)));  // its midnight
    EXPECT_TRUE(sync::_due("2025-03-05T11:00:00Z", now, twenty));  // a zone: unreadable, due
}

class SyncReadBack : public StateTest {};

class ListingConnector : public ScriptedConnector {
  public:
    using ScriptedConnector::ScriptedConnector;
    std::vector<base::RemoteProject> list_projects() override { return {remote("R1", "Smith")}; }
    std::vector<base::RemoteTask> list_activities() override { return {{"A1", "Drafting"}}; }
    std::map<std::string, std::optional<RemoteEntry>> read_entries(
        const std::vector<std::string>& ids) override {
        asked.push_back(ids);
        partial_read = partial;
        return answer;
    }
    std::vector<std::vector<std::string>> asked;
    std::map<std::string, std::optional<RemoteEntry>> answer;
    std::string partial;
};

TEST_F(SyncReadBack, RefreshAndCredentials) {
    ListingConnector c;
    ConnectionState state{.kind = "acme"};
    state.remote_activities = {{"OLD", "Kept"}};
    sync::refresh_remote(c, state, at("2024-05-01T10:20:30.999"));
    EXPECT_EQ(state.remote_projects.size(), 1U);
    EXPECT_EQ(state.remote_activities.size(), 1U);
    EXPECT_EQ(state.remote_activities[0].id, "OLD");  // this service has no activities
    EXPECT_EQ(state.remote_fetched_at, "2024-05-01T10:20:30");

    c.credentials = Json{{"access_token", "t2"}};
    sync::_save_refreshed("acme", c);
    EXPECT_TRUE(connectors::secrets::load_credentials("acme").empty());
    c.credentials_changed = true;
    sync::_save_refreshed("acme", c);
    EXPECT_EQ(connectors::secrets::load_credentials("acme"), c.credentials);
    EXPECT_FALSE(c.credentials_changed);
}

// A listing the connector says is partial replaces nothing it lacks, and leaves the fetch due.
TEST_F(SyncReadBack, APartialListingKeepsWhatItLacks) {
    class Partial : public ListingConnector {
      public:
        using ListingConnector::ListingConnector;
        std::vector<base::RemoteProject> list_projects() override {
            partial_listing =
                "Acme sent a page of projects that Quillbrook couldn't read, so the "
                "list is partial.";
            return {remote("R1", "Smith, renamed")};
        }
    } c;
    ConnectionState state{.kind = "acme", .remote_fetched_at = "2024-04-01T09:00:00"};
    state.remote_projects = {remote("R1", "Smith"), remote("R2", "Jones")};
    sync::refresh_remote(c, state, at("2024-05-01T10:20:30"));
    ASSERT_EQ(state.remote_projects.size(), 2U);
    EXPECT_EQ(state.remote_projects[0].name, "Smith, renamed");
    EXPECT_EQ(state.remote_projects[1].id, "R2");
    EXPECT_EQ(state.remote_fetched_at, "2024-04-01T09:00:00");
}

TEST_F(SyncReadBack, Changes) {
    ConnectionState state{.kind = "acme"};
    auto sent = [&](const std::string& id, const std::string& start, const std::string& end,
                    const std::string& note, Json extra = Json::object()) {
        TimeEntry e = entry({id, start, end, "P1", std::nullopt, std::nullopt, note});
        Json record{{"remote_id", "r-" + id}, {"hash", "h"},     {"date", start.substr(0, 10)},
                    {"project_id", "R1"},     {"task_id", "T1"}, {"activity_id", ""},
                    {"sent", e.to_dict()}};
        record.update(extra);
        state.ledger[id] = record;
    };
    const std::string D = "2025-03-03";
    sent("same", D + "T09:00:00", D + "T09:01:30", "Site  visit");
    sent("short", D + "T09:00:00", D + "T09:01:30", "x");
    sent("half", D + "T09:00:00", D + "T09:02:30", "x");
    sent("tiny", D + "T09:00:00", D + "T09:00:20", "x");
    sent("moved", D + "T09:00:00", D + "T10:00:00", "x");
    sent("billed", D + "T09:00:00", D + "T10:00:00", "x");
    sent("billed-again", D + "T09:00:00", D + "T10:00:00", "x", {{"locked", "invoiced"}});
    sent("billed-changed", D + "T09:00:00", D + "T10:00:00", "x", {{"locked", "changed"}});
    sent("gone", D + "T09:00:00", D + "T10:00:00", "x");
    sent("other-day", "2025-03-04T09:00:00", "2025-03-04T10:00:00", "x");
    state.ledger["removed"] = Json{{"remote_id", "r-removed"}, {"date", D}, {"removed", true}};
    state.ledger["numeric"] = Json{{"remote_id", 42}, {"date", D}};

    ListingConnector c;
    auto held = [&](long long minutes, const std::string& notes = "x", bool billed = false) {
        return RemoteEntry{.date = Date(2025, 3, 3),
                           .minutes = minutes,
                           .notes = notes,
                           .project_id = "R1",
                           .task_id = "T1",
                           .billed = billed};
    };
    c.answer = {{"r-same", held(2, " Site visit ")},
                {"r-short", held(1)},
                {"r-half", held(2)},
                {"r-tiny", held(1)},
                {"r-moved", RemoteEntry{.date = Date(2025, 3, 4),
                                        .minutes = 60,
                                        .notes = "x",
                                        .project_id = "R1",
                                        .task_id = "T1"}},
                {"r-billed", held(60, "x", true)},
                {"r-billed-again", held(60, "x", true)},
                {"r-billed-changed", held(60, "x", true)},
                {"42", held(5, "", true)}};
    sync::EntriesByDate days{{Date(2025, 3, 3), {}}};
    const sync::ReadBack got = sync::read_back(c, state, days);
    ASSERT_EQ(c.asked.size(), 1U);
    EXPECT_EQ(c.asked[0], (std::vector<std::string>{"r-same", "r-short", "r-half", "r-tiny",
                                                    "r-moved", "r-billed", "r-billed-again",
                                                    "r-billed-changed", "r-gone", "42"}));
    std::vector<std::string> shown;
    for (const sync::Change& ch : got.changes) {
        shown.push_back(ch.kind + " " + ch.entry_id);
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"changed short", "changed moved", "invoiced billed",
                                               "invoiced billed-changed", "removed gone",
                                               "invoiced numeric"}));
    EXPECT_TRUE(got.partial.empty());

    // A partial answer: what it lacks is not removed; an explicit none still is.
    c.partial = "Acme has more entries than the 20 pages Quillbrook reads.";
    c.answer.erase("r-gone");
    c.answer["r-billed"] = std::nullopt;
    const sync::ReadBack partial = sync::read_back(c, state, days);
    EXPECT_EQ(partial.partial, c.partial);
    shown.clear();
    for (const sync::Change& ch : partial.changes) {
        shown.push_back(ch.kind + " " + ch.entry_id);
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"changed short", "changed moved", "removed billed",
                                               "invoiced billed-changed", "invoiced numeric"}));

    // Nothing of the days to ask for: no call.
    c.asked.clear();
    EXPECT_TRUE(sync::read_back(c, state, {{Date(2025, 3, 9), {}}}).changes.empty());
    EXPECT_TRUE(c.asked.empty());
}

TEST_F(SyncReadBack, PhaseForTask) {
    ConnectionState state{.kind = "acme"};
    state.remote_projects = {remote("R1", "Smith", "", "", true, {{"T9", "Remote name"}})};
    state.projects =
        Json::parse(R"({"P1": {"project_id": "R1", "phase_tasks": {"SD": 5, "DD": "T2"}}})");
    state.phase_map = Json::parse(R"({"Design": "T2", "CA": "T3"})");
    const std::optional<std::string> keep = "Kept";
    EXPECT_EQ(sync::_phase_for_task(state, "P1", "", keep), keep);
    EXPECT_EQ(sync::_phase_for_task(state, "P1", "T2", keep), "DD");  // the link's before the map
    EXPECT_EQ(sync::_phase_for_task(state, "P1", "5", keep), "SD");
    EXPECT_EQ(sync::_phase_for_task(state, "P1", "T3", keep), "CA");
    EXPECT_EQ(sync::_phase_for_task(state, "P1", "T9", keep), "Remote name");
    EXPECT_EQ(sync::_phase_for_task(state, "P2", "T9", keep), keep);  // no link: the map only
    EXPECT_EQ(sync::_phase_for_task(state, "P2", "T2", keep), "Design");
    EXPECT_EQ(sync::_phase_for_task(state, std::nullopt, "T0", std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace connectors_test
