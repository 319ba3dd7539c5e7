// The change hash as golden values that ledgers of earlier passes hold, the push record, the
// strict read of a window's days, and the plan of a fortnight against a ledger.
#include <gtest/gtest.h>

#include "connectors/sync/plan.hpp"
#include "qb_test/support.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"
#include "sync/internal.hpp"
#include "sync_fixture.hpp"

namespace connectors_test {
namespace {

namespace sync = connectors::sync;
namespace tb = quillbrook_core::time_blocks;
using sync::Op;

// Each row: a case of tests/tools/gen_sync_hash_golden.py and the digest Python gives for it.
TEST(SyncChangeHash, GoldenValues) {
    struct Case {
        const char* name;
        TimeEntry entry;
        const char* project_id;
        const char* task_id;
        const char* hash;
    };
    const std::vector<Case> cases = {
        {"the worked example",
         entry({"a", "2025-03-05T09:00:00", "2025-03-05T10:30:00", "P-100", "Design", std::nullopt,
                "  Caf\u00e9\nvisit ", "Drafting"}),
         "123", "", "a55e99a765fa061b"},
        {"a tie rounds to even",
         entry({"a", "2025-03-05T09:00:00", "2025-03-05T09:01:52.500000", "P-100", std::nullopt,
                std::nullopt, ""}),
         "123", "7", "cf828d59fa6ea5bb"},
        {"a third of an hour",
         entry({"a", "2025-03-05T09:00:00", "2025-03-05T09:20:00", "P-100", std::nullopt,
                std::nullopt, "x"}),
         "123", "7", "e1702aadba978300"},
        {"whole hours keep a point",
         entry({"a", "2025-03-05T09:00:00", "2025-03-05T11:00:00", "P-100", std::nullopt,
                std::nullopt, "x"}),
         "123", "7", "e750f0ad2deb3979"},
        {"no time at all",
         entry({"a", "2025-03-05T09:00:00", "2025-03-05T09:00:00", "P-100", std::nullopt,
                std::nullopt, ""}),
         "123", "", "f42586e9bc088214"},
        {"end before start",
         entry({"a", "2025-03-05T09:30:00", "2025-03-05T09:00:00", "P-100", std::nullopt,
                std::nullopt, ""}),
         "1", "", "6517caf532e8aa34"},
        {"five places round up",
         entry({"a", "2025-03-05T09:00:00", "2025-03-05T10:14:04.416000", "P-100", std::nullopt,
                std::nullopt, ""}),
         "1", "", "56c0b98820e088f5"},
        {"overhead time unlinked",
         entry({"a", "2025-03-06T13:00:00", "2025-03-06T13:45:00", "", std::nullopt, "Admin",
                "Timesheets"}),
         "", "", "27d0b4254319be97"},
        {"escapes in the note",
         entry({"a", "2025-03-06T08:00:00", "2025-03-06T08:15:00", "24.017", "SD", std::nullopt,
                "say \"hi\" \\ \x01\x7f \U0001F600\u00a0end\u200b"}),
         "55", "66", "5c459897590d8d96"},
        {"across midnight",
         entry({"a", "2025-03-06T23:30:00", "2025-03-07T00:45:00", "P-100", "CA", std::nullopt,
                "late", "Site visit"}),
         "123", "9", "ff3d6656fe4655b8"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sync::entry_hash(c.entry, c.project_id, c.task_id), c.hash) << c.name;
    }
}

TEST(SyncChangeHash, WhatCountsAsAChange) {
    const TimeEntry base = entry({"a", "2025-03-05T09:00:00", "2025-03-05T10:30:00", "P-100",
                                  "Design", std::nullopt, "Site visit"});
    const std::string h = sync::entry_hash(base, "123", "7");
    ASSERT_EQ(h.size(), 16U);

    // White space in the note is no change; its id, the ids sent and a second are.
    for (const char* note : {"Site  visit", " Site visit\n", "Site\tvisit", "Site\u00a0visit",
                             "Site\u3000visit\r\n"}) {
        TimeEntry e = base;
        e.note = note;
        EXPECT_EQ(sync::entry_hash(e, "123", "7"), h) << note;
    }
    TimeEntry e = base;
    e.note = "Site\u200bvisit";  // a zero-width space is no white space
    EXPECT_NE(sync::entry_hash(e, "123", "7"), h);
    e = base;
    e.entry_id = "another";
    EXPECT_EQ(sync::entry_hash(e, "123", "7"), h);
    EXPECT_NE(sync::entry_hash(base, "123", "8"), h);
    EXPECT_NE(sync::entry_hash(base, "124", "7"), h);
    e = base;
    e.end = at("2025-03-05T10:30:01");
    EXPECT_NE(sync::entry_hash(e, "123", "7"), h);
    e = base;
    e.start = at("2025-03-05T09:00:00.000001");
    EXPECT_NE(sync::entry_hash(e, "123", "7"), h);
    // An activity adds an element; taking it away, or leaving it empty, gives the old hash.
    e = base;
    e.extra["activity"] = "Drafting";
    EXPECT_NE(sync::entry_hash(e, "123", "7"), h);
    e.extra["activity"] = "";
    EXPECT_EQ(sync::entry_hash(e, "123", "7"), h);
    // A phase of "" is not a missing phase.
    e = base;
    e.phase = std::nullopt;
    TimeEntry blank = base;
    blank.phase = "";
    EXPECT_NE(sync::entry_hash(e, "123", "7"), sync::entry_hash(blank, "123", "7"));
}

TEST(SyncPush, Records) {
    ConnectionState state{.kind = "acme"};
    state.remote_activities = {{"A1", "Drafting"}};
    const TimeEntry project_time = entry({"e1", "2025-03-06T23:30:00", "2025-03-07T00:50:00",
                                          "P-100", "CA", "Stray", "  late \n night ", "drafting"});
    const connectors::base::PushEntry p = sync::_push(project_time, "R1", "T1", &state);
    EXPECT_EQ(p.date, Date(2025, 3, 6));
    EXPECT_EQ(p.start, project_time.start);
    EXPECT_EQ(p.end, project_time.end);
    EXPECT_DOUBLE_EQ(p.hours, 80.0 / 60.0);  // exact, not rounded
    EXPECT_EQ(p.notes, "late night");
    EXPECT_EQ(p.project_id, "R1");
    EXPECT_EQ(p.task_id, "T1");
    EXPECT_EQ(p.entry_id, "e1");
    EXPECT_EQ(p.project_number, "P-100");
    EXPECT_EQ(p.project_name, "Project P-100");
    EXPECT_EQ(p.client, "Client of P-100");
    EXPECT_EQ(p.phase, "CA");
    EXPECT_EQ(p.category, "");  // project time carries no category, whatever is stored
    EXPECT_EQ(p.activity, "drafting");
    EXPECT_EQ(p.activity_id, "A1");
    // Without a state there is no activity id.
    EXPECT_EQ(sync::_push(project_time, "R1", "T1").activity_id, "");

    TimeEntry overhead = entry({"e2", "2025-03-06T13:00:00", "2025-03-06T13:45:00", "",
                                "Stray phase", "Admin", "Timesheets"});
    const connectors::base::PushEntry q = sync::_push(overhead, "", "");
    EXPECT_EQ(q.project_number, "");
    EXPECT_EQ(q.project_name, "");
    EXPECT_EQ(q.client, "");
    EXPECT_EQ(q.phase, "");  // no phase without a project
    EXPECT_EQ(q.category, "Admin");
    EXPECT_DOUBLE_EQ(q.hours, 0.75);
}

// "action id date remote project task code" of each operation, and whether it has an entry.
std::vector<std::string> shown(const std::vector<Op>& ops) {
    std::vector<std::string> out;
    for (const Op& op : ops) {
        out.push_back(op.action + " " + op.entry_id + " " + op.date.isoformat() + " [" +
                      op.remote_id + "|" + op.project_id + "|" + op.task_id + "] " + op.code() +
                      (op.entry ? " +entry" : ""));
    }
    return out;
}

class SyncPlan : public StateTest {
  protected:
    static Json record(const TimeEntry& e, const std::string& remote_id, const std::string& pid,
                       const std::string& tid) {
        return Json{{"remote_id", remote_id},
                    {"hash", sync::entry_hash(e, pid, tid)},
                    {"date", e.start.date().isoformat()},
                    {"project_id", pid},
                    {"task_id", tid},
                    {"activity_id", ""},
                    {"synced_at", "2025-03-01T12:00:00"},
                    {"sent", e.to_dict()}};
    }
};

// Two weeks of a user's time against the ledger the earlier passes left.
TEST_F(SyncPlan, FortnightAgainstLedger) {
    ConnectionState state{.kind = "acme"};
    state.remote_projects = {remote("R1", "Smith", "", "", true, {{"T1", "Design"}}),
                             remote("R2", "Jones", "", "", true, {{"T2", "A"}, {"T3", "B"}}),
                             remote("R3", "Brown", "", "", true, {{"T4", "Old"}, {"T5", "New"}}),
                             remote("R5", "Internal", "", "", true, {{"T50", "Admin"}})};
    state.projects = Json::parse(R"({"P1": {"project_id": "R1"}, "P2": {"project_id": "R2"},
                                     "P3": {"project_id": "R3", "default_task_id": "T5"},
                                     "PX": {"project_id": "R1"}})");
    state.overhead = Json::parse(R"({"Admin": {"project_id": "R5", "task_id": "T50"}})");

    auto day = [](int d) {
        return "2025-03-" + std::string(d < 10 ? "0" : "") + std::to_string(d);
    };
    auto e = [&](const std::string& id, int d, const std::string& number,
                 const std::string& note = "work") {
        EntrySpec s{id, day(d) + "T09:00:00", day(d) + "T11:00:00", number};
        s.note = note;
        return entry(s);
    };
    TimeEntry unchanged = e("unchanged", 3, "P1");
    TimeEntry edited = e("edited", 4, "P1", "after");
    TimeEntry relinked = e("relinked", 4, "P3");
    TimeEntry made_private = e("made-private", 5, "P1");
    TimeEntry unlinked = e("unlinked", 5, "P9");
    TimeEntry locked_same = e("locked-same", 6, "P1");
    TimeEntry locked_edited = e("locked-edited", 7, "P1", "changed here");
    TimeEntry removed = e("removed", 10, "P1");
    TimeEntry old = e("old", 1, "P1", "changed before the window");
    // Sent while its category was linked; the link is gone since.
    const TimeEntry training =
        entry({"training", day(11) + "T17:00", day(11) + "T17:48", "", std::nullopt, "Training"});

    store::Ledger& ledger = state.ledger;
    ledger["old"] = record(e("old", 1, "P1"), "r-old", "R1", "T1");
    ledger["unchanged"] = record(unchanged, "r-unchanged", "R1", "T1");
    ledger["edited"] = record(e("edited", 4, "P1", "before"), "r-edited", "R1", "T1");
    ledger["relinked"] = record(relinked, "r-relinked", "R3", "T4");  // sent under the old task
    ledger["made-private"] = record(e("made-private", 5, "P1"), "r-private", "R1", "T1");
    ledger["unlinked"] = record(e("unlinked", 5, "PX"), "r-unlinked", "R1", "T1");
    ledger["gone"] = record(e("gone", 6, "P1"), "r-gone", "R1", "T1");
    ledger["locked-same"] = record(locked_same, "r-ls", "R1", "T1");
    ledger["locked-same"]["locked"] = "invoiced";
    ledger["locked-edited"] = record(e("locked-edited", 7, "P1"), "r-le", "R1", "T1");
    ledger["locked-edited"]["locked"] = "changed";
    ledger["locked-gone"] = record(e("locked-gone", 7, "P1"), "r-lg", "R1", "T1");
    ledger["locked-gone"]["locked"] = "invoiced";
    ledger["locked-no-copy"] =
        Json{{"remote_id", "r-lnc"}, {"hash", "0"}, {"date", day(7)}, {"locked", "invoiced"}};
    ledger["removed"] = Json{{"remote_id", "r-rm"}, {"date", day(10)}, {"removed", true}};
    ledger["removed-gone"] = Json{{"remote_id", "r-rg"}, {"date", day(10)}, {"removed", true}};
    ledger["unreadable-day"] = record(e("unreadable-day", 12, "P1"), "r-ud", "R1", "T1");
    ledger["emptied-day"] = record(e("emptied-day", 13, "P1"), "r-ed", "R1", "T1");
    ledger["bad-date"] = Json{{"remote_id", "r-bd"}, {"date", "2025-13-40"}};
    ledger["no-date"] = Json{{"remote_id", "r-nd"}};
    ledger["training"] = record(training, "r-training", "R5", "T50");

    sync::EntriesByDate days;
    days[Date(2025, 3, 1)] = {old};  // before the window: not looked at
    days[Date(2025, 3, 3)] = {unchanged, e("new", 3, "P1")};
    days[Date(2025, 3, 4)] = {edited, relinked};
    days[Date(2025, 3, 5)] = {made_private, unlinked};
    days[Date(2025, 3, 5)][0].project->private_ = true;
    days[Date(2025, 3, 6)] = {locked_same};
    days[Date(2025, 3, 7)] = {locked_edited};
    days[Date(2025, 3, 8)] = {};
    days[Date(2025, 3, 9)] = {};
    days[Date(2025, 3, 10)] = {removed};
    days[Date(2025, 3, 11)] = {
        e("no-task", 11, "P2"),
        entry({"admin", day(11) + "T14:00", day(11) + "T15:00", "", std::nullopt, "Admin"}),
        entry({"never-sent-private", day(11) + "T16:00", day(11) + "T17:00", "P1", std::nullopt,
               std::nullopt, "x", "", true}),
        training};
    // 12 March could not be read, so it is not handed in.
    days[Date(2025, 3, 13)] = {};
    days[Date(2025, 3, 14)] = {};

    const ConnectionState before = state;
    const std::vector<Op> ops = sync::plan(state, days, Date(2025, 3, 3));
    EXPECT_EQ(state, before);  // the plan only reads
    const std::vector<std::string> expected = {
        "create new 2025-03-03 [|R1|T1]  +entry",
        "update edited 2025-03-04 [r-edited|R1|T1]  +entry",
        "update relinked 2025-03-04 [r-relinked|R3|T5]  +entry",
        "delete made-private 2025-03-05 [r-private||] ",
        "problem unlinked 2025-03-05 [||] unlinked_project +entry",
        "restore locked-edited 2025-03-07 [||]  +entry",
        "remove_again removed 2025-03-10 [||]  +entry",
        "problem no-task 2025-03-11 [||] no_task +entry",
        "create admin 2025-03-11 [|R5|T50]  +entry",
        "problem training 2025-03-11 [||] unlinked_category +entry",
        "delete gone 2025-03-06 [r-gone||] ",
        "restore locked-gone 2025-03-07 [||] ",
        "delete locked-no-copy 2025-03-07 [r-lnc||] ",
        "delete emptied-day 2025-03-13 [r-ed||] ",
    };
    EXPECT_EQ(shown(ops), expected);
    EXPECT_EQ(ops[4].reason.text, "Project P9 isn't linked to an Acme project.");
    EXPECT_EQ(ops[7].reason.text, "Choose an Acme task for entries with no phase on project P2.");
    // The service keeps the copy it holds of time whose category lost its link.
    EXPECT_EQ(ops[9].reason.text, "Training isn't linked to an Acme task.");
}

TEST_F(SyncPlan, NotesActivitiesAndPassThrough) {
    ConnectionState state{.kind = "acme"};
    state.remote_projects = {remote("R1", "Smith", "", "", true, {{"T1", "Design"}})};
    state.projects["P1"] = Json{{"project_id", "R1"}};
    const TimeEntry unlinked = entry(
        {"u", "2025-03-03T09:00", "2025-03-03T10:00", "P2", std::nullopt, std::nullopt, " \n "});
    const TimeEntry bare = entry(
        {"b", "2025-03-03T10:00", "2025-03-03T11:00", "P1", std::nullopt, std::nullopt, "\t"});
    const TimeEntry noted = entry({"n", "2025-03-03T11:00", "2025-03-03T12:00", "P1"});
    sync::EntriesByDate days{{Date(2025, 3, 3), {unlinked, bare, noted}}};
    const sync::PlanOptions strict{.require_notes = true, .require_activity = true};

    // The missing link is named first; once linked, the missing note; then the activity.
    std::vector<Op> ops = sync::plan(state, days, Date(2025, 3, 3), strict);
    ASSERT_EQ(ops.size(), 3U);
    EXPECT_EQ(ops[0].code(), "unlinked_project");
    EXPECT_EQ(ops[1].code(), "no_note");
    EXPECT_EQ(ops[1].reason.text,
              "Add a note to this entry. Notes are required (Settings, Time and display).");
    EXPECT_EQ(ops[2].code(), "no_activity");
    EXPECT_EQ(ops[2].reason.text,
              "Choose an activity for this entry. Activities are required "
              "(Settings, Time and display).");
    state.projects["P2"] = Json{{"project_id", "R1"}};
    ops = sync::plan(state, days, Date(2025, 3, 3), strict);
    EXPECT_EQ(ops[0].code(), "no_note");

    // Pass-through: every entry goes without ids, hashed with empty ones.
    ops = sync::plan(ConnectionState{.kind = "webhook"}, days, Date(2025, 3, 3),
                     {.pass_through = true});
    ASSERT_EQ(ops.size(), 3U);
    for (const Op& op : ops) {
        EXPECT_EQ(op.action, "create");
        EXPECT_EQ(op.project_id + op.task_id, "");
    }
    ConnectionState sent{.kind = "webhook"};
    sent.ledger["n"] = Json{
        {"remote_id", "w1"}, {"hash", sync::entry_hash(noted, "", "")}, {"date", "2025-03-03"}};
    ops = sync::plan(sent, days, Date(2025, 3, 3), {.pass_through = true});
    EXPECT_EQ(ops.size(), 2U);
}

// An entry filed under a day is planned under that day, whatever its own start says.
TEST_F(SyncPlan, DayKeyDecides) {
    ConnectionState state{.kind = "acme"};
    state.projects["P1"] = Json{{"project_id", "R1"}, {"default_task_id", "T1"}};
    const TimeEntry stray = entry({"s", "2025-02-20T09:00", "2025-02-20T10:00", "P1"});
    const std::vector<Op> ops = sync::plan(state, {{Date(2025, 3, 3), {stray}}}, Date(2025, 3, 3));
    EXPECT_EQ(shown(ops), std::vector<std::string>{"create s 2025-03-03 [|R1|T1]  +entry"});
    EXPECT_TRUE(sync::plan(state, {{Date(2025, 3, 2), {stray}}}, Date(2025, 3, 3)).empty());
}

// A day whose file cannot be read is left out of the days, with the reader's sentence, so the
// entries sent from it are not deleted at the service; a missing file is a day without entries.
TEST_F(SyncPlan, UnreadableDayDeletesNothing) {
    const TimeEntry kept = entry({"kept", "2025-03-03T09:00", "2025-03-03T10:00", "P1"});
    tb::save_entries_for_date(Date(2025, 3, 3), {kept}, {});
    const TimeEntry hidden = entry({"hidden", "2025-03-04T09:00", "2025-03-04T10:00", "P1"});
    tb::save_entries_for_date(Date(2025, 3, 4), {hidden}, {});
    const fs::path broken = tb::LOG_DIR / "entries_2025-03-04.json";
    const std::string good_bytes = read(broken);
    write(broken, "[{\"entry_id\": \"hidden\", ");  // cut off mid-write by another program

    const sync::DayRead read = sync::read_days(Date(2025, 3, 3), Date(2025, 3, 5), {});
    ASSERT_EQ(read.days.size(), 2U);
    EXPECT_EQ(read.days.at(Date(2025, 3, 3)).size(), 1U);
    EXPECT_TRUE(read.days.at(Date(2025, 3, 5)).empty());
    ASSERT_EQ(read.unreadable.size(), 1U);
    EXPECT_TRUE(read.unreadable.at(Date(2025, 3, 4)).starts_with("entries_2025-03-04.json"))
        << read.unreadable.at(Date(2025, 3, 4));

    ConnectionState state{.kind = "acme"};
    state.projects["P1"] = Json{{"project_id", "R1"}, {"default_task_id", "T1"}};
    state.ledger["kept"] = Json{
        {"remote_id", "r1"}, {"hash", sync::entry_hash(kept, "R1", "T1")}, {"date", "2025-03-03"}};
    state.ledger["hidden"] = Json{{"remote_id", "r2"}, {"hash", "x"}, {"date", "2025-03-04"}};
    state.ledger["moved"] = Json{{"remote_id", "r3"}, {"hash", "x"}, {"date", "2025-03-05"}};
    EXPECT_EQ(shown(sync::plan(state, read.days, Date(2025, 3, 3))),
              std::vector<std::string>{"delete moved 2025-03-05 [r3||] "});

    // Read again once the file is whole: the day's entry is there and nothing is deleted.
    write(broken, good_bytes);
    const sync::DayRead again = sync::read_days(Date(2025, 3, 3), Date(2025, 3, 5), {});
    EXPECT_TRUE(again.unreadable.empty());
    EXPECT_EQ(shown(sync::plan(state, again.days, Date(2025, 3, 3))),
              (std::vector<std::string>{"update hidden 2025-03-04 [r2|R1|T1]  +entry",
                                        "delete moved 2025-03-05 [r3||] "}));
    EXPECT_TRUE(sync::read_days(Date(2025, 3, 5), Date(2025, 3, 3), {}).days.empty());
}

}  // namespace
}  // namespace connectors_test
