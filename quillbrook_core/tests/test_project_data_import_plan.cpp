// Import plans: the plan record's summary and rows, a plan made against a project list and
// applied through the store, and the refusals of files that cannot be planned.
#include "foundation/errors.hpp"
#include "foundation/files.hpp"
#include "project_data/internal.hpp"
#include "project_data_import_fixture.hpp"
#include "project_store_fixture.hpp"

namespace project_data_test {
namespace {

using Names = std::vector<std::string>;

pd::ImportRow import_row(const std::string& number) {
    return pd::ImportRow{number, "Name " + number, std::nullopt};
}

TEST(ImportPlanRecord, SummaryRowsAndNoop) {
    struct Case {
        std::size_t added, changed, unchanged, missing;
        const char* summary;
        bool noop;
    };
    const std::vector<Case> cases = {
        {0, 0, 0, 0, "0 new, 0 changed, 0 unchanged", true},
        {0, 0, 5, 0, "0 new, 0 changed, 5 unchanged", true},
        {0, 0, 0, 1, "0 new, 0 changed, 1 not in file, 0 unchanged", false},
        {3, 1, 10, 2, "3 new, 1 changed, 2 not in file, 10 unchanged", false},
        {0, 1, 0, 0, "0 new, 1 changed, 0 unchanged", false},
    };
    for (const Case& c : cases) {
        pd::ImportPlan plan{"/x/list.csv", Json::object()};
        for (std::size_t i = 0; i < c.added; ++i) {
            plan.added.push_back(import_row("A" + std::to_string(i)));
        }
        for (std::size_t i = 0; i < c.changed; ++i) {
            plan.changed.push_back(import_row("C" + std::to_string(i)));
        }
        for (std::size_t i = 0; i < c.unchanged; ++i) {
            plan.unchanged.push_back(import_row("U" + std::to_string(i)));
        }
        for (std::size_t i = 0; i < c.missing; ++i) {
            plan.missing.push_back(pd::Project{.number = "M" + std::to_string(i), .name = "m"});
        }
        EXPECT_EQ(plan.summary(), c.summary);
        EXPECT_EQ(plan.is_noop(), c.noop) << c.summary;
    }

    // rows(): added, then changed, then unchanged, whatever order they were filled in.
    pd::ImportPlan plan{"/x/list.csv", Json::object()};
    plan.unchanged.push_back(import_row("u"));
    plan.changed.push_back(import_row("c"));
    plan.added.push_back(import_row("a"));
    plan.missing.push_back(pd::Project{.number = "m", .name = "m"});
    Names numbers;
    for (const pd::ImportRow& row : plan.rows()) {
        numbers.push_back(row.number);
    }
    EXPECT_EQ(numbers, (Names{"a", "c", "u"}));
}

class ImportPlanTest : public ProjectStoreTest {
  protected:
    fs::path csv(const std::string& bytes, const std::string& name = "list.csv") {
        const fs::path path = root_ / name;
        qb_test::write_file(path, bytes);
        return path;
    }
    static Json with_status(Json r, const Json& status) {
        if (status.is_null()) {
            r.erase("status");
        } else {
            r["status"] = status;
        }
        return r;
    }
    static Names numbers_of(const std::vector<pd::ImportRow>& rows) {
        Names numbers;
        for (const pd::ImportRow& r : rows) {
            numbers.push_back(r.number);
        }
        return numbers;
    }
    static const pd::ImportRow& find_row(const pd::ImportPlan& plan, const std::string& number) {
        static const pd::ImportRow none{"", "", std::nullopt};
        for (const std::vector<pd::ImportRow>* list :
             {&plan.added, &plan.changed, &plan.unchanged}) {
            for (const pd::ImportRow& r : *list) {
                if (r.number == number) {
                    return r;
                }
            }
        }
        ADD_FAILURE() << "no planned row " << number;
        return none;
    }

    // A list with one project of each kind the plan tells apart, a private overlay, and a file
    // naming most of them.
    void lay_out_list() {
        const Json tomb = "2024-02-01T08:00:00";
        put_doc(sm::PROJECTS_STORE_PATH, doc_with(Json::array({
                                             row("24-001", "Library"),
                                             row("24-002", "Bridge"),
                                             with_status(row("24-003", "Hall"), "Inactive"),
                                             row("24-004", "Old", "2024-01-01T09:00:00", tomb),
                                             row("24-005", "Gone"),
                                             row("24-006", "Buried", "2024-01-01T09:00:00", tomb),
                                             row("24-007", "Trailing "),
                                             row("24-008", ""),
                                             with_status(row("24-009", "Plain"), nullptr),
                                             row("AB-1", "Case"),
                                         })));
        Json p1 = row("P-1", "Private");
        p1["private"] = true;
        Json p2 = row("P-2", "Secret");
        p2["private"] = true;
        put_doc(sm::PRIVATE_PROJECTS_PATH, doc_with(Json::array({p1, p2})));
        source_ =
            csv("Job No.,Project Title,Status\n"
                "24-001,Library,Active\n"
                "24-002,Bridge Works,Active\n"
                "24-003,Hall,\n"
                "24-004,Old,Active\n"
                "NEW-1,New One,Closed\n"
                " 24-001 ,Repeat,Active\n"
                "ab-1,case,Active\n"
                "P-1,Private,Active\n"
                "24-007,Trailing,Active\n"
                "24-008,Filled,Active\n"
                "24-009,Plain,Active\n");
    }

    fs::path source_;
};

TEST_F(ImportPlanTest, PlansEachRowAgainstTheListWithoutWriting) {
    lay_out_list();
    const std::string list_bytes = qb_test::read_file(sm::PROJECTS_STORE_PATH);
    const std::string private_bytes = qb_test::read_file(sm::PRIVATE_PROJECTS_PATH);

    pd::ProjectStore store(sm::PROJECTS_STORE_PATH, std::nullopt, sm::PRIVATE_PROJECTS_PATH);
    const pd::ImportPlan plan = store.plan_import(source_);

    EXPECT_EQ(plan.source_path, source_.string());
    EXPECT_EQ(plan.columns.dump(),
              R"({"project_number":"Job No.","project_name":"Project Title","status":"Status"})");
    EXPECT_TRUE(plan.has_status_column);
    // The nameless stored row 24-008 is no listed project: its file row is new.
    EXPECT_EQ(numbers_of(plan.added), (Names{"NEW-1", "24-008"}));
    EXPECT_EQ(numbers_of(plan.changed), (Names{"24-002", "24-004", "ab-1"}));
    // The trailing blank of a stored name is gone once read; the private project is planned
    // against the overlay; a row without status never changes one.
    EXPECT_EQ(numbers_of(plan.unchanged), (Names{"24-001", "24-003", "P-1", "24-007", "24-009"}));
    // Tombstones, private projects and nameless rows are never missing.
    ASSERT_EQ(plan.missing.size(), 1u);
    EXPECT_EQ(plan.missing[0].number, "24-005");
    EXPECT_EQ(plan.summary(), "2 new, 3 changed, 1 not in file, 5 unchanged");

    EXPECT_EQ(find_row(plan, "NEW-1"), (pd::ImportRow{"NEW-1", "New One", "Inactive"}));
    EXPECT_EQ(find_row(plan, "24-002"), (pd::ImportRow{.number = "24-002",
                                                       .name = "Bridge Works",
                                                       .status = "Active",
                                                       .current_name = "Bridge",
                                                       .current_status = "Active",
                                                       .name_changed = true}));
    EXPECT_EQ(find_row(plan, "24-004").restored, true);
    EXPECT_FALSE(find_row(plan, "24-004").name_changed);
    EXPECT_EQ(find_row(plan, "ab-1").current_name, "Case");
    EXPECT_TRUE(find_row(plan, "ab-1").name_changed);
    EXPECT_EQ(find_row(plan, "24-003"), (pd::ImportRow{.number = "24-003",
                                                       .name = "Hall",
                                                       .status = std::nullopt,
                                                       .current_name = "Hall",
                                                       .current_status = "Inactive"}));
    EXPECT_EQ(find_row(plan, "24-009").current_status, "Active");
    EXPECT_EQ(find_row(plan, "24-001").name, "Library");

    EXPECT_EQ(qb_test::read_file(sm::PROJECTS_STORE_PATH), list_bytes);
    EXPECT_EQ(qb_test::read_file(sm::PRIVATE_PROJECTS_PATH), private_bytes);
}

TEST_F(ImportPlanTest, ApplyingMergesThePlanAndStampsTheSource) {
    lay_out_list();
    pd::ProjectStore store(sm::PROJECTS_STORE_PATH, std::nullopt, sm::PRIVATE_PROJECTS_PATH);
    const pd::ImportPlan plan = store.plan_import(source_);
    const std::string private_bytes = qb_test::read_file(sm::PRIVATE_PROJECTS_PATH);

    const pd::ImportResult result = store.apply_import(plan);
    // The merge works on the stored rows: the trailing blank, the missing status and the empty
    // name are rewritten, and the private number becomes a list row of its own.
    EXPECT_EQ(result, (pd::ImportResult{true, "ok", {2, 6, 2, 1, 0, 1}, 11}));
    const Json doc = get_doc(sm::PROJECTS_STORE_PATH);
    EXPECT_EQ(row_of(doc, "NEW-1")["status"], "Inactive");
    EXPECT_EQ(row_of(doc, "24-002")["name"], "Bridge Works");
    EXPECT_TRUE(row_of(doc, "24-004")["deleted_at"].is_null());
    EXPECT_EQ(row_of(doc, "24-005")["status"], "Active");
    EXPECT_EQ(row_of(doc, "24-003")["status"], "Inactive");
    EXPECT_EQ(row_of(doc, "AB-1")["name"], "case");
    EXPECT_EQ(doc["source"].dump(), Json({{"path", source_.string()},
                                          {"mtime", pd::_source_stamp(source_)["mtime"]},
                                          {"imported_at", "2024-03-15T11:53:20"}})
                                        .dump());
    EXPECT_EQ(qb_test::read_file(sm::PRIVATE_PROJECTS_PATH), private_bytes);
}

TEST_F(ImportPlanTest, ApplyingTheSamePlanAgainChangesNothingMore) {
    lay_out_list();
    pd::ProjectStore store(sm::PROJECTS_STORE_PATH, std::nullopt, sm::PRIVATE_PROJECTS_PATH);
    const pd::ImportPlan plan = store.plan_import(source_);
    const pd::ImportOptions retire{.missing_to_inactive = true};
    EXPECT_EQ(store.apply_import(plan, retire).counts.inactivated, 1);
    EXPECT_EQ(row_of(get_doc(sm::PROJECTS_STORE_PATH), "24-005")["status"], "Inactive");

    const pd::ImportResult again = store.apply_import(plan, retire);
    EXPECT_EQ(again, (pd::ImportResult{true, "ok", {0, 0, 10, 1, 0, 0}, 11}));
}

TEST_F(ImportPlanTest, WithoutRememberingTheSourceTheEarlierStampStays) {
    const Json earlier = {{"path", "/firm/old.xlsx"}, {"mtime", 1.5}, {"imported_at", "x"}};
    Json doc = doc_with(Json::array({row("24-001", "Library")}));
    doc["source"] = earlier;
    put_doc(sm::PROJECTS_STORE_PATH, doc);
    pd::ProjectStore store;
    const pd::ImportPlan plan = store.plan_import(csv("Number,Name\n24-002,Bridge\n"));
    const pd::ImportResult result =
        store.apply_import(plan, pd::ImportOptions{.remember_source = false});
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.count, 2);
    EXPECT_EQ(get_doc(sm::PROJECTS_STORE_PATH)["source"], earlier);
}

TEST_F(ImportPlanTest, FilesThatCannotBePlannedAreRefusedWithTheirStatus) {
    write_zip(root_ / "empty.xlsx", workbook_parts({sheet_xml("")}));
    struct Case {
        fs::path path;
        std::optional<Json> columns;
        const char* status;
    };
    const std::vector<Case> cases = {
        {csv("Number,Name\n1,A\n", "list.xls"), std::nullopt, "unsupported_format"},
        {csv("Number,Name\n1,A\n", "list.TXT"), std::nullopt, "unsupported_format"},
        {import_fixture("invalid_utf8.csv"), std::nullopt, "unsupported_format"},
        {import_fixture("blank_first_line.csv"), std::nullopt, "no_headers"},
        {root_ / "empty.xlsx", std::nullopt, "no_headers"},
        {csv("Client,Hours\nA,1\n", "hours.csv"), std::nullopt, "mapping_required"},
        {csv("Number,Name\n1,A\n", "mapped.csv"), Json{{"project_number", "Job"}},
         "mapping_invalid"},
        {csv("Number,Name\n1,\n,B\n", "empty_rows.csv"), std::nullopt, "no_projects"},
    };
    put_doc(sm::PROJECTS_STORE_PATH, doc_with(Json::array({row("24-001", "Library")})));
    const std::string before = qb_test::read_file(sm::PROJECTS_STORE_PATH);
    pd::ProjectStore store;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.filename().string());
        try {
            store.plan_import(c.path, c.columns);
            ADD_FAILURE() << "planned";
        } catch (const pd::ProjectImportError& error) {
            EXPECT_EQ(error.status, c.status);
            EXPECT_STREQ(error.what(), c.status);
            EXPECT_EQ(error.path, c.path);
        }
    }
    EXPECT_EQ(qb_test::read_file(sm::PROJECTS_STORE_PATH), before);
}

TEST_F(ImportPlanTest, ReadingFailuresReachTheCallerUnchanged) {
    qb_test::write_file(root_ / "damaged.xlsx", "not a workbook");
    pd::ProjectStore store;
    EXPECT_THROW(store.plan_import(root_ / "damaged.xlsx"), pd::SourceReadError);
    EXPECT_THROW(store.plan_import(root_ / "absent.csv"), foundation::files::FileError);
}

TEST_F(ImportPlanTest, AHomeFolderPathIsExpanded) {
    qb_test::write_file(home_ / "lists" / "firm.csv", "Number,Name\n1,A\n");
    pd::ProjectStore store;
    EXPECT_EQ(store.plan_import("~/lists/firm.csv").source_path,
              (home_ / "lists" / "firm.csv").string());
    try {
        store.plan_import("~/lists/firm.xls");
        ADD_FAILURE() << "planned";
    } catch (const pd::ProjectImportError& error) {
        EXPECT_EQ(error.path, home_ / "lists" / "firm.xls");
    }
}

TEST_F(ImportPlanTest, AnUnreachableSharedListIsPlannedFromTheMirrorAndNotWritten) {
    put_doc(sm::PROJECTS_STORE_PATH, doc_with(Json::array({row("24-001", "Library")})));
    const std::string mirror = qb_test::read_file(sm::PROJECTS_STORE_PATH);
    pd::ProjectStore store(sm::PROJECTS_STORE_PATH, firm_ / "projects.json");
    const pd::ImportPlan plan = store.plan_import(csv("Number,Name\n24-001,Library\n24-002,B\n"));
    EXPECT_EQ(numbers_of(plan.unchanged), (Names{"24-001"}));
    EXPECT_EQ(numbers_of(plan.added), (Names{"24-002"}));

    const pd::ImportResult result = store.apply_import(plan);
    EXPECT_EQ(result, (pd::ImportResult{false, "shared_unavailable", {}, 0}));
    EXPECT_EQ(qb_test::read_file(sm::PROJECTS_STORE_PATH), mirror);
    EXPECT_FALSE(fs::exists(firm_ / "projects.json"));
}

}  // namespace
}  // namespace project_data_test
