// The outcome of a pass and its records, the run of a plan one operation at a time and in two
// grouped calls, and the notices of a pass.
#include <gtest/gtest.h>

#include "connectors/http.hpp"
#include "connectors/sync/run.hpp"
#include "qb_test/support.hpp"
#include "quillbrook_core/notices.hpp"
#include "sync/internal.hpp"
#include "sync_connector.hpp"
#include "sync_fixture.hpp"

namespace connectors_test {
namespace {

namespace sync = connectors::sync;
namespace notices = quillbrook_core::notices;
using base::ConnectorError;
using sync::Op;
using sync::SyncResult;

const Date DAY(2025, 3, 3);

TimeEntry an_entry(const std::string& id, const std::string& number = "P1") {
    return entry({id, "2025-03-03T09:00", "2025-03-03T10:00", number});
}
Op create(const std::string& id) {
    return Op{.action = "create",
              .entry_id = id,
              .date = DAY,
              .entry = an_entry(id),
              .project_id = "R1",
              .task_id = "T1"};
}
Op update(const std::string& id) {
    return Op{.action = "update",
              .entry_id = id,
              .date = DAY,
              .entry = an_entry(id),
              .remote_id = "old-" + id,
              .project_id = "R1",
              .task_id = "T2"};
}
Op remove(const std::string& id) {
    return Op{.action = "delete", .entry_id = id, .date = DAY, .remote_id = "old-" + id};
}
Op problem(const std::string& id, const std::string& code, const std::string& text) {
    return Op{.action = "problem",
              .entry_id = id,
              .date = DAY,
              .entry = an_entry(id),
              .reason = {code, text}};
}
Json sent_record(const std::string& id) {
    return Json{{"remote_id", "old-" + id},
                {"hash", "0"},
                {"date", "2025-03-01"},
                {"sent", an_entry(id).to_dict()}};
}
std::vector<std::string> keys(const Json& map) {
    std::vector<std::string> out;
    for (const auto& item : map.items()) {
        out.push_back(item.key());
    }
    return out;
}

TEST(SyncResultRecord, Summary) {
    EXPECT_EQ(SyncResult{.deleted = 2}.summary("Harvest"), "Harvest: 0 sent, 2 removed");
    EXPECT_EQ((SyncResult{.sent = 3, .updated = 1, .problems = 2, .waiting = 5}.summary("Harvest")),
              "Harvest: 4 sent, 2 need attention, 5 waiting");
    EXPECT_EQ(SyncResult{}.summary("Harvest"), "Harvest: up to date");
    EXPECT_EQ((SyncResult{.sent = 9, .auth_failed = true}.summary("Harvest")),
              "Harvest: reconnect needed");
    EXPECT_EQ(sync::_lock_reason("invoiced", "Xero"),
              "This time is already on a Xero invoice, so it can only be changed there.");
    for (const char* code : {"changed", "", "other"}) {
        EXPECT_EQ(sync::_lock_reason(code, "Xero"),
                  "Your office changed this entry in Xero, so it can only be changed there.");
    }
}

class SyncRun : public StateTest {};

TEST_F(SyncRun, Records) {
    // A planned problem: the code and the project only where there are some.
    Json p = sync::_problem(problem("e1", "no_task", "Choose a task."));
    EXPECT_EQ(keys(p), (std::vector<std::string>{"date", "reason", "at", "code", "project"}));
    EXPECT_EQ(p["project"], "P1");
    Op plain{.action = "problem", .entry_id = "e2", .date = DAY, .reason = {"", "Plain."}};
    EXPECT_EQ(keys(sync::_problem(plain)), (std::vector<std::string>{"date", "reason", "at"}));

    // A record replaces a locked one whole and clears the problem.
    ConnectionState state{.kind = "acme"};
    state.remote_activities = {{"A9", "Drafting"}};
    state.ledger["e1"] = Json{{"remote_id", "x"}, {"locked", "invoiced"}};
    state.problems["e1"] = p;
    Op o = create("e1");
    o.entry->extra["activity"] = "drafting";
    sync::_record(state, o, "r1");
    EXPECT_EQ(keys(state.ledger["e1"]),
              (std::vector<std::string>{"remote_id", "hash", "date", "project_id", "task_id",
                                        "activity_id", "synced_at", "sent"}));
    EXPECT_EQ(state.ledger["e1"]["hash"], sync::entry_hash(*o.entry, "R1", "T1"));
    EXPECT_EQ(state.ledger["e1"]["activity_id"], "A9");
    EXPECT_EQ(state.ledger["e1"]["sent"], o.entry->to_dict());
    EXPECT_FALSE(state.problems.contains("e1"));

    // Locked without a sent copy: refused; with one: a restore record.
    ScriptedConnector c;
    SyncResult res;
    std::set<std::string> live;
    sync::_locked(state, c, create("new"), ConnectorError("locked", "It is closed."), live, res);
    EXPECT_TRUE(res.restore.empty());
    EXPECT_EQ(state.problems["new"]["reason"], "Acme refused it: It is closed.");
    EXPECT_EQ(keys(state.problems["new"]),
              (std::vector<std::string>{"date", "code", "reason", "at"}));
    EXPECT_TRUE(live.contains("new"));
    state.ledger["gone"] = sent_record("gone");
    state.problems["gone"] = p;
    sync::_locked(state, c, remove("gone"), ConnectorError("locked", "On an invoice."), live, res);
    ASSERT_EQ(res.restore.size(), 1U);
    EXPECT_EQ(res.restore[0], (Json{{"entry_id", "gone"},
                                    {"date", "2025-03-01"},
                                    {"sent", an_entry("gone").to_dict()},
                                    {"reason", "On an invoice."},
                                    {"deleted", true}}));
    EXPECT_FALSE(state.problems.contains("gone"));
    EXPECT_FALSE(live.contains("gone"));
    EXPECT_TRUE(state.ledger.contains("gone"));
}

TEST_F(SyncRun, EmptyPlanAndProblemsOnly) {
    ConnectionState state{.kind = "acme"};
    state.problems["stale"] = Json{{"date", "2025-03-01"}, {"reason", "old"}};
    ScriptedConnector c;
    int checkpoints = 0;
    SyncResult res = sync::run(c, state, {}, [&] { ++checkpoints; });
    EXPECT_TRUE(c.calls.empty());
    EXPECT_EQ(checkpoints, 0);
    EXPECT_TRUE(state.problems.empty());
    EXPECT_EQ(state.last_summary, "Acme: up to date");
    EXPECT_EQ(state.last_sync, store::now_iso());

    res = sync::run(c, state, {problem("a", "no_note", "Add a note."), problem("b", "", "Why.")});
    EXPECT_TRUE(c.calls.empty());
    EXPECT_EQ(res.problems, 2);
    EXPECT_EQ(keys(state.problems), (std::vector<std::string>{"a", "b"}));
}

TEST_F(SyncRun, OneByOne) {
    ConnectionState state{.kind = "acme"};
    state.ledger["u1"] = sent_record("u1");
    state.ledger["u2"] = sent_record("u2");
    state.ledger["d1"] = sent_record("d1");
    state.ledger["d2"] = sent_record("d2");
    state.ledger["lk"] = sent_record("lk");
    state.ledger["lk"]["locked"] = "invoiced";
    state.ledger["rs"] = sent_record("rs");
    state.ledger["rs"].erase("date");
    state.problems["old"] = Json{{"date", "2025-03-01"}, {"reason", "gone now"}};
    ScriptedConnector c;
    c.on_update = [](const std::string& remote_id,
                     const base::PushEntry&) -> std::optional<std::string> {
        if (remote_id == "old-u2") {
            throw ConnectorError("not_found", "No such entry.");
        }
        if (remote_id == "old-lk") {
            throw ConnectorError("locked", "Invoiced already.");
        }
        return remote_id == "old-u1" ? std::optional<std::string>("new-u1") : std::nullopt;
    };
    c.on_delete = [](const std::string& remote_id) {
        if (remote_id == "old-d2") {
            throw ConnectorError("not_found", "Already gone.");
        }
    };
    c.on_create = [](const base::PushEntry& e) -> std::string {
        if (e.entry_id == "bad") {
            throw std::runtime_error("");
        }
        if (e.entry_id == "closed") {
            throw ConnectorError("locked", "Period closed.");
        }
        return "r-" + e.entry_id;
    };
    Op broken = create("broken");
    broken.entry.reset();  // no entry to send: a fault, not the service's
    Op restore{.action = "restore", .entry_id = "rs", .date = DAY};
    Op again{.action = "remove_again", .entry_id = "ra", .date = DAY, .entry = an_entry("ra")};
    int checkpoints = 0;
    const std::vector<Op> ops = {create("c1"),     update("u1"), update("u2"),  remove("d1"),
                                 remove("d2"),     update("lk"), create("bad"), broken,
                                 create("closed"), restore,      again,         create("c2")};
    SyncResult res = sync::run(c, state, ops, [&] {
        ++checkpoints;
        throw std::runtime_error("disk full");  // never stops the run
    });
    EXPECT_EQ(c.calls,
              (std::vector<std::string>{"create c1", "update old-u1", "update old-u2", "create u2",
                                        "delete old-d1", "delete old-d2", "update old-lk",
                                        "create bad", "create closed", "create c2"}));
    EXPECT_EQ(res.sent, 2);
    EXPECT_EQ(res.updated, 2);
    EXPECT_EQ(res.deleted, 2);
    EXPECT_EQ(checkpoints, 6);
    EXPECT_EQ(state.ledger["u1"]["remote_id"], "new-u1");
    EXPECT_EQ(state.ledger["u2"]["remote_id"], "r-u2");
    EXPECT_FALSE(state.ledger.contains("d1"));
    EXPECT_FALSE(state.ledger.contains("d2"));
    EXPECT_EQ(state.problems["bad"]["reason"],
              "Acme refused it: Quillbrook couldn't send this one (no details)");
    EXPECT_TRUE(state.problems["broken"]["reason"].get<std::string>().starts_with(
        "Acme refused it: Quillbrook couldn't send this one ("));
    EXPECT_EQ(state.problems["closed"]["reason"], "Acme refused it: Period closed.");
    EXPECT_EQ(keys(state.problems), (std::vector<std::string>{"bad", "broken", "closed"}));
    EXPECT_EQ(res.problems, 3);
    ASSERT_EQ(res.restore.size(), 2U);
    // The planned restore first (its ledger has no date: the plan's), then the locked update.
    EXPECT_EQ(res.restore[0]["date"], "2025-03-03");
    EXPECT_EQ(res.restore[0]["reason"],
              "Your office changed this entry in Acme, so it can only be changed there.");
    EXPECT_EQ(res.restore[0]["deleted"], true);
    EXPECT_EQ(res.restore[1]["reason"], "Invoiced already.");
    EXPECT_EQ(res.restore[1]["deleted"], false);
    EXPECT_EQ(res.remove_again,
              (std::vector<Json>{Json{{"entry_id", "ra"}, {"date", "2025-03-03"}}}));
    // Each failure that is no connector error is one line of the failure log.
    const std::string log = read(sm::DATA_ROOT / connectors::http::ERROR_LOG);
    EXPECT_NE(log.find("send acme/entry  error  std::runtime_error:\n"), std::string::npos) << log;
}

TEST_F(SyncRun, StopsAndWaits) {
    ConnectionState state{.kind = "acme"};
    ScriptedConnector c;
    c.on_create = [](const base::PushEntry& e) -> std::string {
        if (e.entry_id == "e2") {
            throw ConnectorError("network", "Acme can't be reached.");
        }
        return "r-" + e.entry_id;
    };
    std::vector<Op> ops;
    for (int i = 0; i < 10; ++i) {
        ops.push_back(create("e" + std::to_string(i)));
    }
    SyncResult res = sync::run(c, state, ops);
    EXPECT_EQ(c.calls.size(), 3U);
    EXPECT_EQ(res.waiting, 8);
    EXPECT_EQ(res.error, "Acme can't be reached.");
    EXPECT_FALSE(res.auth_failed);
    EXPECT_EQ(keys(state.ledger), (std::vector<std::string>{"e0", "e1"}));

    ConnectionState other{.kind = "acme"};
    c.calls.clear();
    c.on_create = [](const base::PushEntry&) -> std::string {
        throw ConnectorError("auth", "Sign in again.");
    };
    res = sync::run(c, other, ops);
    EXPECT_EQ(c.calls.size(), 1U);
    EXPECT_TRUE(res.auth_failed);
    EXPECT_EQ(res.waiting, 10);
    EXPECT_EQ(other.last_summary, "Acme: reconnect needed");
}

// Where a create whose answer was lost can be looked up, the intents of a batch of creates are
// handed to intend, to be flushed, once before the first of them goes out: one flush per 25
// creates, and every create goes out with its intent among those flushed. A kind that cannot look
// flushes each intent alone. An update whose record is gone is made again on its own flush.
TEST_F(SyncRun, CreatesOfAKindThatLooksUpShareAFlushPerBatch) {
    for (const bool can_find : {true, false}) {
        SCOPED_TRACE(can_find ? "looked up" : "not looked up");
        ConnectionState state{.kind = "acme"};
        state.ledger["u1"] = sent_record("u1");
        ScriptedConnector c(false, true, can_find);
        std::set<std::string> flushed;
        std::vector<std::string> gone_first;  // creates sent before their intent was flushed
        c.on_create = [&](const base::PushEntry& e) {
            if (!flushed.contains(e.entry_id)) {
                gone_first.push_back(e.entry_id);
            }
            return "r-" + e.entry_id;
        };
        c.on_update = [](const std::string&, const base::PushEntry&) -> std::optional<std::string> {
            throw ConnectorError("not_found", "No such entry.");
        };
        int flushes = 0;  // calls that had new intents to write down
        const auto intend = [&] {
            bool fresh = false;
            for (const auto& item : state.intents.items()) {
                fresh = flushed.insert(item.key()).second || fresh;
            }
            flushes += fresh ? 1 : 0;
        };
        std::vector<Op> ops;
        for (int i = 0; i < 60; ++i) {
            ops.push_back(create("e" + std::to_string(i)));
            if (i == 30) {
                ops.push_back(update("u1"));
            }
        }
        const SyncResult res = sync::run(c, state, ops, {}, intend);
        EXPECT_EQ(res.sent, 60);
        EXPECT_EQ(res.updated, 1);
        EXPECT_TRUE(gone_first.empty()) << ::testing::PrintToString(gone_first);
        EXPECT_EQ(flushes, can_find ? 3 + 1 : 61);
        EXPECT_TRUE(state.intents.empty());
    }
}

// Each create of a batch asks intend first, with nothing new to write down, so that a pass whose
// connection was removed after the batch's flush stops before its next create.
TEST_F(SyncRun, EachCreateOfABatchGoesOnlyOnceIntendHasLetItGo) {
    ConnectionState state{.kind = "acme"};
    ScriptedConnector c(false, true, true);
    std::vector<std::string> made;
    c.on_create = [&](const base::PushEntry& e) {
        made.push_back(e.entry_id);
        return "r-" + e.entry_id;
    };
    bool gone = false;
    const auto checkpoint = [&] { gone = true; };  // the connection goes after the first create
    const auto intend = [&] {
        if (gone) {
            throw std::runtime_error("the connection was removed");
        }
    };
    std::vector<Op> ops;
    for (int i = 0; i < 5; ++i) {
        ops.push_back(create("e" + std::to_string(i)));
    }
    const SyncResult res = sync::run(c, state, ops, checkpoint, intend);
    EXPECT_EQ(made, std::vector<std::string>{"e0"});
    EXPECT_EQ(res.sent, 1);
    EXPECT_TRUE(state.intents.empty()) << state.intents.dump();
}

// The connection went while the run sent (its checkpoint or intend says so with ConnectionGone):
// nothing more goes out, updates and deletions included, whatever sends them; what is left
// waits; no create that never went out keeps an intent; and the run writes no sentence of its
// own, leaving the pass to say what became of the connection.
TEST_F(SyncRun, AConnectionGoneStopsTheRunAsItIs) {
    struct Case {
        const char* name;
        bool batch;
        bool can_find;
        bool gone_before;  // already at the first intend; else found by the first checkpoint
        std::vector<std::string> calls;
        int waiting;
    };
    const Case cases[] = {
        {"one at a time", false, false, false, {"create e0"}, 2},
        {"one at a time, written ahead", false, true, false, {"create e0"}, 2},
        {"one at a time, before the first create", false, false, true, {}, 3},
        {"written ahead, before the first create", false, true, true, {}, 3},
        {"grouped, before the group of creates", true, false, true, {}, 2},
        {"grouped, after the groups",
         true,
         false,
         false,
         {"create_entries 1", "update_entries 1"},
         1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ConnectionState state{.kind = "acme"};
        state.ledger["u1"] = sent_record("u1");
        state.ledger["d1"] = sent_record("d1");
        ScriptedConnector c(k.batch, true, k.can_find);
        bool gone = k.gone_before;
        const auto checkpoint = [&] {
            gone = true;
            throw sync::ConnectionGone();
        };
        const auto intend = [&] {
            if (gone) {
                throw sync::ConnectionGone();
            }
        };
        const SyncResult res =
            sync::run(c, state, {create("e0"), update("u1"), remove("d1")}, checkpoint, intend);
        EXPECT_EQ(c.calls, k.calls);
        EXPECT_EQ(res.waiting, k.waiting);
        EXPECT_EQ(res.error, "");
        EXPECT_FALSE(res.auth_failed);
        EXPECT_TRUE(state.intents.empty()) << state.intents.dump();
        EXPECT_TRUE(state.problems.empty()) << state.problems.dump();
        EXPECT_TRUE(state.ledger.contains("d1"));
    }
}

// A stop in the middle of a batch: the create whose answer was lost keeps its intent, and the
// creates of the batch that never went out lose theirs, as do those of a batch whose flush failed.
TEST_F(SyncRun, AStopInABatchKeepsOnlyTheIntentOfWhatWentOut) {
    ConnectionState state{.kind = "acme"};
    ScriptedConnector c(false, true, true);
    c.on_create = [](const base::PushEntry& e) -> std::string {
        if (e.entry_id == "e4") {
            throw ConnectorError("network", "Acme didn't answer.");
        }
        return "r-" + e.entry_id;
    };
    std::vector<Op> ops;
    for (int i = 0; i < 30; ++i) {
        ops.push_back(create("e" + std::to_string(i)));
    }
    int flushes = 0;  // calls that had new intents to write down
    std::size_t written = 0;
    SyncResult res = sync::run(c, state, ops, {}, [&] {
        flushes += state.intents.size() > written ? 1 : 0;
        written = state.intents.size();
    });
    EXPECT_EQ(c.calls.size(), 5U);
    EXPECT_EQ(res.waiting, 26);
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(keys(state.intents), std::vector<std::string>{"e4"});
    EXPECT_EQ(state.ledger.size(), 4U);

    ConnectionState other{.kind = "acme"};
    c.calls.clear();
    res = sync::run(c, other, ops, {}, [] { throw std::runtime_error("disk full"); });
    EXPECT_TRUE(c.calls.empty());
    EXPECT_EQ(res.waiting, 30);
    EXPECT_NE(res.error.find("disk full"), std::string::npos) << res.error;
    EXPECT_TRUE(other.intents.empty());
}

TEST_F(SyncRun, DeleteByHand) {
    ConnectionState state{.kind = "synergy"};
    state.ledger["d1"] = Json{{"remote_id", "8812"}, {"date", "2025-03-03"}};
    state.problems["d1"] = Json{{"date", "2025-03-03"}};
    ScriptedConnector c(false, false);
    int checkpoints = 0;
    Op late = remove("d2");
    late.date = Date(2025, 3, 10);
    SyncResult res = sync::run(c, state, {remove("d1"), late}, [&] { ++checkpoints; });
    EXPECT_TRUE(c.calls.empty());
    EXPECT_EQ(res.deleted, 2);
    EXPECT_EQ(checkpoints, 0);
    EXPECT_TRUE(state.ledger.empty());
    std::map<std::string, Json> by_key;
    for (const Json& n : notices::active_notices()) {
        by_key[n["key"]] = n;
    }
    EXPECT_EQ(by_key["connector:synergy:delete:d1"]["message"],
              "An entry for Mon Mar 3 was deleted in Quillbrook. Acme doesn't let apps delete "
              "time, so delete it in Acme yourself (its id there is 8812).");
    EXPECT_EQ(by_key["connector:synergy:delete:d1"]["level"], "info");
    EXPECT_EQ(by_key["connector:synergy:delete:d2"]["message"],
              "An entry for Mon Mar 10 was deleted in Quillbrook. Acme doesn't let apps delete "
              "time, so delete it in Acme yourself.");

    // A notice that cannot be posted keeps the ledger record for a later pass.
    state.ledger["d3"] = Json{{"remote_id", "9"}, {"date", "2025-03-03"}};
    write(notices::NOTICES_PATH(), "not json");
    res = sync::run(c, state, {remove("d3")});
    EXPECT_EQ(res.deleted, 0);
    EXPECT_TRUE(state.ledger.contains("d3"));
    EXPECT_TRUE(state.problems.contains("d3"));
}

TEST_F(SyncRun, Batches) {
    ConnectionState state{.kind = "acme"};
    state.ledger["u1"] = sent_record("u1");
    state.ledger["u2"] = sent_record("u2");
    ScriptedConnector c(true);
    // Deletions only: no grouped call.
    std::vector<Op> todo = {remove("d1"), remove("d2")};
    SyncResult res;
    std::set<std::string> live;
    EXPECT_EQ(sync::_run_batches(c, state, todo, res, live).size(), 2U);
    EXPECT_TRUE(c.calls.empty());

    // All taken: one call per group, the updates under their own ids.
    todo = {create("c1"), remove("d1"), update("u1"), create("c2"), create("c3"), update("u2")};
    c.on_update_all = [](const std::vector<std::pair<std::string, base::PushEntry>>& pairs) {
        return std::vector<std::optional<ConnectorError>>(pairs.size());
    };
    res = {};
    const std::vector<Op> left = sync::_run_batches(c, state, todo, res, live);
    EXPECT_EQ(c.calls, (std::vector<std::string>{"create_entries 3", "update_entries 2"}));
    ASSERT_EQ(left.size(), 1U);
    EXPECT_EQ(left[0].entry_id, "d1");
    EXPECT_EQ(res.sent, 3);
    EXPECT_EQ(res.updated, 2);
    EXPECT_EQ(state.ledger["c2"]["remote_id"], "r-c2");
    EXPECT_EQ(state.ledger["u1"]["remote_id"], "old-u1");

    // Two of three taken, one refused, then the update call rate-limited.
    c.calls.clear();
    c.on_create_all = [](const std::vector<base::PushEntry>& entries) {
        std::vector<base::Created> out{std::string("n1"), ConnectorError("refused", "Bad project."),
                                       std::string("n3")};
        out.resize(entries.size(), std::string("extra"));
        return out;
    };
    c.on_update_all = [](const std::vector<std::pair<std::string, base::PushEntry>>&)
        -> std::vector<std::optional<ConnectorError>> {
        throw ConnectorError("rate_limited", "Too many requests.");
    };
    ConnectionState fresh{.kind = "acme"};
    res = {};
    live.clear();
    EXPECT_TRUE(sync::_run_batches(c, fresh, todo, res, live).empty());
    EXPECT_EQ(res.sent, 2);
    EXPECT_EQ(res.waiting, 3);
    EXPECT_EQ(res.error, "Too many requests.");
    EXPECT_EQ(fresh.problems["c2"]["reason"], "Acme refused it: Bad project.");

    // A whole call refused: every entry of the group refused, the rest still sent.
    c.on_create_all = [](const std::vector<base::PushEntry>&) -> std::vector<base::Created> {
        throw ConnectorError("locked", "Closed period.");
    };
    c.on_update_all = [](const std::vector<std::pair<std::string, base::PushEntry>>& pairs) {
        std::vector<std::optional<ConnectorError>> out(pairs.size());
        out[0] = ConnectorError("locked", "Invoiced.");
        return out;
    };
    fresh = ConnectionState{.kind = "acme"};
    fresh.ledger["u1"] = sent_record("u1");
    res = {};
    EXPECT_EQ(sync::_run_batches(c, fresh, todo, res, live).size(), 1U);
    EXPECT_EQ(res.error, "Closed period.");
    EXPECT_FALSE(res.auth_failed);
    EXPECT_EQ(fresh.problems["c1"]["reason"], "Acme refused it: Closed period.");
    ASSERT_EQ(res.restore.size(), 1U);
    EXPECT_EQ(res.restore[0]["entry_id"], "u1");
    EXPECT_EQ(res.updated, 1);
    EXPECT_TRUE(res.restore.size() == 1 && fresh.problems.size() == 3U);
}

// A grouped answer shorter than the group: the service may hold the unanswered entries, so
// they are neither recorded nor refused, and nothing more is sent in this pass.
TEST_F(SyncRun, ShortGroupedAnswerStops) {
    ScriptedConnector c(true);
    c.on_create_all = [](const std::vector<base::PushEntry>&) {
        return std::vector<base::Created>{std::string("n1"), std::string("n2")};
    };
    ConnectionState state{.kind = "acme"};
    state.ledger["u1"] = sent_record("u1");
    SyncResult res =
        sync::run(c, state, {create("c1"), create("c2"), create("c3"), update("u1"), remove("d1")});
    EXPECT_EQ(c.calls, std::vector<std::string>{"create_entries 3"});
    EXPECT_EQ(res.sent, 2);
    EXPECT_EQ(res.waiting, 2);  // the unanswered create and the update
    EXPECT_EQ(res.error,
              "Acme answered for 2 of 3 entries sent together, so Quillbrook stopped "
              "sending for now. It will try again.");
    EXPECT_FALSE(state.ledger.contains("c3"));
    EXPECT_FALSE(state.problems.contains("c3"));
    EXPECT_EQ(state.ledger["u1"]["remote_id"], "old-u1");
    // The service may hold c3: its intent stays, so it is looked for before it goes again.
    EXPECT_TRUE(state.intents.contains("c3"));
    EXPECT_FALSE(state.intents.contains("c1"));
    EXPECT_FALSE(state.intents.contains("c2"));
}

TEST_F(SyncRun, SignInAndOfficeNotices) {
    auto find = [](const std::string& key) -> std::optional<Json> {
        for (const Json& n : notices::active_notices()) {
            if (n["key"] == key) {
                return n;
            }
        }
        return std::nullopt;
    };
    sync::_sign_in_notice("acme", "Acme", SyncResult{.auth_failed = true, .error = "x"});
    std::optional<Json> n = find("connector:acme:sign-in");
    ASSERT_TRUE(n);
    EXPECT_EQ((*n)["message"],
              "Your Acme sign-in stopped working, so your time isn't being sent "
              "to Acme. Reconnect to start sending it again.");
    EXPECT_EQ((*n)["level"], "warning");
    EXPECT_EQ((*n)["action"], (Json{{"label", "Reconnect"}, {"target", "settings:connections"}}));
    sync::_sign_in_notice("acme", "Acme", SyncResult{.error = "unreachable"});
    EXPECT_TRUE(find("connector:acme:sign-in"));
    sync::_sign_in_notice("acme", "Acme", SyncResult{});
    EXPECT_FALSE(find("connector:acme:sign-in"));

    sync::_office_notice("acme", "Synergy", {"A", "B"});
    n = find("connector:acme:office:" + store::now_iso());
    ASSERT_TRUE(n);
    EXPECT_EQ((*n)["message"],
              "Your office changed your time in Synergy, and Quillbrook now "
              "shows it their way: A; B. Those entries can only be changed in "
              "Synergy.");
    EXPECT_EQ((*n)["source"], "Synergy");
    EXPECT_EQ((*n)["level"], "info");
    clock_->advance(1);
    sync::_office_notice("acme", "S", {"1", "2", "3", "4", "5", "6", "7", "8"});
    n = find("connector:acme:office:" + store::now_iso());
    ASSERT_TRUE(n);
    EXPECT_NE((*n)["message"].get<std::string>().find("way: 1; 2; 3; 4; 5; 6; and 2 more. Those"),
              std::string::npos);

    // Neither fails when the notices cannot be written.
    write(notices::NOTICES_PATH(), "not json");
    sync::_sign_in_notice("acme", "Acme", SyncResult{.auth_failed = true});
    sync::_office_notice("acme", "Acme", {"A"});
    EXPECT_EQ(read(notices::NOTICES_PATH()), "not json");
}

}  // namespace
}  // namespace connectors_test
