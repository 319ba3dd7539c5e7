// The time entry record, its project references, and the tolerant and strict day readers.
#include <set>

#include "foundation/errors.hpp"
#include "qb_test/support.hpp"
#include "time_blocks/internal.hpp"
#include "time_blocks_fixture.hpp"

namespace time_blocks_test {
namespace {

// ---- The record ---------------------------------------------------------------------------

TEST(TimeEntryRecord, StoredRowPutsExtraFirstThenTheFieldsToTheSecond) {
    tb::TimeEntry e{.start = LocalDateTime(2024, 3, 15, 9, 0, 0, 750000),
                    .end = at(10, 30),
                    .note = "Façade review",
                    .project = Project{.number = "2417", .name = "Riverside Library"},
                    .phase = "Design Development",
                    .entry_id = "a1b2c3d4",
                    .extra = {{"activity", "Design"}, {"created_at", "2024-03-15T11:00:00"}}};
    foundation::WriteOptions one_line;
    one_line.ensure_ascii = false;
    EXPECT_EQ(foundation::write_json(e.to_dict(), one_line),
              R"({"activity": "Design", "created_at": "2024-03-15T11:00:00", )"
              R"("entry_id": "a1b2c3d4", "start": "2024-03-15T09:00:00", )"
              R"("end": "2024-03-15T10:30:00", "note": "Façade review", )"
              R"("project_number": "2417", "project_name": "Riverside Library", )"
              R"("project_status": "Active", "phase": "Design Development", )"
              R"("overhead": null, "is_manual": false})");

    const tb::TimeEntry overhead{.start = at(9, 0),
                                 .end = at(9, 30),
                                 .overhead = "Admin",
                                 .is_manual = true,
                                 .entry_id = "e5f6a7b8"};
    const Json r = overhead.to_dict();
    EXPECT_TRUE(r["project_number"].is_null());
    EXPECT_TRUE(r["project_name"].is_null());
    EXPECT_TRUE(r["project_status"].is_null());
    EXPECT_EQ(r["overhead"], "Admin");
    EXPECT_EQ(r["is_manual"], true);
}

TEST(TimeEntryRecord, RowReadBackKeepsUnknownKeysInTheirOrder) {
    const Json stored = {{"created_at", "2024-03-14T08:00:00"},
                         {"entry_id", "a1b2c3d4"},
                         {"start", "2024-03-15T09:00:00"},
                         {"locked_by", "Harvest"},
                         {"end", "2024-03-15T10:00:00"},
                         {"note", "Site visit"},
                         {"project_number", "2417"},
                         {"project_name", "Riverside Library"},
                         {"project_status", "Active"},
                         {"phase", ""},
                         {"overhead", nullptr},
                         {"is_manual", true},
                         {"activity", {{"name", "Site"}, {"code", 7}}},
                         {"revision", 3}};
    const tb::TimeEntry e = tb::TimeEntry::from_dict(stored);
    EXPECT_EQ(e.entry_id, "a1b2c3d4");
    EXPECT_EQ(e.start, at(9, 0));
    EXPECT_EQ(e.end, at(10, 0));
    EXPECT_EQ(e.note, "Site visit");
    EXPECT_EQ(e.phase, std::optional<std::string>(""));
    EXPECT_EQ(e.overhead, std::nullopt);
    EXPECT_TRUE(e.is_manual);
    EXPECT_EQ(keys_of(e.extra),
              (std::vector<std::string>{"created_at", "locked_by", "activity", "revision"}));
    EXPECT_EQ(e.extra["activity"], stored["activity"]);

    // Same content, extra's keys first.
    const Json again = e.to_dict();
    EXPECT_EQ(keys_of(again), (std::vector<std::string>{
                                  "created_at", "locked_by", "activity", "revision", "entry_id",
                                  "start", "end", "note", "project_number", "project_name",
                                  "project_status", "phase", "overhead", "is_manual"}));
    for (const auto& [key, value] : stored.items()) {
        EXPECT_EQ(again[key], value) << key;
    }

    // A copy is independent, extra included.
    tb::TimeEntry copy = e;
    copy.extra["locked_by"] = "Toggl";
    EXPECT_EQ(e.extra["locked_by"], "Harvest");
}

TEST(TimeEntryRecord, MissingIdAndNoteGetTheirDefaults) {
    const Json bare = {{"start", "2024-03-15T09:00:00"}, {"end", "2024-03-15T09:30:00"}};
    const tb::TimeEntry a = tb::TimeEntry::from_dict(bare);
    const tb::TimeEntry b = tb::TimeEntry::from_dict(bare);
    for (const tb::TimeEntry* e : {&a, &b}) {
        EXPECT_EQ(e->entry_id.size(), 8u);
        EXPECT_EQ(e->entry_id.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(e->note, "");
        EXPECT_EQ(e->project, std::nullopt);
        EXPECT_FALSE(e->is_manual);
        EXPECT_TRUE(e->extra.empty());
    }
    EXPECT_NE(a.entry_id, b.entry_id);
}

TEST(TimeEntryRecord, RowsWhoseTimesDoNotReadAreNoEntries) {
    const Json good = {
        {"entry_id", "a1"}, {"start", "2024-03-15T09:00:00"}, {"end", "2024-03-15T10:00:00"}};
    // nullopt: the key is missing.
    const std::vector<std::optional<Json>> bad_values = {std::nullopt,
                                                         Json(nullptr),
                                                         Json(900),
                                                         Json("nine o'clock"),
                                                         Json("2024-03-15T09:00:00+01:00"),
                                                         Json("2024-02-30T09:00")};
    for (const char* key : {"start", "end"}) {
        for (const std::optional<Json>& value : bad_values) {
            Json r = good;
            if (value) {
                r[key] = *value;
            } else {
                r.erase(key);
            }
            EXPECT_THROW(tb::TimeEntry::from_dict(r), foundation::ValueError) << r.dump();
        }
    }
    EXPECT_THROW(tb::TimeEntry::from_dict(Json::array()), foundation::ValueError);
    EXPECT_THROW(tb::TimeEntry::from_dict(Json("row")), foundation::ValueError);
}

TEST(TimeEntryRecord, DurationIsExactHoursAndNegativeWhenEndIsBeforeStart) {
    struct Case {
        LocalDateTime start;
        LocalDateTime end;
        double hours;
    };
    for (const Case& c : std::vector<Case>{
             {at(9, 0), at(10, 30), 1.5},
             {at(9, 0), at(9, 0, 1), 1.0 / 3600.0},
             {at(23, 30), LocalDateTime(2024, 3, 16, 0, 15), 0.75},
             {at(10, 0), at(9, 45), -0.25},
             {at(9, 0), LocalDateTime(2024, 3, 15, 9, 0, 0, 900000), 0.9 / 3600.0},
         }) {
        EXPECT_DOUBLE_EQ(entry("x", c.start, c.end).duration_hours(), c.hours)
            << c.start << " " << c.end;
    }
}

// The nights the clocks change in 2026: an entry counts the time that passed between its start
// and end, a wall time of the repeated hour being its first showing.
TEST(TimeEntryRecord, DurationIsTheTimeThatPassedAcrossAChangeOfTheClock) {
    struct Case {
        const char* zone;
        LocalDateTime start;
        LocalDateTime end;
        double hours;
    };
    const auto berlin = [](int month, int day, int hour, int minute) {
        return LocalDateTime(2026, month, day, hour, minute);
    };
    for (const Case& c : std::vector<Case>{
             {"Europe/Berlin", berlin(3, 29, 1, 30), berlin(3, 29, 3, 30), 1.0},
             {"Europe/Berlin", berlin(3, 29, 1, 54), berlin(3, 29, 3, 6), 0.2},
             {"Europe/Berlin", berlin(3, 29, 0, 0), berlin(3, 30, 0, 0), 23.0},
             {"Europe/Berlin", berlin(10, 25, 2, 12), berlin(10, 25, 2, 36), 0.4},
             {"Europe/Berlin", berlin(10, 25, 2, 30), berlin(10, 25, 3, 30), 2.0},
             {"America/New_York", berlin(3, 8, 1, 30), berlin(3, 8, 3, 30), 1.0},
         }) {
        qb_test::TzScope tz(c.zone);
        EXPECT_DOUBLE_EQ(entry("x", c.start, c.end).duration_hours(), c.hours)
            << c.zone << " " << c.start << " " << c.end;
    }
}

// ---- Project references ---------------------------------------------------------------------

TEST(ProjectReference, NumbersResolveExactlyElsePlaceholders) {
    const std::vector<Project> projects = {
        Project{.number = "2417", .name = "Riverside Library"},
        Project{.number = "2417", .name = "Second with the same number"},
        Project{.number = "P-9", .name = "Pier", .status = "On hold"},
    };
    struct Case {
        Json row;
        std::optional<Project> expected;
    };
    const std::vector<Case> cases = {
        {Json::object(), std::nullopt},
        {{{"project_number", nullptr}, {"project_name", "x"}}, std::nullopt},
        {{{"project_number", ""}, {"project_name", "x"}}, std::nullopt},
        {{{"project_number", "2417"}, {"project_name", "stale name"}}, projects[0]},
        {{{"project_number", "P-9"}}, projects[2]},
        // Exact text: no trimming, no case folding.
        {{{"project_number", "p-9"}, {"project_name", "Pier"}, {"project_status", "Active"}},
         Project{.number = "p-9", .name = "Pier", .status = "Active"}},
        {{{"project_number", " 2417"}},
         Project{.number = " 2417", .name = "Legacy Project  2417", .status = "Inactive"}},
        {{{"project_number", "3001"}, {"project_name", ""}},
         Project{.number = "3001", .name = "Legacy Project 3001", .status = "Inactive"}},
        {{{"project_number", 2417}}, projects[0]},
        // A stored null status is no status at all (a live one, as Project reads it).
        {{{"project_number", "3001"}, {"project_name", nullptr}, {"project_status", nullptr}},
         Project{.number = "3001", .name = "Legacy Project 3001", .status = ""}},
        {{{"project_number", "3001"}, {"project_name", "Old Mill"}, {"project_status", "Closed"}},
         Project{.number = "3001", .name = "Old Mill", .status = "Closed"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tb::_resolve_project_reference(c.row, projects), c.expected) << c.row.dump();
    }
}

// ---- Readers ------------------------------------------------------------------------------

class Readers : public TimeBlocksTest {
  protected:
    qb_test::FakeClockScope clock;  // the readers' retries pass at once
};

TEST_F(Readers, LiveRowsSortedByStartKeepingFileOrderOnTies) {
    Json marker = row("gone", "2024-03-15T07:00:00", "2024-03-15T08:00:00");
    marker["is_deleted"] = true;
    Json not_deleted = row("kept", "2024-03-15T11:00:00", "2024-03-15T12:00:00");
    not_deleted["is_deleted"] = false;
    write_rows(Json::array({
        row("late", "2024-03-15T13:00:00", "2024-03-15T14:00:00"),
        row("tie-1", "2024-03-15T09:00:00", "2024-03-15T09:30:00"),
        marker,
        "not a row",
        row("early", "2024-03-15T08:00:00", "2024-03-15T09:00:00"),
        row("tie-2", "2024-03-15T09:00:00", "2024-03-15T10:00:00"),
        not_deleted,
        row("tie-3", "2024-03-15T09:00:00", "2024-03-15T09:15:00"),
    }));
    const std::vector<std::string> expected = {"early", "tie-1", "tie-2", "tie-3", "kept", "late"};
    EXPECT_EQ(ids_of(tb::load_entries_for_date(DAY)), (expected));
    EXPECT_THROW(tb::read_entries_for_date(DAY), tb::EntriesUnreadable);  // "not a row"
    EXPECT_EQ(tb::load_entries_for_date(DAY)[4].extra["is_deleted"], false);
}

TEST_F(Readers, RowsThatAreNoEntriesAreSkippedTolerantlyAndRefusedStrictly) {
    Json bad_marker = row("m", "yesterday", "2024-03-15T08:00:00");
    bad_marker["is_deleted"] = true;
    write_rows(Json::array({row("a", "2024-03-15T09:00:00", "2024-03-15T10:00:00"), bad_marker}));
    // A marker is never made an entry, so its times do not matter to either reader.
    EXPECT_EQ(ids_of(tb::read_entries_for_date(DAY)), (std::vector<std::string>{"a"}));

    write_rows(Json::array({row("a", "2024-03-15T09:00:00", "2024-03-15T10:00:00"),
                            row("b", "2024-03-15T10:00:00", "half past ten")}));
    EXPECT_EQ(ids_of(tb::load_entries_for_date(DAY)), (std::vector<std::string>{"a"}));
    try {
        tb::read_entries_for_date(DAY);
        FAIL() << "the strict reader took a row whose end does not read";
    } catch (const tb::EntriesUnreadable& error) {
        EXPECT_EQ(std::string(error.what()).rfind("entries_2024-03-15.json", 0), 0u)
            << error.what();
        EXPECT_NE(std::string(error.what()).find("row 2"), std::string::npos) << error.what();
    }
}

TEST_F(Readers, MalformedFilesGiveNothingTolerantlyAndRaiseStrictly) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::string good_list = foundation::write_json(
        Json::array({row("a", "2024-03-15T09:00:00", "2024-03-15T10:00:00")}));
    const std::vector<Case> cases = {
        {"not JSON", "entries go here"},
        {"cut short", good_list.substr(0, good_list.size() / 2)},
        {"byte-order mark", "\xEF\xBB\xBF" + good_list},
        {"invalid UTF-8", "[{\"entry_id\": \"a\xff\", \"start\": \"2024-03-15T09:00:00\"}]"},
        {"an object", R"({"entries": []})"},
        {"a number", "42"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        qb_test::write_file(entries_file(), c.bytes);
        EXPECT_TRUE(tb::load_entries_for_date(DAY).empty()) << c.name;
        EXPECT_TRUE(tb::load_removed_entries(DAY).empty()) << c.name;
        try {
            tb::read_entries_for_date(DAY);
            ADD_FAILURE() << c.name << ": the strict reader did not raise";
        } catch (const tb::EntriesUnreadable& error) {
            EXPECT_EQ(std::string(error.what()).rfind("entries_2024-03-15.json ", 0), 0u)
                << c.name << ": " << error.what();
            // An I/O error to callers that catch those.
            const foundation::files::FileError& as_file_error = error;
            EXPECT_EQ(as_file_error.path(), entries_file());
        }
    }

    fs::remove(entries_file());
    EXPECT_TRUE(tb::load_entries_for_date(DAY).empty());
    EXPECT_TRUE(tb::read_entries_for_date(DAY).empty());

    fs::create_directories(entries_file());  // exists, cannot be read as a file
    EXPECT_TRUE(tb::load_entries_for_date(DAY).empty());
    EXPECT_THROW(tb::read_entries_for_date(DAY), tb::EntriesUnreadable);
}

TEST_F(Readers, RemovedEntriesAreMarkersWithARemover) {
    Json removed_late = row("r2", "2024-03-15T14:00:00", "2024-03-15T15:00:00");
    removed_late["is_deleted"] = true;
    removed_late["removed_by"] = "Harvest";
    removed_late["removed_at"] = "2024-03-16T08:00:00";
    Json removed_early = removed_late;
    removed_early["entry_id"] = "r1";
    removed_early["start"] = "2024-03-15T08:00:00";
    Json deleted_here = row("d", "2024-03-15T10:00:00", "2024-03-15T11:00:00");
    deleted_here["is_deleted"] = true;
    Json empty_remover = deleted_here;
    empty_remover["entry_id"] = "e";
    empty_remover["removed_by"] = "";
    Json live_with_remover = row("l", "2024-03-15T12:00:00", "2024-03-15T13:00:00");
    live_with_remover["removed_by"] = "Harvest";
    write_rows(
        Json::array({removed_late, deleted_here, empty_remover, live_with_remover, removed_early}));

    const std::vector<tb::TimeEntry> removed = tb::load_removed_entries(DAY);
    EXPECT_EQ(ids_of(removed), (std::vector<std::string>{"r1", "r2"}));
    for (const tb::TimeEntry& e : removed) {
        EXPECT_FALSE(e.extra.contains("is_deleted"));
        EXPECT_EQ(e.extra["removed_by"], "Harvest");
    }
    EXPECT_EQ(ids_of(tb::load_entries_for_date(DAY)), (std::vector<std::string>{"l"}));
}

TEST_F(Readers, ProjectsOfRowsResolveAgainstTheGivenList) {
    Json known = row("k", "2024-03-15T09:00:00", "2024-03-15T10:00:00");
    known["project_number"] = "2417";
    known["project_name"] = "Old name";
    known["project_status"] = "Active";
    Json unknown = row("u", "2024-03-15T10:00:00", "2024-03-15T11:00:00");
    unknown["project_number"] = "1999";
    unknown.erase("project_name");
    unknown.erase("project_status");
    write_rows(Json::array({known, unknown}));
    const Project library{.number = "2417", .name = "Riverside Library", .client = "City"};

    const std::vector<tb::TimeEntry> entries = tb::load_entries_for_date(DAY, {library});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].project, library);
    EXPECT_EQ(entries[1].project,
              (Project{.number = "1999", .name = "Legacy Project 1999", .status = "Inactive"}));
    EXPECT_EQ(tb::read_entries_for_date(DAY, {library})[0].project, library);
    EXPECT_EQ(tb::load_entries_for_date(DAY)[0].project->name, "Old name");
}

// ---- Actor ------------------------------------------------------------------------------

TEST(EntryActor, IsTheCaseFoldedTextOfThePersonOrEmpty) {
    struct Case {
        Json person;
        std::string expected;
    };
    for (const Case& c : std::vector<Case>{{"Ann.Smith", "ann.smith"},
                                           {"STRASSE", "strasse"},
                                           {"Straße", "strasse"},
                                           {42, "42"},
                                           {"", ""},
                                           {nullptr, ""}}) {
        tb::set_entry_actor("someone else");
        tb::set_entry_actor(c.person);
        EXPECT_EQ(tb::_entry_actor_id(), c.expected) << c.person.dump();
    }
}

}  // namespace
}  // namespace time_blocks_test
