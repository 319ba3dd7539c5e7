// Saving the project list: status words from real file states, stamps, edits by others,
// tombstones, the private overlay, the user's name, and removing rows outright.
#include <pwd.h>

#include <cstdint>
#include <limits>

#include "project_data/internal.hpp"
#include "project_store_fixture.hpp"

namespace project_data_test {
namespace {

class SaveTest : public ProjectStoreTest {
  protected:
    static pd::Project project(const std::string& number, const std::string& name,
                               const std::string& updated_at = "") {
        pd::Project p{.number = number, .name = name};
        p.updated_at = updated_at;
        return p;
    }
};

// ---- Status words -----------------------------------------------------------------------------

TEST_F(SaveTest, EveryStatusWordFromARealFileState) {
    struct Case {
        const char* label;
        std::function<pd::ProjectStore()> prepare;  // the file state, and the store to save on
        bool saved;
        const char* status;
        int count;
        bool target_unchanged;
    };
    const fs::path local = root_ / "desk" / "projects.json";
    const fs::path shared = firm_ / "projects.json";
    const std::vector<Case> cases = {
        {"missing folder: created", [&] { return pd::ProjectStore(local); }, true, "ok", 1, false},
        {"invalid JSON",
         [&] {
             qb_test::write_file(local, "{\"projects\": [");
             return pd::ProjectStore(local);
         },
         false, "unreadable", 0, true},
        {"byte-order mark",
         [&] {
             qb_test::write_file(local, "\xEF\xBB\xBF{\"projects\": []}");
             return pd::ProjectStore(local);
         },
         false, "unreadable", 0, true},
        {"no project list",
         [&] {
             qb_test::write_file(local, "{\"rows\": []}");
             return pd::ProjectStore(local);
         },
         false, "unreadable", 0, true},
        {"shared folder gone",
         [&] {
             put_doc(local, doc_with(Json::array({row("M-1", "Mirror"), row("M-2", "Two")})));
             return pd::ProjectStore(local, shared);
         },
         false, "shared_unavailable", 2, true},
        {"refused rename",
         [&] {
             put_doc(local, doc_with(Json::array({row("L-1", "Local")})));
             refuse_renames(EACCES);
             return pd::ProjectStore(local);
         },
         false, "error", 2, true},
    };
    for (const Case& c : cases) {
        fs::remove_all(local.parent_path());
        fs::remove_all(firm_);
        foundation::files::set_rename_hook({});
        pd::ProjectStore store = c.prepare();
        const std::optional<std::string> before = foundation::files::read_with_retries(local);
        testing::internal::CaptureStdout();
        const pd::ProjectSaveResult result = store.save({project("24-015", "Smith")});
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result.saved, c.saved) << c.label;
        EXPECT_EQ(result.status, c.status) << c.label;
        EXPECT_EQ(result.count, c.count) << c.label;
        if (c.target_unchanged) {
            EXPECT_EQ(foundation::files::read_with_retries(local), before) << c.label;
            EXPECT_FALSE(fs::exists(firm_)) << c.label;
        }
        if (result.status == "error") {
            EXPECT_TRUE(result.error.starts_with("projects.json stayed locked")) << result.error;
            EXPECT_EQ(out, "Warning: could not write the project store '" + local.string() +
                               "': " + result.error + "\n");
        } else {
            EXPECT_EQ(out, "") << c.label;
            // A refusal says why in a sentence; a save that went through has nothing to say.
            EXPECT_EQ(result.error,
                      result.saved ? "" : not_saved(result.status, store.target_path()))
                << c.label;
        }
    }
}

TEST_F(SaveTest, SharedSaveWritesTheSharedListAndItsMirror) {
    const fs::path shared = firm_ / "projects.json";
    put_doc(shared, doc_with(Json::array({row("S-1", "Shared")})));
    pd::ProjectStore store(sm::PROJECTS_STORE_PATH, shared);
    const pd::ProjectSaveResult result = store.save({project("S-2", "Second")});
    EXPECT_EQ(result, (pd::ProjectSaveResult{true, "ok", 2}));
    EXPECT_EQ(store.last_status, "ok");
    EXPECT_EQ(qb_test::read_file(sm::PROJECTS_STORE_PATH), qb_test::read_file(shared));
    EXPECT_EQ(row_of(get_doc(shared), "S-2")["updated_by"], "desk-user");
}

// ---- Stamps and edits by others ----------------------------------------------------------------

TEST_F(SaveTest, RowsAndTheDocumentCarryTheSaveStamp) {
    pd::ProjectStore store(sm::PROJECTS_STORE_PATH);
    pd::Project fresh = project("24-015", "Smith");
    fresh.created_at = "2023-12-24T08:00:00";  // a project's own creation time is kept
    ASSERT_TRUE(store.save({fresh, project("24-016", "Jones")}).saved);
    const Json doc = get_doc(sm::PROJECTS_STORE_PATH);
    EXPECT_EQ(pd::_now_iso(), "2024-03-15T11:53:20");  // the fake clock in Berlin
    EXPECT_EQ(doc["format"], 1);
    EXPECT_EQ(doc["list_id"].get<std::string>().size(), 32u);
    EXPECT_EQ(doc["updated_at"], "2024-03-15T11:53:20");
    EXPECT_EQ(doc["projects"][0]["created_at"], "2023-12-24T08:00:00");
    EXPECT_EQ(doc["projects"][1]["created_at"], "2024-03-15T11:53:20");
    for (const Json& r : doc["projects"]) {
        EXPECT_EQ(r["updated_at"], "2024-03-15T11:53:20");
        EXPECT_EQ(r["updated_by"], "desk-user");
        EXPECT_EQ(r["deleted_at"], nullptr);
    }

    // A later save keeps the list's identity and the first creation time.
    clock_->advance(65);
    pd::Project again = store.load()[1];
    again.created_at = "";
    ASSERT_TRUE(store.save({again}).saved);
    const Json later = get_doc(sm::PROJECTS_STORE_PATH);
    EXPECT_EQ(later["list_id"], doc["list_id"]);
    EXPECT_EQ(later["updated_at"], "2024-03-15T11:54:25");
    EXPECT_EQ(later["projects"][1]["created_at"], "2024-03-15T11:53:20");
    EXPECT_EQ(later["projects"][0]["updated_at"], "2024-03-15T11:53:20");
}

TEST_F(SaveTest, OverwrittenReportsRowsWrittenAfterTheCallerLoadedThem) {
    struct Case {
        const char* label;
        std::string stored_number;
        std::string stored_stamp;
        std::string caller_number;
        std::string caller_stamp;
        std::vector<std::string> overwritten;
    };
    const std::vector<Case> cases = {
        {"stored five seconds later",
         "24-015",
         "2024-05-02T10:00:05",
         "24-015",
         "2024-05-02T10:00:00",
         {"24-015"}},
        {"equal stamps", "24-015", "2024-05-02T10:00:05", "24-015", "2024-05-02T10:00:05", {}},
        {"caller newer", "24-015", "2024-05-02T10:00:00", "24-015", "2024-05-02T10:00:05", {}},
        {"new project over a stamped row",
         "24-015",
         "2024-05-02T10:00:00",
         "24-015",
         "",
         {"24-015"}},
        {"stored without a stamp", "24-015", "", "24-015", "", {}},
        {"number differs in case and blanks",
         "AB-7",
         "2024-05-02T10:00:05",
         " ab-7 ",
         "2024-05-02T10:00:00",
         {"AB-7"}},
    };
    for (const Case& c : cases) {
        put_doc(sm::PROJECTS_STORE_PATH,
                doc_with(Json::array(
                    {row("1", "First"), row(c.stored_number, "Stored", c.stored_stamp)})));
        pd::ProjectStore store(sm::PROJECTS_STORE_PATH);
        const pd::ProjectSaveResult result =
            store.save({project(c.caller_number, "Caller", c.caller_stamp)});
        EXPECT_TRUE(result.saved) << c.label;
        EXPECT_EQ(result.overwritten, c.overwritten) << c.label;
        // The caller's version replaces the row in its place, number as the caller wrote it.
        const Json doc = get_doc(sm::PROJECTS_STORE_PATH);
        ASSERT_EQ(doc["projects"].size(), 2u) << c.label;
        EXPECT_EQ(doc["projects"][1]["name"], "Caller") << c.label;
        EXPECT_EQ(doc["projects"][1]["number"], c.caller_number) << c.label;
    }
}

TEST_F(SaveTest, ReplacedRowKeepsKeysTheRecordDoesNotKnow) {
    Json stored = row("24-015", "Smith");
    stored["billing_code"] = "B7";
    put_doc(sm::PROJECTS_STORE_PATH, doc_with(Json::array({stored})));
    pd::ProjectStore store(sm::PROJECTS_STORE_PATH);
    // A caller that never saw the key (built afresh) still does not drop it.
    ASSERT_TRUE(store.save({project("24-015", "Smith & Co")}).saved);
    const Json r = get_doc(sm::PROJECTS_STORE_PATH)["projects"][0];
    EXPECT_EQ(r["billing_code"], "B7");
    EXPECT_EQ(r["name"], "Smith & Co");
    EXPECT_EQ(r["created_at"], "2024-01-01T09:00:00");
}

// Adding projects: a live row under one of the numbers (another program's, written since the
// caller read the list) stays as it stands; a tombstone is revived as before; others are added.
TEST_F(SaveTest, KeepLiveAddsOnlyNumbersNoLiveRowHolds) {
    Json theirs = row("P-100", "Harbour Museum");
    theirs["notes"] = "their notes";
    Json gone = row("P-200", "Old");
    gone["deleted_at"] = "2024-02-01T09:00:00";
    put_doc(sm::PROJECTS_STORE_PATH, doc_with(Json::array({theirs, gone})));
    pd::ProjectStore store(sm::PROJECTS_STORE_PATH);
    const pd::ProjectSaveResult result =
        store.save({project(" p-100 ", "From the service"), project("P-200", "Revived"),
                    project("P-300", "New")},
                   std::nullopt, {.keep_live = true});
    EXPECT_TRUE(result.saved);
    EXPECT_EQ(result.kept, (std::vector<std::string>{" p-100 "}));
    EXPECT_EQ(result.overwritten, (std::vector<std::string>{"P-200"}));  // as any revival
    const Json doc = get_doc(sm::PROJECTS_STORE_PATH);
    EXPECT_EQ(row_of(doc, "P-100")["name"], "Harbour Museum");
    EXPECT_EQ(row_of(doc, "P-100")["notes"], "their notes");
    EXPECT_EQ(row_of(doc, "P-200")["name"], "Revived");
    EXPECT_EQ(row_of(doc, "P-300")["name"], "New");
    EXPECT_EQ(doc["projects"].size(), 3u);
}

// A list this process wrote is saved again without reading its rows whole, and one another
// program wrote that this process loaded is saved with only its changed rows as values: every
// save gives the bytes and the outcome that a save of the document read whole gives, row for
// row. The rows come once with a number our own reader reads (1.5) and once without.
TEST_F(SaveTest, SavesThatReadOnlyTheChangedRowsGiveWhatSavesOfTheWholeDocumentGive) {
    for (const bool fraction : {true, false}) {
        SCOPED_TRACE(fraction ? "with a fraction" : "without a fraction");
        Json odd = row(" 24-AB ", "Caf\u00e9 \"Nord\"");
        odd["billing"] = {{"code", 7}, {"rates", {fraction ? Json(1.5) : Json(-3), nullptr, true}}};
        odd["aliases"] = {"N\u00f6rd", ""};
        odd["big"] = std::numeric_limits<std::int64_t>::min();
        const Json rows =
            Json::array({row("1", "One"), odd, Json("not a row"), Json::array(),
                         Json{{"name", "No number"}}, row("2", "Two"), row("2", "Two again"),
                         row("3", "Gone", "2024-01-01T09:00:00", "2024-02-01T08:00:00"),
                         Json{{"number", 5}, {"name", "Five"}}});
        const std::string folder = fraction ? "fraction" : "whole numbers";
        const fs::path ours = root_ / folder / "ours" / "projects.json";
        const fs::path whole = root_ / folder / "whole" / "projects.json";
        const fs::path loaded = root_ / folder / "loaded" / "projects.json";
        put_doc(ours, doc_with(rows));
        put_doc(whole, doc_with(rows));
        put_doc(loaded, doc_with(rows));
        pd::ProjectStore mine(ours);
        pd::ProjectStore other(whole);
        pd::ProjectStore seen(loaded);
        const auto layout = [](const Json& doc) {
            std::string text;
            for (const char c :
                 foundation::write_json(doc, foundation::WriteOptions::indented(false))) {
                text += c == '\n' ? std::string("\r\n") : std::string(1, c);
            }
            return text;
        };
        struct Step {
            std::vector<pd::Project> dirty;
            std::vector<std::string> deleted;
        };
        pd::Project renamed = project("1", "One renamed");
        renamed.aliases = {"First"};
        const Step steps[] = {
            {{renamed}, {}},
            {{project("24-ab", "Nord")}, {}},
            {{project("9", "Nine"), project("9", "Nine twice")}, {}},
            {{}, {"2", "5", "nope"}},
            {{project("3", "Back")}, {"1"}},
            {{project("10", "Ten")}, {"10"}},
            {{}, {}},
            {{project("5", "Five again", "2099-01-01T00:00:00")}, {}},
        };
        int n = 0;
        for (const Step& step : steps) {
            SCOPED_TRACE("step " + std::to_string(n++));
            // The other lists are written anew in another layout, so that their saves read
            // them whole, or (the one loaded first) row by row.
            qb_test::write_file(whole, foundation::write_json(get_doc(whole)));
            qb_test::write_file(loaded, foundation::write_json(get_doc(loaded)));
            (void)seen.load_all();
            const pd::ProjectSaveResult a = mine.save(step.dirty, step.deleted);
            const pd::ProjectSaveResult b = other.save(step.dirty, step.deleted);
            const pd::ProjectSaveResult c = seen.save(step.dirty, step.deleted);
            EXPECT_EQ(a, b);
            EXPECT_EQ(c, b);
            EXPECT_EQ(mine.last_status, other.last_status);
            EXPECT_EQ(seen.last_status, other.last_status);
            const std::string bytes = qb_test::read_file(ours);
            EXPECT_EQ(bytes, layout(get_doc(whole)));
            EXPECT_EQ(bytes, qb_test::read_file(whole));
            EXPECT_EQ(qb_test::read_file(loaded), bytes);
            EXPECT_EQ(mine.load_all(), other.load_all());
            EXPECT_EQ(seen.load_all(), other.load_all());
            clock_->advance(60);
        }
    }
}

// A document whose "projects" comes twice holds the rows of the last one, in the place of the
// first: a save after a load of it writes what a save of it read whole writes.
TEST_F(SaveTest, ASaveAfterALoadOfARepeatedRowsMemberKeepsTheLastRows) {
    const std::string text =
        R"({"format": 1, "projects": [{"number": "1", "name": "Early"}],)"
        R"( "list_id": "abc", "updated_at": "",)"
        R"( "projects": [{"number": "2", "name": "Late", "extra": [1, {"k": null}]}]})";
    const fs::path loaded = root_ / "loaded" / "projects.json";
    const fs::path whole = root_ / "whole" / "projects.json";
    qb_test::write_file(loaded, text);
    qb_test::write_file(whole, text);
    pd::ProjectStore seen(loaded);
    pd::ProjectStore other(whole);
    ASSERT_EQ(numbers_of(seen.load_all()), std::vector<std::string>{"2"});
    const pd::ProjectSaveResult a = seen.save({project("3", "Three")});
    const pd::ProjectSaveResult b = other.save({project("3", "Three")});
    EXPECT_EQ(a, b);
    EXPECT_TRUE(a.saved);
    EXPECT_EQ(qb_test::read_file(loaded), qb_test::read_file(whole));
    const Json doc = get_doc(loaded);
    ASSERT_EQ(doc["projects"].size(), 2u);
    EXPECT_EQ(doc["projects"][0]["extra"], foundation::parse_json(R"([1, {"k": null}])"));
}

// ---- Skips, deletions and tombstones ---------------------------------------------------------

TEST_F(SaveTest, DeletionsLeaveTombstonesAndRevivalKeepsTheFirstCreation) {
    put_doc(sm::PROJECTS_STORE_PATH,
            doc_with(Json::array({row("1", "One"), row("2", "Two"), row("3", "Three")})));
    pd::ProjectStore store(sm::PROJECTS_STORE_PATH);
    const pd::ProjectSaveResult result = store.save({project("", "No number"), project("4", "  "),
                                                     project("2", "Two v2", "2024-01-01T09:00:00")},
                                                    std::vector<std::string>{"1", " 2 ", "nope"});
    EXPECT_EQ(result, (pd::ProjectSaveResult{true, "ok", 1}));
    Json doc = get_doc(sm::PROJECTS_STORE_PATH);
    ASSERT_EQ(doc["projects"].size(), 3u);  // nothing skipped was stored, nothing removed
    EXPECT_EQ(doc["projects"][0]["deleted_at"], "2024-03-15T11:53:20");
    EXPECT_EQ(doc["projects"][0]["updated_by"], "desk-user");
    // In dirty and deleted both: a tombstone that carries the new values.
    EXPECT_EQ(doc["projects"][1]["name"], "Two v2");
    EXPECT_EQ(doc["projects"][1]["deleted_at"], "2024-03-15T11:53:20");

    // A second deletion keeps the first time; saving the project revives it.
    clock_->advance(60);
    ASSERT_TRUE(store.save({}, std::vector<std::string>{"1"}).saved);
    doc = get_doc(sm::PROJECTS_STORE_PATH);
    EXPECT_EQ(doc["projects"][0]["deleted_at"], "2024-03-15T11:53:20");
    EXPECT_EQ(doc["projects"][0]["updated_at"], "2024-03-15T11:53:20");
    ASSERT_TRUE(store.save({project("1", "One again")}).saved);
    doc = get_doc(sm::PROJECTS_STORE_PATH);
    EXPECT_EQ(doc["projects"][0]["deleted_at"], nullptr);
    EXPECT_EQ(doc["projects"][0]["created_at"], "2024-01-01T09:00:00");
    EXPECT_EQ(numbers_of(store.load()), (std::vector<std::string>{"1", "3"}));
}

TEST_F(SaveTest, NothingToSaveWritesNothingOnTheModeStoreButRestampsAPlainOne) {
    put_doc(sm::PROJECTS_STORE_PATH, doc_with(Json::array({row("1", "One")}), "2024-01-01"));
    const std::string before = qb_test::read_file(sm::PROJECTS_STORE_PATH);
    pd::ProjectStore mode_store = pd::get_project_store();
    EXPECT_EQ(mode_store.save({}), (pd::ProjectSaveResult{true, "ok", 1}));
    EXPECT_EQ(qb_test::read_file(sm::PROJECTS_STORE_PATH), before);

    pd::ProjectStore plain(sm::PROJECTS_STORE_PATH);
    EXPECT_EQ(plain.save({}), (pd::ProjectSaveResult{true, "ok", 1}));
    EXPECT_EQ(get_doc(sm::PROJECTS_STORE_PATH)["updated_at"], "2024-03-15T11:53:20");
}

TEST_F(SaveTest, PurgeRemovesRowsOutrightAndRewritesEvenWhenNothingMatches) {
    put_doc(sm::PROJECTS_STORE_PATH,
            doc_with(Json::array({row("1", "One"), row("AB", "Two"), row("3", "Three")}), "x"));
    pd::ProjectStore store(sm::PROJECTS_STORE_PATH);
    EXPECT_EQ(store.purge({"zzz"}), (pd::ProjectSaveResult{true, "ok", 3}));
    EXPECT_EQ(get_doc(sm::PROJECTS_STORE_PATH)["updated_at"], "2024-03-15T11:53:20");
    EXPECT_EQ(store.purge({" ab ", "1"}), (pd::ProjectSaveResult{true, "ok", 1}));
    EXPECT_EQ(numbers_of(store.load_all()), std::vector<std::string>{"3"});
    EXPECT_EQ(store.purge({"3"}), (pd::ProjectSaveResult{true, "ok", 0}));
    EXPECT_EQ(store.last_status, "empty");

    qb_test::write_file(sm::PROJECTS_STORE_PATH, "{");
    EXPECT_EQ(store.purge({"3"}),
              (pd::ProjectSaveResult{
                  false, "unreadable", 0, {}, not_saved("unreadable", sm::PROJECTS_STORE_PATH)}));
    EXPECT_EQ(qb_test::read_file(sm::PROJECTS_STORE_PATH), "{");
}

// ---- The private overlay ----------------------------------------------------------------------

TEST_F(SaveTest, APrivateProjectMovesBetweenTheLocalListAndTheOverlay) {
    put_doc(sm::PROJECTS_STORE_PATH, doc_with(Json::array({row("24-015", "Smith")})));
    pd::ProjectStore store = pd::get_project_store();

    pd::Project p = store.load()[0];
    p.private_ = true;
    ASSERT_TRUE(store.save({p}).saved);
    EXPECT_EQ(row_of(get_doc(sm::PROJECTS_STORE_PATH), "24-015")["deleted_at"],
              "2024-03-15T11:53:20");
    const Json overlay_row = row_of(get_doc(sm::PRIVATE_PROJECTS_PATH), "24-015");
    EXPECT_EQ(overlay_row["private"], true);
    EXPECT_EQ(overlay_row["deleted_at"], nullptr);
    ASSERT_EQ(store.load().size(), 1u);
    EXPECT_TRUE(store.load()[0].private_);
    EXPECT_TRUE(pd::is_private_number(" 24-015 "));

    // Back to the list: the overlay row goes, the tombstone comes alive.
    p = store.load()[0];
    p.private_ = false;
    ASSERT_TRUE(store.save({p}).saved);
    EXPECT_EQ(get_doc(sm::PRIVATE_PROJECTS_PATH)["projects"], Json::array());
    EXPECT_EQ(row_of(get_doc(sm::PROJECTS_STORE_PATH), "24-015")["deleted_at"], nullptr);
    EXPECT_FALSE(pd::is_private_number("24-015"));

    // Deleted while private: a tombstone in the overlay only.
    p.private_ = true;
    ASSERT_TRUE(store.save({p}).saved);
    const std::string list_before = qb_test::read_file(sm::PROJECTS_STORE_PATH);
    ASSERT_TRUE(store.save({}, std::vector<std::string>{"24-015"}).saved);
    EXPECT_EQ(qb_test::read_file(sm::PROJECTS_STORE_PATH), list_before);
    EXPECT_EQ(row_of(get_doc(sm::PRIVATE_PROJECTS_PATH), "24-015")["deleted_at"],
              "2024-03-15T11:53:20");
    EXPECT_TRUE(pd::is_private_number("24-015"));  // a private tombstone still counts
    EXPECT_EQ(pd::private_project_numbers(), std::set<std::string>{"24-015"});
}

TEST_F(SaveTest, MakingAProjectPrivateInASharedListLeavesTheSharedListAlone) {
    const fs::path shared = firm_ / "projects.json";
    put_doc(shared, doc_with(Json::array({row("24-015", "Smith")})));
    pd::set_project_list_mode("shared", shared);
    pd::ProjectStore store = pd::get_project_store();
    ASSERT_TRUE(store.is_shared());
    const std::string before = qb_test::read_file(shared);
    pd::Project p = store.load()[0];
    p.private_ = true;
    EXPECT_EQ(store.save({p}), (pd::ProjectSaveResult{true, "ok", 1}));
    EXPECT_EQ(qb_test::read_file(shared), before);
    const std::vector<pd::Project> seen = store.load();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].private_);
}

// A project leaving the overlay must stay where it was when the list cannot take it.
TEST_F(SaveTest, AProjectLeavingTheOverlayStaysPrivateWhenTheListIsNotWritten) {
    struct Case {
        const char* label;
        std::function<void(const fs::path& shared)> break_list;
        const char* status;
    };
    const std::vector<Case> cases = {
        {"list unreadable", [](const fs::path& shared) { qb_test::write_file(shared, "{oops"); },
         "unreadable"},
        {"shared folder gone", [](const fs::path& shared) { fs::remove_all(shared.parent_path()); },
         "shared_unavailable"},
        {"move refused", [](const fs::path&) { refuse_renames(EACCES); }, "error"},
    };
    for (const Case& c : cases) {
        foundation::files::set_rename_hook({});
        fs::remove_all(firm_);
        const fs::path shared = firm_ / "projects.json";
        put_doc(shared, doc_with(Json::array({row("1", "Shared one")})));
        put_doc(sm::PRIVATE_PROJECTS_PATH, doc_with(Json::array({row("24-015", "Mine")})));
        pd::set_project_list_mode("shared", shared);
        pd::ProjectStore store = pd::get_project_store();
        pd::Project p = store.load()[1];
        ASSERT_TRUE(p.private_) << c.label;
        p.private_ = false;

        const std::string overlay_before = qb_test::read_file(sm::PRIVATE_PROJECTS_PATH);
        c.break_list(shared);
        testing::internal::CaptureStdout();
        const pd::ProjectSaveResult result = store.save({p});
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(result.saved) << c.label;
        EXPECT_EQ(result.status, c.status) << c.label;
        foundation::files::set_rename_hook({});
        EXPECT_EQ(qb_test::read_file(sm::PRIVATE_PROJECTS_PATH), overlay_before) << c.label;
        EXPECT_TRUE(pd::is_private_number("24-015")) << c.label;
        EXPECT_EQ(numbers_of(store.load()).back(), "24-015") << c.label;
    }
}

TEST_F(SaveTest, AProjectWithoutANameDoesNotLeaveTheOverlay) {
    put_doc(sm::PRIVATE_PROJECTS_PATH, doc_with(Json::array({row("24-015", "Mine")})));
    pd::ProjectStore store = pd::get_project_store();
    ASSERT_TRUE(store.save({project("24-015", " ")}).saved);
    EXPECT_TRUE(pd::is_private_number("24-015"));
    EXPECT_EQ(store.load().size(), 1u);
}

TEST_F(SaveTest, AFailedOverlaySaveIsReturnedAndTheListIsNotTouched) {
    put_doc(sm::PROJECTS_STORE_PATH, doc_with(Json::array({row("1", "One")})));
    qb_test::write_file(sm::PRIVATE_PROJECTS_PATH, "[]");
    const std::string list_before = qb_test::read_file(sm::PROJECTS_STORE_PATH);
    pd::ProjectStore store = pd::get_project_store();
    pd::Project mine = project("P-1", "Mine");
    mine.private_ = true;
    EXPECT_EQ(store.save({mine, project("2", "Two")}),
              (pd::ProjectSaveResult{
                  false, "unreadable", 0, {}, not_saved("unreadable", sm::PRIVATE_PROJECTS_PATH)}));
    EXPECT_EQ(qb_test::read_file(sm::PROJECTS_STORE_PATH), list_before);
    EXPECT_EQ(qb_test::read_file(sm::PRIVATE_PROJECTS_PATH), "[]");
}

TEST_F(SaveTest, PrivateChangesStayWrittenWhenTheSharedListIsOutOfReach) {
    put_doc(sm::PROJECTS_STORE_PATH, doc_with(Json::array({row("1", "One")})));
    pd::set_project_list_mode("shared", firm_ / "projects.json");
    pd::ProjectStore store = pd::get_project_store();
    pd::Project mine = project("P-1", "Mine");
    mine.private_ = true;
    EXPECT_EQ(store.save({mine, project("2", "Two")}),
              (pd::ProjectSaveResult{false,
                                     "shared_unavailable",
                                     1,
                                     {},
                                     not_saved("shared_unavailable", firm_ / "projects.json")}));
    EXPECT_TRUE(pd::is_private_number("P-1"));
    EXPECT_FALSE(fs::exists(firm_));
}

// ---- The user's name -------------------------------------------------------------------------

TEST_F(SaveTest, ActorNameFromUsernameElseTheLoginName) {
    struct Case {
        const char* label;
        std::optional<std::string> username;  // nullopt: unset
        std::optional<std::string> login;     // nullopt: the platform knows none
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"USERNAME trimmed", std::string("  jdoe "), std::string("login"), "jdoe"},
        {"USERNAME of blanks is taken, then trimmed", std::string("   "), std::string("login"), ""},
        {"USERNAME empty counts as unset", std::string(""), std::string(" pat "), "pat"},
        {"USERNAME unset", std::nullopt, std::string("pat"), "pat"},
        {"neither", std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        if (c.username) {
            ::setenv("USERNAME", c.username->c_str(), 1);
        } else {
            ::unsetenv("USERNAME");
        }
        platform::user::set_login_name_source([login = c.login] { return login; });
        EXPECT_EQ(pd::_actor_name(), c.expected) << c.label;
    }
    // A source that fails gives the empty text.
    platform::user::set_login_name_source(
        []() -> std::optional<std::string> { throw std::runtime_error("no directory"); });
    EXPECT_EQ(pd::_actor_name(), "");
}

TEST_F(SaveTest, LoginNameOfThisAccountIsTheSystemsOwn) {
    ::unsetenv("USERNAME");
    const std::optional<std::string> login = platform::user::login_name();
    ASSERT_TRUE(login.has_value());
    const passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(*login, entry->pw_name);
    pd::ProjectStore store(sm::PROJECTS_STORE_PATH);
    ASSERT_TRUE(store.save({project("1", "One")}).saved);
    EXPECT_EQ(get_doc(sm::PROJECTS_STORE_PATH)["projects"][0]["updated_by"], entry->pw_name);
}

}  // namespace
}  // namespace project_data_test
