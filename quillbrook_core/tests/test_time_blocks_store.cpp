// Saving a day's entries: bookkeeping, unchanged rows kept byte for byte, deletion markers and
// base_ids, revival, removal at a service, refusal of unreadable files, and the saved-hooks.
#include <cerrno>
#include <cstdint>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>

#include "foundation/files.hpp"
#include "time_blocks_fixture.hpp"

namespace time_blocks_test {
namespace {

// The fake clock's start, and an hour after it, as local ISO text (read once the test main
// has set the zone).
std::string NOW() {
    return foundation::from_timestamp(1'710'500'000).isoformat();
}
std::string HOUR_LATER() {
    return foundation::from_timestamp(1'710'503'600).isoformat();
}

std::set<std::string> id_set(const std::vector<tb::TimeEntry>& entries) {
    const std::vector<std::string> ids = ids_of(entries);
    return {ids.begin(), ids.end()};
}

class SaveEntries : public TimeBlocksTest {
  protected:
    qb_test::FakeClockScope clock;
};

TEST_F(SaveEntries, NewRowsAreStampedAndWrittenIndentedInUtf8) {
    fs::remove_all(tb::LOG_DIR);
    tb::save_entries_for_date(DAY, {entry("a1", at(9, 0), at(10, 0), "Café")}, {});
    EXPECT_EQ(qb_test::read_file(entries_file()),
              "[\n"
              "  {\n"
              "    \"entry_id\": \"a1\",\n"
              "    \"start\": \"2024-03-15T09:00:00\",\n"
              "    \"end\": \"2024-03-15T10:00:00\",\n"
              "    \"note\": \"Café\",\n"
              "    \"project_number\": null,\n"
              "    \"project_name\": null,\n"
              "    \"project_status\": null,\n"
              "    \"phase\": null,\n"
              "    \"overhead\": null,\n"
              "    \"is_manual\": false,\n"
              "    \"created_at\": \"" +
                  NOW() +
                  "\",\n"
                  "    \"updated_at\": \"" +
                  NOW() +
                  "\",\n"
                  "    \"revision\": 1\n"
                  "  }\n"
                  "]");
    EXPECT_FALSE(fs::exists(lock_file()));

    // Carried bookkeeping of a copied entry does not count for a row that is new here.
    tb::TimeEntry moved =
        entry("b2", LocalDateTime(2024, 3, 16, 9, 0), LocalDateTime(2024, 3, 16, 9, 30));
    moved.extra = {{"created_at", "2024-01-01T00:00:00"}, {"revision", 7}, {"activity", "Design"}};
    moved.start = moved.start + foundation::Duration::from_microseconds(250000);
    tb::save_entries_for_date(NEXT_DAY, {moved}, {});
    const Json r = stored_row("b2", NEXT_DAY);
    EXPECT_EQ(keys_of(r), (std::vector<std::string>{
                              "created_at", "revision", "activity", "entry_id", "start", "end",
                              "note", "project_number", "project_name", "project_status", "phase",
                              "overhead", "is_manual", "updated_at"}));
    EXPECT_EQ(r["created_at"], NOW());
    EXPECT_EQ(r["revision"], 1);
    EXPECT_EQ(r["start"], "2024-03-16T09:00:00");  // the fraction is dropped
}

TEST_F(SaveEntries, UnchangedRowsStayByteForByte) {
    Json hand_written = row("b", "2024-03-15T10:00:00", "2024-03-15T11:00:00", "Über");
    hand_written["project_number"] = "2417";
    hand_written["project_name"] = "Riverside Library";
    hand_written["project_status"] = "Active";
    // Same content in another key order, an unknown key last and a float as another writer
    // might leave them.
    Json reordered = Json::object();
    for (const char* key :
         {"revision", "note", "end", "start", "entry_id", "is_manual", "phase", "overhead",
          "project_status", "project_name", "project_number", "updated_at", "created_at"}) {
        reordered[key] = hand_written[key];
    }
    reordered["entry_id"] = "c";
    reordered["rate"] = 1.25;
    reordered["activity"] = {{"name", "Design"}, {"tags", {"a", "b"}}};
    write_rows(Json::array({hand_written, reordered}));
    tb::save_entries_for_date(DAY, {entry("a", at(9, 0), at(10, 0))}, std::set<std::string>{});
    const std::string before = qb_test::read_file(entries_file());

    clock.advance(3600);
    const std::vector<tb::TimeEntry> loaded = tb::load_entries_for_date(DAY);
    ASSERT_EQ(loaded.size(), 3u);
    tb::save_entries_for_date(DAY, loaded, id_set(loaded));
    EXPECT_EQ(qb_test::read_file(entries_file()), before);

    // Given in another order, or with a project list that knows the project: still unchanged.
    const std::vector<tb::TimeEntry> reversed(loaded.rbegin(), loaded.rend());
    tb::save_entries_for_date(DAY, reversed, id_set(loaded));
    const std::vector<tb::TimeEntry> known = tb::load_entries_for_date(
        DAY, {Project{.number = "2417", .name = "Riverside Library", .client = "City"}});
    tb::save_entries_for_date(DAY, known, id_set(known));
    EXPECT_EQ(qb_test::read_file(entries_file()), before);
}

TEST_F(SaveEntries, ChangedRowsAreUpdatedInPlace) {
    Json first = row("a", "2024-03-15T09:00:00", "2024-03-15T10:00:00");
    Json second = row("b", "2024-03-15T10:00:00", "2024-03-15T11:00:00", "draft");
    second["revision"] = 4;
    second["locked_by"] = "Harvest";  // unknown key after the bookkeeping
    write_rows(Json::array({first, second}));
    const Json first_before = stored_row("a");

    clock.advance(3600);
    std::vector<tb::TimeEntry> loaded = tb::load_entries_for_date(DAY);
    loaded[1].note = "final";
    loaded[1].phase = "Construction Documents";
    loaded[1].extra["activity"] = "Drafting";
    loaded[1].extra["revision"] = 99;  // the stored revision counts, not a carried one
    tb::save_entries_for_date(DAY, loaded, id_set(loaded));

    const Json rows = stored_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], first_before);
    const Json& changed = rows[1];
    EXPECT_EQ(keys_of(changed),
              (std::vector<std::string>{"entry_id", "start", "end", "note", "project_number",
                                        "project_name", "project_status", "phase", "overhead",
                                        "is_manual", "created_at", "updated_at", "revision",
                                        "locked_by", "activity"}));
    EXPECT_EQ(changed["note"], "final");
    EXPECT_EQ(changed["phase"], "Construction Documents");
    EXPECT_EQ(changed["created_at"], "2024-03-14T08:00:00");
    EXPECT_EQ(changed["updated_at"], HOUR_LATER());
    EXPECT_EQ(changed["revision"], 5);
    EXPECT_EQ(changed["locked_by"], "Harvest");

    // A key the entry no longer has leaves the row.
    loaded = tb::load_entries_for_date(DAY);
    loaded[1].extra.erase("locked_by");
    tb::save_entries_for_date(DAY, loaded, id_set(loaded));
    EXPECT_FALSE(stored_row("b").contains("locked_by"));
    EXPECT_EQ(stored_row("b")["revision"], 6);
}

TEST_F(SaveEntries, AnEntryLoadedBeforeAnotherWritersChangeIsAConflict) {
    write_rows(Json::array({row("a", "2024-03-15T09:00:00", "2024-03-15T10:00:00", "one"),
                            row("b", "2024-03-15T10:00:00", "2024-03-15T11:00:00", "two"),
                            row("c", "2024-03-15T11:00:00", "2024-03-15T12:00:00", "three")}));
    const std::vector<tb::TimeEntry> stale = tb::load_entries_for_date(DAY);
    // Another process edits a and b after this copy was loaded.
    std::vector<tb::TimeEntry> other = tb::load_entries_for_date(DAY);
    other[0].note = "edited elsewhere";
    other[1].note = "edited elsewhere too";
    tb::save_entries_for_date(DAY, other, id_set(other));
    const std::string after_other = qb_test::read_file(entries_file());

    // The stale copy changes c only, but hands back its old a and b: refused whole.
    std::vector<tb::TimeEntry> mine = stale;
    mine[2].note = "mine";
    try {
        tb::save_entries_for_date(DAY, mine, id_set(mine));
        ADD_FAILURE() << "the stale copy was saved";
    } catch (const tb::EntriesConflict& conflict) {
        EXPECT_STREQ(conflict.what(),
                     "The day's time entries changed meanwhile; load them again and retry.");
        EXPECT_EQ(conflict.entry_ids(), (std::vector<std::string>{"a", "b"}));
    }
    EXPECT_EQ(qb_test::read_file(entries_file()), after_other);
    EXPECT_FALSE(fs::exists(lock_file()));

    // Reloaded and changed again, it goes through; a stale entry whose content is what is
    // stored anyway is no conflict, nor is one that carries no revision.
    std::vector<tb::TimeEntry> reloaded = tb::load_entries_for_date(DAY);
    reloaded[2].note = "mine";
    tb::save_entries_for_date(DAY, reloaded, id_set(reloaded));
    EXPECT_EQ(stored_row("c")["note"], "mine");
    EXPECT_EQ(stored_row("a")["note"], "edited elsewhere");
    tb::TimeEntry same = stale[0];
    same.note = "edited elsewhere";
    tb::TimeEntry unversioned = stale[1];
    unversioned.extra.erase("revision");
    unversioned.note = "put back on purpose";
    tb::save_entries_for_date(DAY, {same, unversioned}, {});
    EXPECT_EQ(stored_row("a")["revision"], 2);
    EXPECT_EQ(stored_row("b")["note"], "put back on purpose");
    EXPECT_EQ(stored_row("b")["revision"], 3);
}

TEST_F(SaveEntries, RevisionsOtherWritersLeftAreRaisedWithoutOverflow) {
    struct Case {
        const char* name;
        Json stored;
        std::int64_t least;  // the raised revision is at least this
    };
    const std::vector<Case> cases = {
        {"a float", 3.0, 4},
        {"a text", "7", 8},
        {"the largest integer", std::numeric_limits<std::int64_t>::max(),
         std::numeric_limits<std::int64_t>::max()},
        {"a float beyond any integer", 1e300, 1},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), 1},
    };
    for (const Case& c : cases) {
        Json stored = row("a", "2024-03-15T09:00:00", "2024-03-15T10:00:00");
        stored["revision"] = c.stored;
        write_rows(Json::array({stored}));
        std::vector<tb::TimeEntry> loaded = tb::load_entries_for_date(DAY);
        ASSERT_EQ(loaded.size(), 1u) << c.name;
        loaded[0].note = "changed";
        tb::save_entries_for_date(DAY, loaded, id_set(loaded));
        const Json revision = stored_row("a")["revision"];
        ASSERT_TRUE(revision.is_number_integer()) << c.name << ": " << revision.dump();
        EXPECT_GE(revision.get<std::int64_t>(), c.least) << c.name;
    }
}

TEST_F(SaveEntries, BaseIdsDecideWhichAbsentRowsBecomeMarkers) {
    struct Case {
        const char* name;
        std::set<std::string> base_ids;
        std::set<std::string> markers;
    };
    const std::vector<Case> cases = {
        {"every id read", std::set<std::string>{"a", "b", "c"}, {"b", "c"}},
        {"the ids read before", std::set<std::string>{"a", "b"}, {"b"}},
        {"empty base ids: none", std::set<std::string>{}, {}},
        {"base ids of rows not stored", std::set<std::string>{"x"}, {}},
    };
    for (const Case& c : cases) {
        Json old_marker = row("m", "2024-03-15T07:00:00", "2024-03-15T08:00:00");
        old_marker["is_deleted"] = true;
        old_marker["revision"] = 2;
        write_rows(
            Json::array({row("a", "2024-03-15T09:00:00", "2024-03-15T10:00:00"),
                         row("b", "2024-03-15T10:00:00", "2024-03-15T11:00:00"),
                         row("c", "2024-03-15T11:00:00", "2024-03-15T12:00:00"), old_marker}));
        const std::string marker_before = foundation::write_json(stored_row("m"));
        tb::save_entries_for_date(DAY, {entry("a", at(9, 0), at(10, 0))}, c.base_ids);

        const Json rows = stored_rows();
        ASSERT_EQ(rows.size(), 4u) << c.name;  // markers stay in the file
        for (const Json& r : rows) {
            const std::string id = r["entry_id"];
            if (id == "m") {
                EXPECT_EQ(foundation::write_json(r), marker_before) << c.name;
            } else if (c.markers.contains(id)) {
                EXPECT_EQ(r.value("is_deleted", false), true) << c.name << " " << id;
                EXPECT_EQ(r["revision"], 2) << c.name << " " << id;
                EXPECT_EQ(r["updated_at"], NOW()) << c.name << " " << id;
            } else {
                EXPECT_FALSE(r.contains("is_deleted")) << c.name << " " << id;
                EXPECT_EQ(r["revision"], 1) << c.name << " " << id;
            }
        }
        std::set<std::string> live = id_set(tb::load_entries_for_date(DAY));
        for (const std::string& id : c.markers) {
            EXPECT_FALSE(live.contains(id)) << c.name;
        }
    }
}

TEST_F(SaveEntries, ACheckSeesTheDayAsItStandsUnderTheLockAndMayRefuseTheSave) {
    Json marker = row("gone", "2024-03-15T08:00:00", "2024-03-15T09:00:00");
    marker["is_deleted"] = true;
    write_rows(Json::array({row("late", "2024-03-15T11:00:00", "2024-03-15T12:00:00"), marker,
                            row("early", "2024-03-15T09:00:00", "2024-03-15T10:00:00")}));
    const std::string before = qb_test::read_file(entries_file());
    std::vector<std::string> seen;
    const auto look = [&seen](const std::vector<tb::TimeEntry>& live) { seen = ids_of(live); };

    // Refused: nothing written, and the refusal reaches the caller as thrown.
    EXPECT_THROW(tb::save_entries_for_date(DAY, {entry("new", at(13, 0), at(14, 0))}, {},
                                           [&](const std::vector<tb::TimeEntry>& live) {
                                               look(live);
                                               throw std::runtime_error("no");
                                           }),
                 std::runtime_error);
    EXPECT_EQ(seen, (std::vector<std::string>{"early", "late"}));  // live, by start
    EXPECT_EQ(qb_test::read_file(entries_file()), before);

    tb::save_entries_for_date(DAY, {entry("new", at(13, 0), at(14, 0))}, {}, look);
    EXPECT_EQ(seen, (std::vector<std::string>{"early", "late"}));  // before the merge
    EXPECT_EQ(ids_of(tb::load_entries_for_date(DAY)),
              (std::vector<std::string>{"early", "late", "new"}));
}

TEST_F(SaveEntries, AnEntrySavedAgainAfterItsDeletionLivesAgain) {
    write_rows(Json::array({row("a", "2024-03-15T09:00:00", "2024-03-15T10:00:00", "keep"),
                            row("b", "2024-03-15T10:00:00", "2024-03-15T11:00:00")}));
    const tb::TimeEntry a = tb::load_entries_for_date(DAY)[0];
    clock.advance(60);
    tb::save_entries_for_date(DAY, {}, std::set<std::string>{"a"});
    ASSERT_EQ(stored_row("a")["is_deleted"], true);
    EXPECT_EQ(ids_of(tb::load_entries_for_date(DAY)), (std::vector<std::string>{"b"}));

    // Saved as it was loaded, before the deletion: a conflict, and the deletion stands.
    const std::string deleted = qb_test::read_file(entries_file());
    try {
        tb::save_entries_for_date(DAY, {a}, std::set<std::string>{});
        ADD_FAILURE() << "the deletion was undone";
    } catch (const tb::EntriesConflict& conflict) {
        EXPECT_EQ(conflict.entry_ids(), (std::vector<std::string>{"a"}));
    }
    EXPECT_EQ(qb_test::read_file(entries_file()), deleted);

    // Put back on purpose (as a sent copy is), with no revision to hold against the marker.
    // The same content as the marker's, so only the deletion mark differs.
    clock.advance(3540);
    tb::TimeEntry restored = a;
    restored.extra.erase("revision");
    tb::save_entries_for_date(DAY, {restored}, std::set<std::string>{});
    const Json revived = stored_row("a");
    EXPECT_FALSE(revived.contains("is_deleted"));
    EXPECT_EQ(revived["created_at"], "2024-03-14T08:00:00");
    EXPECT_EQ(revived["revision"], 3);
    EXPECT_EQ(revived["updated_at"], HOUR_LATER());
    EXPECT_EQ(revived["note"], "keep");
    EXPECT_EQ(stored_rows()[0]["entry_id"], "a");  // in the marker's place
    EXPECT_EQ(ids_of(tb::load_entries_for_date(DAY)), (std::vector<std::string>{"a", "b"}));
}

TEST_F(SaveEntries, UnreadableFilesAreNeverOverwritten) {
    Json bad_times = row("b", "2024-03-15T10:00:00", "ten");
    Json no_id = row("", "2024-03-15T10:00:00", "2024-03-15T11:00:00");
    no_id.erase("entry_id");
    Json zero_id = no_id;
    zero_id["entry_id"] = 0;
    Json false_id = no_id;
    false_id["entry_id"] = false;
    Json same_id_marker = row("a", "2024-03-15T07:00:00", "2024-03-15T08:00:00");
    same_id_marker["is_deleted"] = true;
    const auto file_of = [](const Json& rows) {
        return foundation::write_json(rows, foundation::WriteOptions::indented(false));
    };
    const Json a = row("a", "2024-03-15T09:00:00", "2024-03-15T10:00:00");
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not JSON", "[{\"entry_id\": \"a\","},
        {"not a list", R"({"a": 1})"},
        {"byte-order mark", "\xEF\xBB\xBF[]"},
        {"a row that is no object", R"([1])"},
        {"a live row whose times do not read", file_of(Json::array({a, bad_times}))},
        // Loaded with a fresh id each time, it would be stored again beside itself.
        {"a live row without an id", file_of(Json::array({a, no_id}))},
        // Ids that read as missing: loaded with a fresh id each time too.
        {"a live row whose id is 0", file_of(Json::array({a, zero_id}))},
        {"a live row whose id is false", file_of(Json::array({a, false_id}))},
        {"two rows with one id", file_of(Json::array({same_id_marker, a}))},
    };
    for (const auto& [name, bytes] : cases) {
        qb_test::write_file(entries_file(), bytes);
        try {
            tb::save_entries_for_date(DAY, {entry("n", at(12, 0), at(13, 0))}, {});
            ADD_FAILURE() << name << ": saved over an unreadable file";
        } catch (const tb::EntriesUnreadable& error) {
            EXPECT_EQ(std::string(error.what()).rfind("entries_2024-03-15.json ", 0), 0u)
                << error.what();
        }
        EXPECT_THROW(tb::mark_removed(DAY, {"a"}, "Harvest"), tb::EntriesUnreadable) << name;
        EXPECT_EQ(qb_test::read_file(entries_file()), bytes) << name;
        EXPECT_FALSE(fs::exists(lock_file())) << name;
    }

    // A marker without an id is never matched, so it does not stand in the way.
    Json old_marker = no_id;
    old_marker["is_deleted"] = true;
    write_rows(Json::array({old_marker, a}));
    tb::save_entries_for_date(DAY, {entry("n", at(12, 0), at(13, 0))}, std::set<std::string>{});
    EXPECT_EQ(stored_rows().size(), 3u);
    EXPECT_EQ(stored_rows()[0], old_marker);
}

TEST_F(SaveEntries, AFailedWriteRaisesAndLeavesTheFileAsItWas) {
    write_rows(Json::array({row("a", "2024-03-15T09:00:00", "2024-03-15T10:00:00")}));
    const std::string before = qb_test::read_file(entries_file());
    int renames = 0;
    foundation::files::set_rename_hook([&](const fs::path&, const fs::path&) {
        ++renames;
        return EACCES;
    });
    EXPECT_THROW(tb::save_entries_for_date(DAY, {entry("b", at(10, 0), at(11, 0))}, {}),
                 foundation::files::FileError);
    foundation::files::set_rename_hook({});
    EXPECT_EQ(renames, tb::ENTRIES_REPLACE_ATTEMPTS);
    EXPECT_EQ(qb_test::read_file(entries_file()), before);
    EXPECT_FALSE(fs::exists(lock_file()));
    for (const auto& item : fs::directory_iterator(tb::LOG_DIR)) {
        EXPECT_NE(item.path().extension(), ".tmp") << item.path();
    }
}

// ---- Removal at a service -------------------------------------------------------------

TEST_F(SaveEntries, MarkRemovedMarksLiveRowsAndReturnsTheirIdsInFileOrder) {
    Json marker = row("m", "2024-03-15T07:00:00", "2024-03-15T08:00:00");
    marker["is_deleted"] = true;
    write_rows(Json::array({row("a", "2024-03-15T09:00:00", "2024-03-15T10:00:00"),
                            row("b", "2024-03-15T10:00:00", "2024-03-15T11:00:00"),
                            row("c", "2024-03-15T11:00:00", "2024-03-15T12:00:00"), marker}));
    const Json b_before = stored_row("b");

    EXPECT_EQ(tb::mark_removed(DAY, {"c", "m", "unknown", "a"}, "Harvest"),
              (std::vector<std::string>{"a", "c"}));
    for (const char* id : {"a", "c"}) {
        const Json r = stored_row(id);
        EXPECT_EQ(r["is_deleted"], true);
        EXPECT_EQ(r["removed_by"], "Harvest");
        EXPECT_EQ(r["removed_at"], NOW());
        EXPECT_EQ(r["updated_at"], NOW());
        EXPECT_EQ(r["revision"], 2);
        EXPECT_EQ(r["created_at"], "2024-03-14T08:00:00");
    }
    EXPECT_EQ(stored_row("b"), b_before);
    EXPECT_FALSE(stored_row("m").contains("removed_by"));  // a marker already: left as it is
    EXPECT_EQ(ids_of(tb::load_removed_entries(DAY)), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(ids_of(tb::load_entries_for_date(DAY)), (std::vector<std::string>{"b"}));

    // Nothing to mark: nothing written.
    const std::string before = qb_test::read_file(entries_file());
    const auto stamp = foundation::files::stamp_of(entries_file());
    EXPECT_TRUE(tb::mark_removed(DAY, {"a", "zzz"}, "Toggl").empty());
    EXPECT_EQ(foundation::files::stamp_of(entries_file()), stamp);
    EXPECT_EQ(qb_test::read_file(entries_file()), before);
    EXPECT_TRUE(tb::mark_removed(NEXT_DAY, {"a"}, "Toggl").empty());
    EXPECT_FALSE(fs::exists(entries_file(NEXT_DAY)));
}

// ---- Saved-hooks ------------------------------------------------------------------------

TEST_F(SaveEntries, HooksRunAfterEveryWriteAndAFailingOneUndoesNothing) {
    static std::mutex mutex;
    static std::vector<Date> seen;
    static bool file_complete_when_called = true;
    tb::add_entries_saved_hook([](const Date&) { throw std::runtime_error("sync is down"); });
    tb::add_entries_saved_hook([](const Date& date) {
        std::lock_guard lock(mutex);
        seen.push_back(date);
        // Called after the move and outside the lock: the file is whole and the lock free.
        file_complete_when_called =
            file_complete_when_called && !stored_rows(date).empty() && !fs::exists(lock_file(date));
    });
    auto seen_now = [] {
        std::lock_guard lock(mutex);
        return seen;
    };

    tb::save_entries_for_date(DAY, {entry("a", at(9, 0), at(10, 0))}, {});
    EXPECT_EQ(ids_of(tb::load_entries_for_date(DAY)), (std::vector<std::string>{"a"}));
    EXPECT_EQ(seen_now(), (std::vector<Date>{DAY}));

    tb::mark_removed(DAY, {"nothing"}, "Harvest");
    EXPECT_EQ(seen_now().size(), 1u);
    tb::save_entries_for_date(
        NEXT_DAY, {entry("b", LocalDateTime(2024, 3, 16, 9, 0), LocalDateTime(2024, 3, 16, 10, 0))},
        {});
    tb::mark_removed(DAY, {"a"}, "Harvest");
    tb::save_entries_for_date(DAY, tb::load_removed_entries(DAY), {});  // revived: not empty again
    EXPECT_EQ(seen_now(), (std::vector<Date>{DAY, NEXT_DAY, DAY, DAY}));
    EXPECT_TRUE(file_complete_when_called);
}

}  // namespace
}  // namespace time_blocks_test
