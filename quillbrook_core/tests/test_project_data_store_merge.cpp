// Merging imported rows: the counts and the rows they leave, as a table, and the status words
// of a merge that cannot read or write its document.
#include "project_store_fixture.hpp"

namespace project_data_test {
namespace {

class MergeTest : public ProjectStoreTest {};

constexpr const char* NOW = "2024-03-15T11:53:20";
constexpr const char* OLD = "2024-01-01T09:00:00";

Json src(const std::string& number, const std::string& name, const Json& status = nullptr) {
    Json r = {{"number", number}, {"name", name}};
    if (!status.is_null()) {
        r["status"] = status;
    }
    return r;
}

TEST_F(MergeTest, CountsAndRowsForEachKindOfSourceRow) {
    const auto listed_row = [](const std::string& number, const std::string& name,
                               const std::string& status, bool deleted = false) {
        Json r = row(number, name, OLD, deleted ? Json("2024-02-01T08:00:00") : Json(nullptr));
        r["status"] = status;
        return r;
    };
    // 0..5: live, closed, tombstone, no number, trailing blank, already inactive.
    const Json base = Json::array(
        {listed_row("24-015", "Smith", "Active"), listed_row("24-016", "Jones", "closed"),
         listed_row("24-017", "Old", "Active", true), listed_row("", "No number", "Active"),
         listed_row("24-018", "Trailing ", "Active"), listed_row("24-019", "Resting", "Inactive")});
    struct Expect {
        std::size_t index;
        const char* number;
        const char* name;
        const char* status;
        bool deleted;
        bool stamped;
    };
    struct Case {
        const char* label;
        Json listed;
        std::vector<Json> source;
        pd::MergeRowsOptions options;
        pd::ProjectMergeCounts counts;  // added, changed, unchanged, missing, inactivated, restored
        std::vector<Expect> rows;
    };
    const pd::MergeRowsOptions plain;
    const pd::MergeRowsOptions keep_all{.update_names = false, .update_status = false};
    const pd::MergeRowsOptions retire{.missing_to_inactive = true};
    const std::vector<Case> cases = {
        {"new rows, a case-blind match, repeats and an empty name",
         base,
         {src(" 24-015 ", "Smith"), src("24-015", "Twice"), src("NEW-1", ""), src("NEW-1", "New"),
          src("new-2", "Second", ""), src("", "No number")},
         plain,
         {2, 0, 1, 3, 0, 0},
         {{0, "24-015", "Smith", "Active", false, false},
          {6, "NEW-1", "New", "Active", false, true},
          {7, "new-2", "Second", "Active", false, true}}},
        {"a source status is normalised before it is compared",
         base,
         {src("24-016", "Jones", "closed"), src("24-015", "Smith", "On Hold")},
         plain,
         {0, 2, 0, 2, 0, 0},
         {{1, "24-016", "Jones", "Inactive", false, true},
          {0, "24-015", "Smith", "Inactive", false, true}}},
        {"no source status keeps the listed one",
         base,
         {src("24-016", "Jones")},
         plain,
         {0, 0, 1, 3, 0, 0},
         {{1, "24-016", "Jones", "closed", false, false}}},
        {"names that differ in case or a trailing blank are replaced",
         base,
         {src("24-015", "SMITH"), src("24-018", "Trailing")},
         plain,
         {0, 2, 0, 2, 0, 0},
         {{0, "24-015", "SMITH", "Active", false, true},
          {4, "24-018", "Trailing", "Active", false, true}}},
        {"with both updates off a live row is unchanged",
         base,
         {src("24-015", "Other", "closed")},
         keep_all,
         {0, 0, 1, 3, 0, 0},
         {{0, "24-015", "Smith", "Active", false, false}}},
        {"a tombstone named again is revived whatever the options",
         base,
         {src("24-017", "Renamed")},
         keep_all,
         {0, 1, 0, 4, 0, 1},
         {{2, "24-017", "Old", "Active", false, true}}},
        {"missing rows retired, an inactive one left as it is",
         base,
         {src("24-015", "Smith")},
         retire,
         {0, 0, 1, 3, 2, 0},
         {{1, "24-016", "Jones", "Inactive", false, true},
          {4, "24-018", "Trailing ", "Inactive", false, true},
          {5, "24-019", "Resting", "Inactive", false, false},
          {2, "24-017", "Old", "Active", true, false},
          {3, "", "No number", "Active", false, false}}},
        {"an empty source still counts and retires",
         base,
         {},
         retire,
         {0, 0, 0, 4, 3, 0},
         {{0, "24-015", "Smith", "Inactive", false, true}}},
        {"rows sharing a key: only the last is matched",
         Json::array({listed_row("X-1", "First", "Active"), listed_row("x-1", "Second", "Active")}),
         {src("X-1", "Renamed")},
         plain,
         {0, 1, 0, 0, 0, 0},
         {{0, "X-1", "First", "Active", false, false},
          {1, "x-1", "Renamed", "Active", false, true}}},
        {"rows sharing a key: only the last is retired",
         Json::array({listed_row("X-1", "First", "Active"), listed_row("x-1", "Second", "Active")}),
         {},
         retire,
         {0, 0, 0, 1, 1, 0},
         {{0, "X-1", "First", "Active", false, false},
          {1, "x-1", "Second", "Inactive", false, true}}},
    };
    for (const Case& c : cases) {
        put_doc(sm::PROJECTS_STORE_PATH, doc_with(c.listed, "2024-01-01T00:00:00"));
        pd::ProjectStore store(sm::PROJECTS_STORE_PATH);
        const auto [counts, status] = store.merge_rows(c.source, c.options);
        EXPECT_EQ(status, "ok") << c.label;
        EXPECT_EQ(counts, c.counts) << c.label;
        const Json doc = get_doc(sm::PROJECTS_STORE_PATH);
        EXPECT_EQ(doc["updated_at"], NOW) << c.label;  // written even when nothing changed
        EXPECT_EQ(doc["projects"].size(), c.listed.size() + static_cast<std::size_t>(counts.added))
            << c.label;
        for (const Expect& e : c.rows) {
            const Json& r = doc["projects"][e.index];
            EXPECT_EQ(r["number"], e.number) << c.label << " row " << e.index;
            EXPECT_EQ(r["name"], e.name) << c.label << " row " << e.index;
            EXPECT_EQ(r["status"], e.status) << c.label << " row " << e.index;
            EXPECT_EQ(!r["deleted_at"].is_null(), e.deleted) << c.label << " row " << e.index;
            EXPECT_EQ(r["updated_at"], e.stamped ? NOW : OLD) << c.label << " row " << e.index;
            EXPECT_EQ(r["updated_by"], e.stamped ? "desk-user" : "someone")
                << c.label << " row " << e.index;
            if (e.index < c.listed.size()) {
                EXPECT_EQ(r["created_at"], OLD) << c.label << " row " << e.index;
            } else {
                EXPECT_EQ(r["created_at"], NOW) << c.label << " row " << e.index;
            }
        }
    }
}

TEST_F(MergeTest, SourceStampIsStoredAndKeptByAMergeWithoutOne) {
    pd::ProjectStore store(sm::PROJECTS_STORE_PATH);  // no file yet: starts empty
    const Json stamp = {{"path", "/firm/list.csv"}, {"mtime", 1714640000.5}, {"imported_at", NOW}};
    const auto [counts, status] = store.merge_rows({src("1", "One")}, {.source = stamp});
    EXPECT_EQ(status, "ok");
    EXPECT_EQ(counts.added, 1);
    EXPECT_EQ(get_doc(sm::PROJECTS_STORE_PATH)["source"], stamp);
    EXPECT_EQ(store.last_status, "ok");

    EXPECT_EQ(store.merge_rows({src("2", "Two")}).second, "ok");
    EXPECT_EQ(get_doc(sm::PROJECTS_STORE_PATH)["source"], stamp);
}

TEST_F(MergeTest, UnreadableOrUnreachableListsAreNotWrittenAndAFailedWriteWarns) {
    qb_test::write_file(sm::PROJECTS_STORE_PATH, "\xEF\xBB\xBF{\"projects\": []}");
    pd::ProjectStore local(sm::PROJECTS_STORE_PATH);
    EXPECT_EQ(local.merge_rows({src("1", "One")}),
              (std::pair<pd::ProjectMergeCounts, std::string>{{}, "unreadable"}));
    EXPECT_EQ(qb_test::read_file(sm::PROJECTS_STORE_PATH), "\xEF\xBB\xBF{\"projects\": []}");

    pd::ProjectStore shared(sm::PROJECTS_STORE_PATH, firm_ / "projects.json");
    EXPECT_EQ(shared.merge_rows({src("1", "One")}),
              (std::pair<pd::ProjectMergeCounts, std::string>{{}, "shared_unavailable"}));
    EXPECT_FALSE(fs::exists(firm_));

    put_doc(sm::PROJECTS_STORE_PATH, doc_with(Json::array()));
    const std::string before = qb_test::read_file(sm::PROJECTS_STORE_PATH);
    refuse_renames(EPERM);
    testing::internal::CaptureStdout();
    const auto [counts, status] = local.merge_rows({src("1", "One")});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, "error");
    EXPECT_EQ(counts.added, 1);  // as computed, although nothing was stored
    EXPECT_TRUE(out.starts_with("Warning: could not write the project store '" +
                                sm::PROJECTS_STORE_PATH.string() +
                                "': projects.json stayed locked by another program"))
        << out;
    EXPECT_EQ(qb_test::read_file(sm::PROJECTS_STORE_PATH), before);
}

}  // namespace
}  // namespace project_data_test
