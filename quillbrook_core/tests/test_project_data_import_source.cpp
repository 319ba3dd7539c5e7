// The linked project spreadsheet: its two settings, inspecting a file, importing it through
// the store, importing it again only once it was modified, and the path comparison.
#include <fcntl.h>
#include <sys/stat.h>

#include "foundation/errors.hpp"
#include "foundation/numbers.hpp"
#include "foundation/text.hpp"
#include "project_data/internal.hpp"
#include "project_data_import_fixture.hpp"
#include "project_store_fixture.hpp"

namespace project_data_test {
namespace {

using Names = std::vector<std::string>;
using Sync = std::tuple<bool, std::string, int>;

class ImportSourceTest : public ProjectStoreTest {
  protected:
    fs::path csv(const std::string& bytes, const std::string& name = "firm.csv") {
        const fs::path path = root_ / name;
        qb_test::write_file(path, bytes);
        return path;
    }
    // Sets the file's modification time to the given seconds since 1970.
    static void set_mtime(const fs::path& path, double seconds) {
        const auto whole = static_cast<time_t>(seconds);
        const timespec times[2] = {{whole, 0}, {whole, static_cast<long>((seconds - whole) * 1e9)}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    static double mtime_of(const fs::path& path) {
        return pd::_source_stamp(path)["mtime"].get<double>();
    }
    // The project list document, with its "source" stamp replaced by this one.
    static void restamp(const Json& stamp) {
        Json doc = get_doc(sm::PROJECTS_STORE_PATH);
        doc["source"] = stamp;
        put_doc(sm::PROJECTS_STORE_PATH, doc);
    }
    static std::string list_bytes() { return qb_test::read_file(sm::PROJECTS_STORE_PATH); }
    // An empty list document, so that no first-use migration takes the linked file.
    static void start_empty_list() { put_doc(sm::PROJECTS_STORE_PATH, doc_with(Json::array())); }
};

// ---- The settings ---------------------------------------------------------------------------

TEST_F(ImportSourceTest, TheLinkedPathIsStoredExpandedAndRemovedWhenEmpty) {
    pd::set_project_source_path(fs::path("~/lists//firm.xlsx"));
    EXPECT_EQ(read_prefs()[pd::PROJECT_SOURCE_PREF_KEY], (home_ / "lists" / "firm.xlsx").string());
    EXPECT_EQ(pd::get_project_source_path(), home_ / "lists" / "firm.xlsx");
    EXPECT_EQ(pd::get_effective_project_source_path(), home_ / "lists" / "firm.xlsx");

    for (const std::optional<fs::path>& cleared :
         {std::optional<fs::path>(fs::path("")), std::optional<fs::path>(std::nullopt)}) {
        pd::set_project_source_path(fs::path("/firm/list.csv"));
        pd::set_project_source_path(cleared);
        EXPECT_FALSE(read_prefs().contains(pd::PROJECT_SOURCE_PREF_KEY));
        EXPECT_EQ(pd::get_project_source_path(), std::nullopt);
    }

    // A stored value that names no path reads as none.
    for (const Json& stored : {Json(""), Json(5), Json::array({"/a.csv"}), Json(nullptr)}) {
        write_prefs({{pd::PROJECT_SOURCE_PREF_KEY, stored}});
        EXPECT_EQ(pd::get_project_source_path(), std::nullopt) << stored.dump();
    }
    write_prefs({{pd::PROJECT_SOURCE_PREF_KEY, "~/firm.csv"}});
    EXPECT_EQ(pd::get_project_source_path(), home_ / "firm.csv");
}

TEST_F(ImportSourceTest, TheColumnMappingReadsBackOnlyAsAnObject) {
    const Json mapping = {
        {"project_number", "Job No."}, {"project_name", "Title"}, {"status", nullptr}};
    pd::set_project_source_columns(mapping);
    EXPECT_EQ(read_prefs()[pd::PROJECT_SOURCE_COLUMNS_PREF_KEY], mapping);
    EXPECT_EQ(pd::get_project_source_columns(), mapping);

    pd::set_project_source_columns(Json::object());
    EXPECT_FALSE(read_prefs().contains(pd::PROJECT_SOURCE_COLUMNS_PREF_KEY));
    pd::set_project_source_columns(mapping);
    pd::set_project_source_columns(std::nullopt);
    EXPECT_FALSE(read_prefs().contains(pd::PROJECT_SOURCE_COLUMNS_PREF_KEY));

    for (const Json& stored : {Json::array({"Job No."}), Json("Job No."), Json(3)}) {
        write_prefs({{pd::PROJECT_SOURCE_COLUMNS_PREF_KEY, stored}});
        EXPECT_EQ(pd::get_project_source_columns(), Json::object()) << stored.dump();
    }
}

// ---- Inspecting a file ------------------------------------------------------------------------

TEST_F(ImportSourceTest, InspectReadsAFileAndGuessesEachColumnOnce) {
    fs::copy_file(import_fixture("libreoffice.xlsx"), home_ / "LIST.XLSX");
    struct Case {
        fs::path path;
        const char* result;
    };
    const std::vector<Case> cases = {
        {"~/LIST.XLSX",
         R"({"path":"HOME/LIST.XLSX","format":"xlsx","headers":["Job No.","Project Title","Column 3","Status","Budget"],)"
         R"("row_count":4,"guessed_columns":{"project_number":"Job No.","project_name":"Project Title","status":"Status"}})"},
        // Project is the best guess for both number and name: it is offered as the number only.
        {csv("Project,Client\nA,B\n", "both.Csv"),
         R"({"path":"ROOT/both.Csv","format":"csv","headers":["Project","Client"],"row_count":1,)"
         R"("guessed_columns":{"project_number":"Project","project_name":null,"status":null}})"},
    };
    for (const Case& c : cases) {
        std::string expected = c.result;
        expected = foundation::text::replace_all(expected, "HOME", home_.string());
        expected = foundation::text::replace_all(expected, "ROOT", root_.string());
        EXPECT_EQ(pd::inspect_project_source(c.path).dump(), expected);
    }
    try {
        pd::inspect_project_source(csv("Number,Name\n", "list.xlsm"));
        ADD_FAILURE() << "inspected";
    } catch (const foundation::ValueError& error) {
        EXPECT_STREQ(error.what(), "Unsupported project source format");
    }
    EXPECT_THROW(pd::inspect_project_source(import_fixture("invalid_utf8.csv")),
                 foundation::ValueError);
}

// ---- Importing ----------------------------------------------------------------------------------

TEST_F(ImportSourceTest, ImportFollowsTheFileAndRetiresWhatItNoLongerLists) {
    put_doc(sm::PROJECTS_STORE_PATH,
            doc_with(Json::array({row("24-001", "Old name"), row("24-002", "Dropped")})));
    const fs::path file = csv("Number,Name,Status\n24-001,Library,Closed\n24-003,New,\n");
    EXPECT_EQ(pd::import_projects_from_source(file), (std::pair<int, std::string>{3, "ok"}));
    const Json doc = get_doc(sm::PROJECTS_STORE_PATH);
    EXPECT_EQ(row_of(doc, "24-001")["name"], "Library");
    EXPECT_EQ(row_of(doc, "24-001")["status"], "Inactive");
    EXPECT_EQ(row_of(doc, "24-002")["status"], "Inactive");
    EXPECT_EQ(row_of(doc, "24-003")["status"], "Active");
    EXPECT_EQ(doc["source"]["path"], file.string());

    // A refused plan writes nothing and reports its status with no count.
    const std::string before = list_bytes();
    EXPECT_EQ(pd::import_projects_from_source(csv("Client,Hours\nA,1\n", "hours.csv")),
              (std::pair<int, std::string>{0, "mapping_required"}));
    EXPECT_EQ(pd::import_projects_from_source(csv("x", "list.ods")),
              (std::pair<int, std::string>{0, "unsupported_format"}));
    EXPECT_EQ(list_bytes(), before);
    // Failures the plan does not turn into a status reach the caller.
    EXPECT_THROW(pd::import_projects_from_source(root_ / "absent.csv"), std::exception);
}

TEST_F(ImportSourceTest, AnUnreachableSharedListReportsItselfWithTheLiveCount) {
    put_doc(sm::PROJECTS_STORE_PATH, doc_with(Json::array({row("24-001", "Library")})));
    write_prefs({{pd::PROJECT_LIST_MODE_PREF_KEY, "shared"},
                 {pd::PROJECT_LIST_SHARED_PATH_PREF_KEY, (firm_ / "projects.json").string()}});
    const fs::path file = csv("Number,Name\n24-001,Library\n24-002,Bridge\n");
    EXPECT_EQ(pd::import_projects_from_source(file),
              (std::pair<int, std::string>{1, "shared_unavailable"}));
    EXPECT_EQ(pd::sync_projects_from_source(file), (Sync{false, "shared_unavailable", 1}));
}

// ---- Importing again
// ------------------------------------------------------------------------------

TEST_F(ImportSourceTest, ReimportsOnlyWhenTheFileWasModifiedSince) {
    start_empty_list();
    const fs::path file = csv("Number,Name\n24-001,Library\n24-002,Bridge\n");
    set_mtime(file, 1'700'000'000.25);
    pd::set_project_source_path(file);

    EXPECT_EQ(pd::sync_projects_from_source(), (Sync{true, "updated", 2}));
    EXPECT_EQ(get_doc(sm::PROJECTS_STORE_PATH)["source"]["mtime"], 1'700'000'000.25);

    // Straight after an import: current, and nothing written.
    const std::string bytes = list_bytes();
    EXPECT_EQ(pd::sync_projects_from_source(), (Sync{false, "current", 2}));
    EXPECT_EQ(pd::sync_projects_from_source(file), (Sync{false, "current", 2}));
    EXPECT_EQ(list_bytes(), bytes);

    // An older copy put in its place still counts as current.
    set_mtime(file, 1'600'000'000.0);
    EXPECT_EQ(pd::sync_projects_from_source(), (Sync{false, "current", 2}));

    // Touched later, same content: imported again.
    set_mtime(file, 1'700'000'000.5);
    EXPECT_EQ(pd::sync_projects_from_source(), (Sync{true, "updated", 2}));
    EXPECT_EQ(get_doc(sm::PROJECTS_STORE_PATH)["source"]["mtime"], 1'700'000'000.5);
    EXPECT_EQ(pd::sync_projects_from_sharepoint(), false);
}

TEST_F(ImportSourceTest, WhatTheStampMustHoldForTheFileToBeCurrent) {
    start_empty_list();
    const fs::path file = csv("Number,Name\n24-001,Library\n");
    pd::set_project_source_path(file);
    ASSERT_EQ(pd::sync_projects_from_source(), (Sync{true, "updated", 1}));
    const double mtime = mtime_of(file);
    const Json stamp = get_doc(sm::PROJECTS_STORE_PATH)["source"];

    struct Case {
        const char* name;
        Json stamp;
        const char* status;
    };
    const auto with = [&stamp](const char* key, const Json& value) {
        Json changed = stamp;
        changed[key] = value;
        return changed;
    };
    std::string doubled = file.string();
    doubled.insert(doubled.rfind('/'), "/./");
    std::string upper = file.string();
    upper.back() = 'V';
    const std::vector<Case> cases = {
        {"the stamp as written", stamp, "current"},
        {"the same path with redundant parts", with("path", doubled), "current"},
        {"the time as numeric text", with("mtime", foundation::float_repr(mtime)), "current"},
        // On Linux two names that differ in case are two files.
        {"a path differing in letter case", with("path", upper), "updated"},
        {"another file", with("path", (root_ / "other.csv").string()), "updated"},
        {"no path", Json{{"mtime", mtime}}, "updated"},
        {"an older time", with("mtime", mtime - 1), "updated"},
        {"no time", with("mtime", nullptr), "updated"},
        {"no stamp", nullptr, "updated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restamp(c.stamp);
        EXPECT_EQ(std::get<1>(pd::sync_projects_from_source()), c.status);
    }
}

TEST_F(ImportSourceTest, AnEmptyListIsImportedEvenWhenTheStampMatches) {
    const fs::path file = csv("Number,Name\n24-001,Library\n");
    Json doc = doc_with(Json::array());
    doc["source"] = pd::_source_stamp(file);
    put_doc(sm::PROJECTS_STORE_PATH, doc);
    EXPECT_EQ(pd::sync_projects_from_source(file), (Sync{true, "updated", 1}));
}

TEST_F(ImportSourceTest, ReimportStatusesWithoutAnImport) {
    put_doc(sm::PROJECTS_STORE_PATH, doc_with(Json::array({row("24-001", "Library")})));
    EXPECT_EQ(pd::sync_projects_from_source(), (Sync{false, "no_source", 1}));
    EXPECT_EQ(pd::sync_projects_from_source(fs::path("")), (Sync{false, "no_source", 1}));
    EXPECT_EQ(pd::sync_projects_from_source(root_ / "absent.csv"),
              (Sync{false, "missing_source", 1}));
    EXPECT_EQ(pd::sync_projects_from_source(csv("Client,Hours\nA,1\n")),
              (Sync{false, "mapping_required", 0}));
}

TEST_F(ImportSourceTest, TheSavedMappingIsUsedUnlessOneIsGiven) {
    start_empty_list();
    const fs::path file = csv("Ref,Label,Other\nR1,First,O1\n");
    pd::set_project_source_path(file);
    pd::set_project_source_columns(Json{{"project_number", "Ref"}, {"project_name", "Label"}});
    EXPECT_EQ(pd::sync_projects_from_source(), (Sync{true, "updated", 1}));
    EXPECT_EQ(row_of(get_doc(sm::PROJECTS_STORE_PATH), "R1")["name"], "First");

    set_mtime(file, mtime_of(file) + 10);
    const Json given = {{"project_number", "Other"}, {"project_name", "Label"}};
    EXPECT_EQ(pd::sync_projects_from_source(std::nullopt, given), (Sync{true, "updated", 2}));
    EXPECT_EQ(row_of(get_doc(sm::PROJECTS_STORE_PATH), "O1")["name"], "First");
}

TEST_F(ImportSourceTest, AFailureInsideTheReimportIsAWarningAndTheErrorStatus) {
    start_empty_list();
    const fs::path file = csv("Number,Name\n24-001,Library\n");
    pd::set_project_source_path(file);
    ASSERT_EQ(pd::sync_projects_from_source(), (Sync{true, "updated", 1}));
    Json stamp = get_doc(sm::PROJECTS_STORE_PATH)["source"];
    stamp["mtime"] = "yesterday";
    restamp(stamp);
    const std::string bytes = list_bytes();

    testing::internal::CaptureStdout();
    EXPECT_EQ(pd::sync_projects_from_source(), (Sync{false, "error", 0}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning: could not sync projects from source '" + file.string() +
                  "': could not convert string to float: 'yesterday'\n");
    EXPECT_EQ(list_bytes(), bytes);

    // A damaged workbook is caught the same way.
    qb_test::write_file(root_ / "damaged.xlsx", "not a workbook");
    testing::internal::CaptureStdout();
    EXPECT_EQ(pd::sync_projects_from_source(root_ / "damaged.xlsx"), (Sync{false, "error", 0}));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("not a zip archive"), std::string::npos);
}

TEST_F(ImportSourceTest, AMigratedListIsAlreadyCurrent) {
    // The first use of a new list takes the linked file and stamps it, so the first re-import
    // finds nothing to do.
    const fs::path file = csv("Number,Name\n24-001,Library\n");
    pd::set_project_source_path(file);
    ASSERT_FALSE(fs::exists(sm::PROJECTS_STORE_PATH));
    EXPECT_EQ(pd::sync_projects_from_source(), (Sync{false, "current", 1}));
}

// ---- Helpers ------------------------------------------------------------------------------------

TEST_F(ImportSourceTest, SameFileComparesThePathsExactlyAfterFoldingRedundantParts) {
    const std::vector<std::tuple<std::optional<fs::path>, std::optional<fs::path>, bool>> cases = {
        {fs::path("/firm/list.csv"), fs::path("/firm/list.csv"), true},
        {fs::path("/firm//lists/./../list.csv"), fs::path("/firm/list.csv"), true},
        {fs::path("/firm/lists/"), fs::path("/firm/lists"), true},
        {fs::path("list.csv"), fs::current_path() / "list.csv", true},
        {fs::path("/firm/List.csv"), fs::path("/firm/list.csv"), false},
        {fs::path("\\firm\\list.csv"), fs::path("/firm/list.csv"), false},
        {fs::path("/firm/a.csv"), fs::path("/firm/b.csv"), false},
        {std::nullopt, fs::path("/firm/list.csv"), false},
        {std::nullopt, std::nullopt, false},
        {fs::path(""), fs::path(""), false},
    };
    for (const auto& [a, b, same] : cases) {
        EXPECT_EQ(pd::_same_file(a, b), same)
            << (a ? a->string() : "none") << " and " << (b ? b->string() : "none");
    }
}

TEST_F(ImportSourceTest, TheSourceStampHoldsPathTimeAndMomentInThatOrder) {
    const fs::path file = csv("Number,Name\n");
    set_mtime(file, 1'700'000'123.5);
    EXPECT_EQ(pd::_source_stamp(file).dump(),
              R"({"path":")" + file.string() +
                  R"(","mtime":1700000123.5,"imported_at":"2024-03-15T11:53:20"})");
    EXPECT_EQ(pd::_source_stamp(root_ / "absent.csv")["mtime"], 0.0);
}

TEST_F(ImportSourceTest, ProjectCountIsTheLiveListAndNeverFails) {
    EXPECT_EQ(pd::_project_count(), 0);
    put_doc(sm::PROJECTS_STORE_PATH,
            doc_with(Json::array({row("24-001", "A"), row("24-002", "B", "x", "2024-02-01")})));
    EXPECT_EQ(pd::_project_count(), 1);
}

}  // namespace
}  // namespace project_data_test
