// The first use of a new project list: filled from the linked spreadsheet, else the older
// "projects.csv", once, in either list mode.
#include "project_data/internal.hpp"
#include "project_store_fixture.hpp"
#include "quillbrook_core/notices.hpp"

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

// ---- What the user is told when a list does not serve ---------------------------------------

// The sentences of what kept the lists from serving, after a use of the projects.
std::vector<std::string> told_after_a_load() {
    testing::internal::CaptureStdout();
    pd::load_projects();
    testing::internal::GetCapturedStdout();
    std::vector<std::string> sentences;
    for (const sm::UnreadableFile& file : pd::project_list_troubles()) {
        EXPECT_EQ(file.stamp, foundation::files::stamp_of(file.file)) << file.sentence;
        sentences.push_back(file.sentence);
    }
    return sentences;
}

constexpr const char* NO_LIST =
    " Until it can be read, Quillbrook has no project list and matches no time to a project.";

TEST_F(MigrateTest, AnOlderCsvThatGivesNoProjectsIsToldWithWhatItsFirstLineHolds) {
    struct Case {
        const char* label;
        std::string bytes;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"other headers", "Job No,Job Name,Status\r\n24017,Riverside,Active\r\n",
         "its first line must name the columns \"Project Number\" and \"Project Name\" (exactly "
         "so, in any order), and its first line holds \"Job No\", \"Job Name\", \"Status\""},
        {"semicolons", "Project Number;Project Name;Status\n2024-017;Riverside Library;Active\n",
         "its first line must name the columns \"Project Number\" and \"Project Name\" (exactly "
         "so, in any order), and its first line holds \"Project Number;Project Name;Status\", "
         "its fields separated by ';', but a project list's fields must be separated by commas "
         "(in a spreadsheet, save it as \"CSV UTF-8 (Comma delimited)\")"},
        {"Latin-1", "Project Number,Project Name\n24-001,Town Hall\n24-002,Caf\xE8 Nord\n",
         "it is not UTF-8 text: line 3 holds the byte 0xe8, which is another encoding's (Latin-1 "
         "or Windows-1252, say); save it as \"CSV UTF-8\""},
        {"no rows", "Project Number,Project Name\r\n,Nameless\r\n",
         "no line below its first one has both a \"Project Number\" and a \"Project Name\""},
        {"empty", "", "it is empty"},
        // Workbooks saved under the list's name are named as workbooks, not as text.
        {"an XLSX workbook", std::string("PK\x03\x04\x14\x00\x06\x00\x08\x00\x9c\x8a", 12),
         "it is an Excel workbook (XLSX) under a .csv name, not comma-separated text; give it a "
         "name ending in .xlsx, linked with \"project_source_path\" in prefs.json, or save it "
         "from the spreadsheet as \"CSV UTF-8\""},
        {"an XLS workbook", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\x00\x00", 10),
         "it is an Excel 97-2003 workbook (XLS) under a .csv name, not comma-separated text; save "
         "it from the spreadsheet as \"CSV UTF-8\", or as an Excel workbook (.xlsx) linked with "
         "\"project_source_path\" in prefs.json"},
    };
    for (const Case& c : cases) {
        legacy_csv(c.bytes);
        EXPECT_EQ(told_after_a_load(),
                  std::vector<std::string>{"The project list " + pd::DEFAULT_CSV_PATH.string() +
                                           " could not be read: " + c.why + "." + NO_LIST})
            << c.label;
        EXPECT_FALSE(fs::exists(sm::PROJECTS_STORE_PATH)) << c.label;
    }

    // Mended, it is read at the next use, and there is nothing left to tell.
    legacy_csv("Project Number,Project Name\n24-001,Town Hall\n");
    EXPECT_TRUE(told_after_a_load().empty());
    EXPECT_EQ(numbers_of(pd::load_projects()), std::vector<std::string>{"24-001"});
}

// The reader's own warning line comes once per change of the file, however often the fill is
// tried again while there is no list.
TEST_F(MigrateTest, AFillTriedAgainWarnsOncePerChangeOfTheFile) {
    const auto loads = [](int times) {
        testing::internal::CaptureStdout();
        for (int i = 0; i < times; ++i) {
            pd::load_projects();
        }
        return testing::internal::GetCapturedStdout();
    };
    const std::string latin1 = "Warning: Could not load CSV: 'utf-8' codec can't decode byte 0xe8";
    legacy_csv("Project Number,Project Name\r\n24-001,Caf\xE8 Nord\r\n");
    std::string out = loads(3);
    EXPECT_EQ(out.find(latin1), out.rfind(latin1)) << out;
    EXPECT_NE(out.find(latin1), std::string::npos) << out;
    EXPECT_EQ(loads(2), "");
    legacy_csv("Project Number,Project Name\r\n24-001,Caf\xE8 Nord\r\n24-002,Hall\r\n");
    out = loads(2);
    EXPECT_EQ(out.find(latin1), out.rfind(latin1)) << out;
    EXPECT_NE(out.find(latin1), std::string::npos) << out;

    // A linked list of a kind that cannot be read, likewise.
    const fs::path linked = home_ / "firm" / "list.xls";
    qb_test::write_file(linked, std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
    link_source(linked);
    out = loads(3);
    const std::string unsupported = "Warning: could not migrate the linked project source '" +
                                    linked.string() + "': Unsupported project source format\n";
    EXPECT_EQ(out.find(unsupported), out.rfind(unsupported)) << out;
    EXPECT_NE(out.find(unsupported), std::string::npos) << out;
}

TEST_F(MigrateTest, ALinkedListThatCannotServeIsToldWithItsPathAndWhy) {
    const fs::path firm = home_ / "firm";
    struct Case {
        const char* label;
        std::string written;  // the path as the user writes it
        std::string file;     // empty: not there
        std::string bytes;
        std::string why;
        Json columns = nullptr;
    };
    const std::vector<Case> cases = {
        {"missing, written with ~", "~/firm/projects.csv", "", "", "it does not exist"},
        {"another format", "~/firm/projects.txt", "projects.txt", "Project Number,Project Name\n",
         "a project list must be a .csv or an .xlsx file"},
        {"no number column", "~/firm/list.csv", "list.csv", "Client,Hours\n1,2\n",
         "no header row with a column for the project number and the project name was found: "
         "its header row holds \"Client\", \"Hours\""},
        {"semicolons", "~/firm/list.csv", "list.csv",
         "Project Number;Project Name;Status\n2024-017;Riverside Library;Active\n",
         "its header row holds \"Project Number;Project Name;Status\", its fields separated by "
         "';', but a project list's fields must be separated by commas (in a spreadsheet, save "
         "it as \"CSV UTF-8 (Comma delimited)\")"},
        {"Latin-1", "~/firm/list.csv", "list.csv", "Job No,Job Name\r\n24-1,Caf\xE9\r\n",
         "it is not UTF-8 text: line 2 holds the byte 0xe9, which is another encoding's (Latin-1 "
         "or Windows-1252, say); save it as \"CSV UTF-8\""},
        {"a workbook under a .csv name", "~/firm/list.csv", "list.csv",
         std::string("PK\x03\x04\x14\x00\x06\x00\x08\x00\x9c\x8a", 12),
         "it is an Excel workbook (XLSX) under a .csv name, not comma-separated text; give it a "
         "name ending in .xlsx, linked with \"project_source_path\" in prefs.json, or save it "
         "from the spreadsheet as \"CSV UTF-8\""},
        {"a mapping naming no column",
         "~/firm/list.csv",
         "list.csv",
         "Job No,Job Name\n1,One\n",
         "the column mapping in prefs.json (\"project_source_columns\") names the column "
         "\"Number\", which it does not have: its header row holds \"Job No\", \"Job Name\"",
         {{"project_number", "Number"}, {"project_name", "Job Name"}}},
    };
    for (const Case& c : cases) {
        fs::remove_all(firm);
        if (!c.file.empty()) {
            qb_test::write_file(firm / c.file, c.bytes);
        }
        fs::remove(sm::PREFS_PATH);
        link_source(c.written, c.columns);
        const fs::path expanded = firm / (c.file.empty() ? "projects.csv" : c.file);
        EXPECT_EQ(told_after_a_load(),
                  std::vector<std::string>{
                      "The project list linked in prefs.json (\"project_source_path\"), " +
                      expanded.string() + ", could not be read: " + c.why + "." + NO_LIST})
            << c.label;
        EXPECT_TRUE(pd::load_projects().empty()) << c.label;  // no line taken for a project
    }

    // With the older list there, that serves, and the user hears which one did.
    legacy_csv(LEGACY);
    ASSERT_EQ(told_after_a_load().size(), 1u);
    EXPECT_EQ(told_after_a_load()[0].substr(told_after_a_load()[0].rfind(" The projects")),
              " The projects were taken from " + pd::DEFAULT_CSV_PATH.string() + " instead.");
    EXPECT_EQ(numbers_of(pd::load_projects()), (std::vector<std::string>{"24-015", "24-016"}));
}

TEST_F(MigrateTest, ALinkedListWrittenWithATildeIsReadFromTheHomeFolder) {
    qb_test::write_file(home_ / "firm" / "projects.csv",
                        "Job No,Job Name\r\n24017,Riverside Library\r\n");
    write_prefs({{"project_source_path", "~/firm/projects.csv"}});
    EXPECT_TRUE(told_after_a_load().empty());
    EXPECT_EQ(numbers_of(pd::load_projects()), std::vector<std::string>{"24017"});
    EXPECT_EQ(get_doc(sm::PROJECTS_STORE_PATH)["source"]["path"],
              (home_ / "firm" / "projects.csv").string());
}

TEST_F(MigrateTest, PreferencesThatDoNotReadAreNotKeptAsideForTheMigrationsMark) {
    legacy_csv(LEGACY);
    qb_test::write_file(sm::PREFS_PATH, "{\n  \"ai_permission\": \"save\",\n}\n");
    EXPECT_EQ(numbers_of(pd::load_projects()), (std::vector<std::string>{"24-015", "24-016"}));
    EXPECT_EQ(qb_test::read_file(sm::PREFS_PATH), "{\n  \"ai_permission\": \"save\",\n}\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(sm::CONFIG_ROOT), fs::directory_iterator()), 1);
}

// The README's code block whose first line begins with `first`, as a user copies it: without the
// list's indent.
std::string readme_example(const std::string& first) {
    const std::string readme =
        qb_test::read_file(fs::path(QB_TEST_DATA_DIR) / "../../../README.md");
    const std::size_t at = readme.find("  ```\n  " + first);
    if (at == std::string::npos) {
        return {};
    }
    std::string example;
    std::size_t line = readme.find('\n', at) + 1;
    for (std::size_t end = readme.find('\n', line); readme.compare(line, 5, "  ```") != 0;
         line = end + 1, end = readme.find('\n', line)) {
        example += readme.substr(line + 2, end - line - 2) + "\n";
    }
    return example;
}

// What a newcomer copies from the README reads as it stands: its project list and its whole
// preferences file.
TEST_F(MigrateTest, TheReadmesExamplesReadAsTheyStand) {
    const std::string csv = readme_example("Project Number,");
    ASSERT_FALSE(csv.empty());
    legacy_csv(csv);
    const std::string prefs = readme_example("{");
    ASSERT_FALSE(prefs.empty());
    qb_test::write_file(sm::PREFS_PATH, prefs);
    ASSERT_EQ(sm::prefs_trouble(), std::nullopt) << prefs;
    EXPECT_EQ(sm::load_prefs()["ai_permission"], "save");
    // Put in as the whole file over a data folder now in use, it keeps the first start's
    // screenshots off.
    EXPECT_FALSE(sm::get_screenshots_enabled());

    // The linked spreadsheet it names is not there: the list comes from "projects.csv".
    const std::vector<pd::Project> loaded = pd::load_projects();
    ASSERT_EQ(numbers_of(loaded), (std::vector<std::string>{"2024-017", "2023-102", "2019-004"}));
    EXPECT_EQ(loaded[1].name, "Harbour Bridge, Phase 2");
    EXPECT_EQ(loaded[1].status, "Active");
    EXPECT_EQ(loaded[2].status, "Inactive");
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

// The first fill marks a local mode only where the user wrote none: a mode that gives a local
// store here ("Shared" with no path yet, a misspelling, another type) is the user's and stays.
TEST_F(MigrateTest, TheFirstFillWritesNoModeOverOneTheUserWrote) {
    const std::vector<std::pair<Json, std::string>> cases = {{"Shared", "shared"},
                                                             {"sharde", "local"},
                                                             {false, "local"},
                                                             {Json::array({"shared"}), "local"}};
    for (const auto& [mode, read_as] : cases) {
        SCOPED_TRACE(mode.dump());
        fs::remove(sm::PROJECTS_STORE_PATH);
        legacy_csv(LEGACY);
        write_prefs({{"project_list_mode", mode}});

        EXPECT_EQ(numbers_of(pd::load_projects()), (std::vector<std::string>{"24-015", "24-016"}));
        const Json prefs = read_prefs();
        EXPECT_EQ(prefs["project_list_mode"], mode);
        EXPECT_EQ(prefs["project_list_migrated_from"], pd::DEFAULT_CSV_PATH.string());
        EXPECT_EQ(pd::get_project_list_mode(), read_as);
    }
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

// ---- A spreadsheet linked after the list was first read -------------------------------------

// The list in use follows the link as it is now: a spreadsheet linked since the list was filled
// from "projects.csv" (or since the last spreadsheet) is read at the next use, as an import of
// a linked file is: names and statuses follow it, and the projects it lacks become inactive.
TEST_F(MigrateTest, ASpreadsheetLinkedAfterTheListWasFirstReadIsRead) {
    legacy_csv(LEGACY);
    ASSERT_EQ(numbers_of(pd::load_projects()), (std::vector<std::string>{"24-015", "24-016"}));

    const fs::path linked = home_ / "firm" / "Jobs.csv";
    qb_test::write_file(linked,
                        "Job No,Job Name,Status\r\n24-016,Jones Library,\r\nL-1,Linked one,\r\n");
    link_source(linked);
    testing::internal::CaptureStdout();
    const std::vector<pd::Project> loaded = pd::load_projects();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(numbers_of(loaded), (std::vector<std::string>{"24-015", "24-016", "L-1"}));
    EXPECT_EQ(numbers_of(pd::get_project_store().load_active()),
              (std::vector<std::string>{"24-016", "L-1"}));
    EXPECT_EQ(loaded[1].name, "Jones Library");
    const Json doc = get_doc(sm::PROJECTS_STORE_PATH);
    EXPECT_EQ(doc["source"]["path"], linked.string());
    EXPECT_EQ(row_of(doc, "24-015")["status"], "Inactive");
    EXPECT_TRUE(told_after_a_load().empty());

    // Read once: later changes of the same file wait for an import, as before.
    const std::string written = qb_test::read_file(sm::PROJECTS_STORE_PATH);
    qb_test::write_file(linked, "Job No,Job Name\r\nL-9,Later\r\n");
    EXPECT_EQ(numbers_of(pd::load_projects()),
              (std::vector<std::string>{"24-015", "24-016", "L-1"}));
    EXPECT_EQ(qb_test::read_file(sm::PROJECTS_STORE_PATH), written);

    // Another spreadsheet linked in its place is read in turn, written with a "~" or not.
    qb_test::write_file(home_ / "firm" / "other.csv", "Job No,Job Name\r\nO-1,Other\r\n");
    link_source("~/firm/other.csv");
    EXPECT_EQ(numbers_of(pd::load_projects()),
              (std::vector<std::string>{"24-015", "24-016", "L-1", "O-1"}));
    EXPECT_EQ(numbers_of(pd::get_project_store().load_active()), std::vector<std::string>{"O-1"});
}

TEST_F(MigrateTest, ASpreadsheetLinkedLaterThatCannotBeReadIsToldAndTheListKept) {
    const fs::path firm = home_ / "firm";
    struct Case {
        const char* label;
        std::string file;  // empty: not there
        std::string bytes;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"missing", "", "", "it does not exist"},
        {"another format", "projects.txt", "Project Number,Project Name\n1,One\n",
         "a project list must be a .csv or an .xlsx file"},
        {"no number column", "list.csv", "Client,Hours\n1,2\n",
         "no header row with a column for the project number and the project name was found: "
         "its header row holds \"Client\", \"Hours\""},
        {"no rows", "list.csv", "Job No,Job Name\n,Nameless\n",
         "no row below its header row has both a project number (column \"Job No\") and a "
         "project name (column \"Job Name\")"},
    };
    legacy_csv(LEGACY);
    ASSERT_EQ(numbers_of(pd::load_projects()), (std::vector<std::string>{"24-015", "24-016"}));
    const std::string written = qb_test::read_file(sm::PROJECTS_STORE_PATH);
    for (const Case& c : cases) {
        fs::remove_all(firm);
        const fs::path linked = firm / (c.file.empty() ? "projects.csv" : c.file);
        if (!c.file.empty()) {
            qb_test::write_file(linked, c.bytes);
        }
        link_source(linked);
        EXPECT_EQ(
            told_after_a_load(),
            std::vector<std::string>{
                "The project list linked in prefs.json (\"project_source_path\"), " +
                linked.string() + ", could not be read: " + c.why +
                ". The projects were taken from " + pd::DEFAULT_CSV_PATH.string() + " instead."})
            << c.label;
        EXPECT_EQ(numbers_of(pd::load_projects()), (std::vector<std::string>{"24-015", "24-016"}))
            << c.label;
        EXPECT_EQ(qb_test::read_file(sm::PROJECTS_STORE_PATH), written) << c.label;
    }
    // Where the user looks: the tray's notices and the assistant's setup draw from the same.
    bool named = false;
    for (const sm::UnreadableFile& file : quillbrook_core::notices::unreadable_files()) {
        named = named || file.sentence.find("could not be read: no row below") != std::string::npos;
    }
    EXPECT_TRUE(named);

    // Mended, it is read at the next use; unlinked, nothing is told of it.
    qb_test::write_file(firm / "list.csv", "Job No,Job Name\n24-016,Jones\n");
    EXPECT_TRUE(told_after_a_load().empty());
    EXPECT_EQ(numbers_of(pd::get_project_store().load_active()),
              std::vector<std::string>{"24-016"});
    link_source(firm / "gone.csv");
    EXPECT_EQ(told_after_a_load().size(), 1u);
    Json prefs = read_prefs();
    prefs.erase("project_source_path");
    write_prefs(prefs);
    EXPECT_TRUE(told_after_a_load().empty());
}

// A list that does not read is never written over, for a link either.
TEST_F(MigrateTest, ASpreadsheetLinkedLaterIsNotWrittenOverAListThatDoesNotRead) {
    qb_test::write_file(sm::PROJECTS_STORE_PATH, "{broken");
    const fs::path linked = home_ / "jobs.csv";
    qb_test::write_file(linked, "Job No,Job Name\r\nJ-1,Job\r\n");
    link_source(linked);
    EXPECT_EQ(
        told_after_a_load(),
        std::vector<std::string>{
            "The project list linked in prefs.json (\"project_source_path\"), " + linked.string() +
            ", was not read into the project list: " + sm::PROJECTS_STORE_PATH.string() +
            " cannot be read, and is never written over."});
    EXPECT_EQ(qb_test::read_file(sm::PROJECTS_STORE_PATH), "{broken");
}

// A shared list is the firm's: one user's link is told, not read into it.
TEST_F(MigrateTest, ASpreadsheetLinkedLaterIsNotReadIntoASharedList) {
    const fs::path shared = firm_ / "projects.json";
    put_doc(shared, doc_with(Json::array({row("F-1", "Firm")})));
    write_prefs({{"project_list_mode", "shared"}, {"project_list_shared_path", shared.string()}});
    ASSERT_EQ(numbers_of(pd::load_projects()), std::vector<std::string>{"F-1"});
    const std::string firm_list = qb_test::read_file(shared);

    const fs::path linked = home_ / "mine.csv";
    qb_test::write_file(linked, "Job No,Job Name\r\nM-1,Mine\r\n");
    link_source(linked);
    EXPECT_EQ(
        told_after_a_load(),
        std::vector<std::string>{
            "The project list linked in prefs.json (\"project_source_path\"), " + linked.string() +
            ", is not read: the project list is shared from " + shared.string() +
            ", and a shared list is not changed by a spreadsheet one user links."});
    EXPECT_EQ(numbers_of(pd::load_projects()), std::vector<std::string>{"F-1"});
    EXPECT_EQ(qb_test::read_file(shared), firm_list);
}

}  // namespace
}  // namespace project_data_test
