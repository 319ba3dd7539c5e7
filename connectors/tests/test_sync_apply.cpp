// The office's changes at the service reaching the day files and the ledger: moves, edits,
// invoices, removals, and a half-done move or a user's own edit that is never written over.
#include <gtest/gtest.h>

#include "connectors/sync/apply.hpp"
#include "connectors/sync/restore.hpp"
#include "sync_fixture.hpp"

namespace connectors_test {
namespace {

namespace sync = connectors::sync;
namespace tb = quillbrook_core::time_blocks;
using connectors::base::RemoteEntry;

const Date MON(2025, 3, 3), WED(2025, 3, 5);

class SyncApply : public StateTest {
  protected:
    void SetUp() override {
        StateTest::SetUp();
        projects = {pd::Project{.number = "P1", .name = "Smith"},
                    pd::Project{.number = "P2", .name = "Jones"}};
        state.remote_projects = {remote("R1", "Smith", "", "", true, {{"T1", "Design"}}),
                                 remote("R2", "Jones", "", "", true, {{"T2", "Site"}})};
        state.projects = Json::parse(R"({"P1": {"project_id": "R1"}, "P2": {"project_id": "R2"}})");
        state.remote_activities = {{"A1", "Drafting"}};
    }
    // A saved entry of the day with its ledger record.
    TimeEntry saved(const std::string& id, const Date& day, const std::string& from,
                    const std::string& to, const std::string& number = "P1") {
        const std::string d = day.isoformat();
        TimeEntry e = entry({id, d + "T" + from, d + "T" + to, number, "Design"});
        std::vector<TimeEntry> all = tb::load_entries_for_date(day, projects);
        all.push_back(e);
        std::set<std::string> ids;
        for (const TimeEntry& x : all) {
            ids.insert(x.entry_id);
        }
        tb::save_entries_for_date(day, all, ids);
        state.ledger[id] = Json{{"remote_id", "r-" + id},
                                {"hash", "h"},
                                {"date", d},
                                {"project_id", "R1"},
                                {"task_id", "T1"},
                                {"activity_id", ""},
                                {"synced_at", "2025-03-03T12:00:00"},
                                {"sent", e.to_dict()}};
        return e;
    }
    std::vector<std::string> apply(const std::vector<sync::Change>& changes,
                                   const sync::SaveEntries& save = nullptr) {
        return sync::apply_their_side(
            changes, state, projects, "Acme",
            [](const Date& d, const std::vector<pd::Project>& p) {
                return tb::load_entries_for_date(d, p);
            },
            save, &unapplied);
    }
    static std::vector<std::string> ids_on(const Date& day) {
        std::vector<std::string> ids;
        for (const TimeEntry& e : tb::load_entries_for_date(day)) {
            ids.push_back(e.entry_id);
        }
        return ids;
    }

    std::vector<pd::Project> projects;
    ConnectionState state{.kind = "acme"};
    std::vector<std::string> unapplied;
};

TEST_F(SyncApply, MovedToAnotherDay) {
    saved("early", WED, "08:00:00", "09:00:00");
    saved("m", MON, "09:30:00", "10:30:00");
    saved("late", WED, "12:00:00", "13:00:00");
    const RemoteEntry held{.date = WED,
                           .minutes = 90,
                           .notes = "moved",
                           .project_id = "R2",
                           .task_id = "T2",
                           .activity_id = "A1"};
    EXPECT_EQ(apply({{sync::CHANGED, "m", held}}),
              std::vector<std::string>{"P1 Smith, Mon Mar 3: changed in Acme"});
    EXPECT_TRUE(unapplied.empty());
    EXPECT_TRUE(ids_on(MON).empty());
    EXPECT_EQ(ids_on(WED), (std::vector<std::string>{"early", "m", "late"}));
    const TimeEntry now = tb::load_entries_for_date(WED, projects)[1];
    EXPECT_EQ(now.start, at("2025-03-05T09:30:00"));
    EXPECT_EQ(now.end, at("2025-03-05T11:00:00"));
    EXPECT_EQ(now.project->number, "P2");
    EXPECT_EQ(now.phase, "Site");
    EXPECT_EQ(now.note, "moved");
    EXPECT_EQ(now.extra["activity"], "Drafting");
    EXPECT_EQ(now.extra["locked_by"], "Acme");
    EXPECT_EQ(now.extra["locked_why"], "changed");
    const Json& record = state.ledger["m"];
    EXPECT_EQ(record["date"], "2025-03-05");
    EXPECT_EQ(record["locked"], "changed");
    EXPECT_EQ(record["project_id"], "R2");
    EXPECT_EQ(record["task_id"], "T2");
    EXPECT_EQ(record["activity_id"], "A1");
    EXPECT_EQ(record["remote_id"], "r-m");
    EXPECT_EQ(record["hash"], sync::entry_hash(now, "R2", "T2"));
}

TEST_F(SyncApply, InvoicedChangedRemoved) {
    const TimeEntry inv = saved("inv", MON, "09:00:00", "10:00:00");
    saved("billed", MON, "10:00:00", "11:00:00");
    const TimeEntry gone_here = saved("gone-here", MON, "11:00:00", "12:00:00");
    state.ledger["nowhere"] = Json{{"remote_id", "r-x"}, {"date", "2025-03-03"}, {"hash", "h"}};
    state.problems["inv"] = Json{{"date", "2025-03-03"}};
    // The user deleted one locally since it was sent.
    tb::save_entries_for_date(MON, {inv, tb::load_entries_for_date(MON, projects)[1]},
                              {"inv", "billed", "gone-here"});
    const RemoteEntry billed{.date = MON,
                             .minutes = 45,
                             .notes = "trimmed",
                             .project_id = "R9",
                             .task_id = "",
                             .billed = true};
    const std::vector<std::string> lines = apply(
        {{sync::INVOICED, "inv"},
         {sync::CHANGED, "billed", billed},
         {sync::CHANGED, "gone-here",
          RemoteEntry{
              .date = MON, .minutes = 30, .notes = "kept", .project_id = "R1", .task_id = "T1"}},
         {sync::REMOVED, "nowhere"},
         {sync::CHANGED, "no-record"}});
    EXPECT_EQ(lines, (std::vector<std::string>{"P1 Smith, Mon Mar 3: changed in Acme",
                                               "P1 Smith, Mon Mar 3: changed in Acme",
                                               "An entry, Mon Mar 3: removed in Acme"}));
    const std::vector<TimeEntry> day = tb::load_entries_for_date(MON, projects);
    ASSERT_EQ(day.size(), 3U);
    // Invoiced: the same entry, locked.
    EXPECT_EQ(day[0].start, inv.start);
    EXPECT_EQ(day[0].note, inv.note);
    EXPECT_EQ(day[0].extra["locked_why"], "invoiced");
    EXPECT_EQ(state.ledger["inv"]["locked"], "invoiced");
    EXPECT_FALSE(state.problems.contains("inv"));
    // Changed and billed: locked as invoiced; a project the links do not know keeps the entry's.
    EXPECT_EQ(day[1].extra["locked_why"], "invoiced");
    EXPECT_EQ(day[1].project->number, "P1");
    EXPECT_EQ(state.ledger["billed"]["project_id"], "R9");
    EXPECT_EQ(state.ledger["billed"]["task_id"], "");
    // Deleted here, changed there: back in its day from the ledger's copy.
    EXPECT_EQ(day[2].entry_id, "gone-here");
    EXPECT_EQ(day[2].note, "kept");
    EXPECT_EQ(gone_here.start, day[2].start);
    EXPECT_EQ(state.ledger["nowhere"],
              (Json{{"remote_id", "r-x"}, {"date", "2025-03-03"}, {"removed", true}}));
    EXPECT_TRUE(apply({}).empty());
}

// The second of a move's two writes fails: the entry is on both days, never on neither, and
// its ledger record stays, so the next pass applies the change again.
TEST_F(SyncApply, HalfDoneMoveLeavesTheEntryOnBothDays) {
    saved("m", MON, "09:30:00", "10:30:00");
    const Json before = state.ledger["m"];
    const RemoteEntry held{
        .date = WED, .minutes = 60, .notes = "x", .project_id = "R1", .task_id = "T1"};
    int writes = 0;
    const sync::SaveEntries second_fails = [&writes](const Date& d, const std::vector<TimeEntry>& e,
                                                     const std::set<std::string>& ids) {
        if (++writes == 2) {
            throw foundation::files::FileError("The disk is full.", 28, "entries");
        }
        tb::save_entries_for_date(d, e, ids);
    };
    EXPECT_TRUE(apply({{sync::CHANGED, "m", held}}, second_fails).empty());
    EXPECT_EQ(ids_on(MON), std::vector<std::string>{"m"});
    EXPECT_EQ(ids_on(WED), std::vector<std::string>{"m"});
    EXPECT_EQ(state.ledger["m"], before);
    ASSERT_EQ(unapplied.size(), 1U);
    EXPECT_NE(unapplied[0].find("moved by Acme to Wed Mar 5"), std::string::npos) << unapplied[0];

    // The next pass: the same change applied again mends it, without doubling the entry.
    unapplied.clear();
    EXPECT_EQ(apply({{sync::CHANGED, "m", held}}).size(), 1U);
    EXPECT_TRUE(ids_on(MON).empty());
    EXPECT_EQ(ids_on(WED), std::vector<std::string>{"m"});
    EXPECT_EQ(state.ledger["m"]["date"], "2025-03-05");
}

// The user edits the entry between the read and the write: the edit stays, the change waits.
TEST_F(SyncApply, UsersOwnEditIsNotWrittenOver) {
    saved("e", MON, "09:00:00", "10:00:00");
    const Json before = state.ledger["e"];
    bool edited = false;
    const std::vector<std::string> lines = sync::apply_their_side(
        {{sync::CHANGED, "e",
          RemoteEntry{
              .date = MON, .minutes = 30, .notes = "office", .project_id = "R1", .task_id = "T1"}}},
        state, projects, "Acme",
        [&](const Date& d, const std::vector<pd::Project>& p) {
            std::vector<TimeEntry> day = tb::load_entries_for_date(d, p);
            if (!edited) {
                edited = true;
                TimeEntry mine = day[0];
                mine.note = "my own words";
                tb::save_entries_for_date(d, {mine}, {"e"});
            }
            return day;
        },
        nullptr, &unapplied);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(tb::load_entries_for_date(MON, projects)[0].note, "my own words");
    EXPECT_EQ(state.ledger["e"], before);
    ASSERT_EQ(unapplied.size(), 1U);
    EXPECT_NE(unapplied[0].find("changed meanwhile"), std::string::npos) << unapplied[0];
}

// Entries the service holds locked, edited or deleted here, put back from the copy last sent.
TEST_F(SyncApply, PutBack) {
    const TimeEntry edited = saved("edited", MON, "09:00:00", "10:00:00");
    const TimeEntry deleted = saved("deleted", MON, "10:00:00", "11:00:00");
    saved("other", MON, "11:00:00", "12:00:00");
    TimeEntry holiday =
        entry({"holiday", "2025-03-04T09:00", "2025-03-04T17:00", "", std::nullopt, "Holiday"});
    TimeEntry blank = entry({"blank", "2025-03-05T09:00", "2025-03-05T10:00"});
    // The user changed one and deleted another since they were sent.
    std::vector<TimeEntry> day = tb::load_entries_for_date(MON, projects);
    day[0].note = "changed here";
    tb::save_entries_for_date(MON, {day[0], day[2]}, {"edited", "deleted", "other"});

    sync::SyncResult res;
    auto record = [](const TimeEntry& e, const std::string& date, bool gone) {
        Json sent = e.to_dict();
        sent["revision"] = 1;  // as loaded then: not compared when put back
        return Json{{"entry_id", e.entry_id},
                    {"date", date},
                    {"sent", sent},
                    {"deleted", gone},
                    {"reason", "It is on an invoice."}};
    };
    res.restore = {record(edited, "2025-03-03", false), record(holiday, "2025-03-04", true),
                   record(deleted, "2025-03-03", true), record(blank, "2025-03-05", true)};
    const sync::SaveEntries failing_wednesday = [](const Date& d, const std::vector<TimeEntry>& e,
                                                   const std::set<std::string>& ids) {
        if (d == WED) {
            throw foundation::files::FileError("The disk is full.", 28, "entries");
        }
        tb::save_entries_for_date(d, e, ids);
    };
    sync::restore_locked(
        res, projects,
        [](const Date& d, const std::vector<pd::Project>& p) {
            return tb::load_entries_for_date(d, p);
        },
        failing_wednesday);
    EXPECT_EQ(res.put_back,
              (std::vector<std::string>{"Put back P1 Smith on Mon Mar 3: It is on an invoice.",
                                        "Restored P1 Smith on Mon Mar 3: It is on an invoice.",
                                        "Restored Holiday on Tue Mar 4: It is on an invoice."}));
    EXPECT_EQ(res.restore.size(), 4U);
    day = tb::load_entries_for_date(MON, projects);
    ASSERT_EQ(day.size(), 3U);
    EXPECT_EQ(day[0].note, edited.note);
    EXPECT_EQ(day[1].entry_id, "deleted");
    EXPECT_EQ(day[2].entry_id, "other");
    EXPECT_EQ(tb::load_entries_for_date(Date(2025, 3, 4), projects).size(), 1U);
    EXPECT_TRUE(tb::load_entries_for_date(WED, projects).empty());

    sync::SyncResult blank_only;
    blank_only.restore = {record(blank, "2025-03-05", true)};
    sync::restore_locked(blank_only, projects,
                         [](const Date& d, const std::vector<pd::Project>& p) {
                             return tb::load_entries_for_date(d, p);
                         });
    EXPECT_EQ(blank_only.put_back,
              std::vector<std::string>{"Restored an entry on Wed Mar 5: It is on an invoice."});
}

}  // namespace
}  // namespace connectors_test
