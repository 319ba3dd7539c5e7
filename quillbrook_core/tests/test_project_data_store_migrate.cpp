// The first use of a new project list: filled from the linked spreadsheet, else the older
// "projects.csv", once, in either list mode.
#include "project_data/internal.hpp"
#include "project_store_fixture.hpp"

namespace project_data_test {
namespace {

class MigrateTest : public ProjectStoreTest {
  protected:
    void legacy_csv(const std::string& bytes) { qb_test::write_file(pd::DEFAULT_CSV_PATH, bytes); }
    void link_source(const fs::path& path, const Json& columns = nullptr) {
        Json prefs = fs::exists(sm::PREFS_PATH) ? read_prefs() : Json::object();
        prefs["project_source_path"] = path.string();
        if (!columns.is_null()) {
            prefs["project_source_columns"] = columns;
        }
        write_prefs(prefs);
    }
    static constexpr const char* LEGACY =
        "\xEF\xBB\xBFProject Number,Project Name,Status\r\n"
        "24-015,Smith,closed\r\n"
        "24-016,Jones,\r\n"
        "24-015,Smith again,Active\r\n"
        "24-017,,Active\r\n";
};

TEST_F(MigrateTest, NothingToMigrateWritesNothing) {
    pd::ProjectStore store = pd::get_project_store();
    EXPECT_FALSE(pd::_migrate_legacy_projects(store));
    EXPECT_FALSE(fs::exists(sm::PROJECTS_STORE_PATH));
    EXPECT_FALSE(fs::exists(sm::PREFS_PATH));
    EXPECT_TRUE(pd::load_projects().empty());
}

TEST_F(MigrateTest, OlderCsvFillsTheNewListOnce) {
    legacy_csv(LEGACY);
    const std::vector<pd::Project> loaded = pd::load_projects();
    ASSERT_EQ(numbers_of(loaded), (std::vector<std::string>{"24-015", "24-016"}));
    EXPECT_EQ(loaded[0].name, "Smith");  // the first row of a number wins
    EXPECT_EQ(loaded[0].status, "Inactive");
    EXPECT_EQ(loaded[1].status, "Active");
    const Json doc = get_doc(sm::PROJECTS_STORE_PATH);
    EXPECT_EQ(doc["source"], nullptr);
    EXPECT_EQ(doc["projects"][0]["updated_by"], "desk-user");
    const Json prefs = read_prefs();
    EXPECT_EQ(prefs["project_list_mode"], "local");
    EXPECT_EQ(prefs["project_list_migrated_from"], pd::DEFAULT_CSV_PATH.string());

    // Once the document exists, the older list is not looked at again.
    legacy_csv("Project Number,Project Name\r\n99,Later\r\n");
    EXPECT_EQ(numbers_of(pd::load_projects()), (std::vector<std::string>{"24-015", "24-016"}));
}

TEST_F(MigrateTest, OlderCsvThatYieldsNothingLeavesTheListAbsent) {
    struct Case {
        const char* label;
        std::string bytes;
        const char* output;
    };
    const std::vector<Case> cases = {
        {"header in other letter case", "project number,project name\r\n1,One\r\n", ""},
        {"not UTF-8", "Project Number,Project Name\r\n1,Caf\xE9\r\n",
         "Warning: Could not load CSV: 'utf-8' codec can't decode byte 0xe9 in position 34: "
         "invalid continuation byte\n"},
        {"header only", "Project Number,Project Name\r\n", ""},
    };
    for (const Case& c : cases) {
        legacy_csv(c.bytes);
        pd::ProjectStore store(sm::PROJECTS_STORE_PATH, std::nullopt, sm::PRIVATE_PROJECTS_PATH);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(pd::_migrate_legacy_projects(store)) << c.label;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output) << c.label;
        EXPECT_FALSE(fs::exists(sm::PROJECTS_STORE_PATH)) << c.label;
        EXPECT_FALSE(fs::exists(sm::PREFS_PATH)) << c.label;
    }
}

TEST_F(MigrateTest, LinkedSpreadsheetWinsOverTheOlderCsv) {
    legacy_csv(LEGACY);
    const fs::path linked = root_ / "firm" / "Projects.csv";
    qb_test::write_file(
        linked, "Project Number,Project Name,Status\r\nL-1,Linked one,\r\nL-2,Two,Done\r\n");
    link_source(linked);
    EXPECT_EQ(numbers_of(pd::load_projects()), (std::vector<std::string>{"L-1", "L-2"}));
    const Json doc = get_doc(sm::PROJECTS_STORE_PATH);
    EXPECT_EQ(doc["projects"][1]["status"], "Inactive");
    ASSERT_TRUE(doc["source"].is_object());
    EXPECT_EQ(doc["source"]["path"], linked.string());
    EXPECT_GT(doc["source"]["mtime"].get<double>(), 0.0);
    EXPECT_EQ(doc["source"]["imported_at"], "2024-03-15T11:53:20");
    EXPECT_EQ(read_prefs()["project_list_migrated_from"], linked.string());
}

TEST_F(MigrateTest, LinkedSpreadsheetThatCannotServeFallsBackOnTheOlderCsv) {
    struct Case {
        const char* label;
        std::string file_name;  // empty: linked but not there
        std::string bytes;
        Json columns;
        bool warns;
    };
    const std::vector<Case> cases = {
        {"unsupported format", "projects.txt", "Project Number,Project Name\n1,One\n", nullptr,
         true},
        {"columns that cannot be resolved", "list.csv", "Foo,Bar\n1,One\n", nullptr, false},
        {"a mapping naming no header",
         "list.csv",
         "Project Number,Project Name\n1,One\n",
         {{"project_number", "Nope"}, {"project_name", "Project Name"}},
         false},
        {"no usable rows", "list.csv", "Project Number,Project Name\n,One\n", nullptr, false},
        {"linked file missing", "", "", nullptr, false},
    };
    for (const Case& c : cases) {
        fs::remove(sm::PROJECTS_STORE_PATH);
        fs::remove(sm::PREFS_PATH);
        legacy_csv(LEGACY);
        const fs::path linked =
            root_ / "firm" / (c.file_name.empty() ? std::string("gone.csv") : c.file_name);
        fs::remove(linked);
        if (!c.file_name.empty()) {
            qb_test::write_file(linked, c.bytes);
        }
        link_source(linked, c.columns);
        testing::internal::CaptureStdout();
        const std::vector<pd::Project> loaded = pd::load_projects();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(numbers_of(loaded), (std::vector<std::string>{"24-015", "24-016"})) << c.label;
        EXPECT_EQ(read_prefs()["project_list_migrated_from"], pd::DEFAULT_CSV_PATH.string())
            << c.label;
        if (c.warns) {
            EXPECT_EQ(out, "Warning: could not migrate the linked project source '" +
                               linked.string() + "': Unsupported project source format\n")
                << c.label;
        } else {
            EXPECT_EQ(out, "") << c.label;
        }
    }
}

// The store of either mode migrates while the local document is missing; a shared store merges
// into the shared list and stays shared.
TEST_F(MigrateTest, SharedModeWithoutAMirrorMigratesIntoTheSharedListAndStaysShared) {
    legacy_csv(LEGACY);
    const fs::path shared = firm_ / "projects.json";
    put_doc(shared, doc_with(Json::array({row("F-1", "Firm")})));
    write_prefs({{"project_list_mode", "shared"}, {"project_list_shared_path", shared.string()}});

    pd::ProjectStore store = pd::get_project_store();
    EXPECT_TRUE(store.is_shared());
    EXPECT_EQ(numbers_of(store.load()), (std::vector<std::string>{"F-1", "24-015", "24-016"}));
    EXPECT_EQ(qb_test::read_file(sm::PROJECTS_STORE_PATH), qb_test::read_file(shared));
    EXPECT_EQ(pd::get_project_list_mode(), "shared");
    EXPECT_EQ(read_prefs()["project_list_migrated_from"], pd::DEFAULT_CSV_PATH.string());
}

TEST_F(MigrateTest, SharedListOutOfReachLeavesTheOlderCsvForLater) {
    legacy_csv(LEGACY);
    write_prefs({{"project_list_mode", "shared"},
                 {"project_list_shared_path", (firm_ / "projects.json").string()}});
    pd::ProjectStore store = pd::get_project_store();
    EXPECT_FALSE(fs::exists(sm::PROJECTS_STORE_PATH));
    EXPECT_FALSE(read_prefs().contains("project_list_migrated_from"));
    EXPECT_TRUE(store.load().empty());
}

}  // namespace
}  // namespace project_data_test
