// The list mode, the live list every subsystem loads, the private numbers, and sharing a list
// between desks: share, join, stop, and what a shared list lacks of a desk's own projects.
#include "project_store_fixture.hpp"

namespace project_data_test {
namespace {

class ShareTest : public ProjectStoreTest {
  protected:
    // This desk's list: two projects of its own, a tombstone, and a private one.
    void local_list() {
        put_doc(sm::PROJECTS_STORE_PATH,
                doc_with(Json::array({row("24-015", "Smith"), row("24-016", "Jones"),
                                      row("23-001", "Barn", OLD, "2024-02-01T08:00:00")})));
        put_doc(sm::PRIVATE_PROJECTS_PATH, doc_with(Json::array({row("P-1", "Dentist")})));
    }
    static constexpr const char* OLD = "2024-01-01T09:00:00";
};

// ---- The list mode ------------------------------------------------------------------------------

TEST_F(ShareTest, SetModeStoresSharedOnlyForExactlySharedWithAPath) {
    struct Case {
        const char* label;
        std::string mode;
        std::optional<fs::path> path;
        const char* stored_mode;
        Json stored_path;  // null: key absent
    };
    const std::vector<Case> cases = {
        {"shared with a path", "shared", fs::path("/firm//list/./projects.json"), "shared",
         "/firm/list/projects.json"},
        {"home expanded", "shared", fs::path("~/firm/projects.json"), "shared",
         (home_ / "firm" / "projects.json").string()},
        {"capital S", "Shared", fs::path("/firm/projects.json"), "local", nullptr},
        {"trailing blank", "shared ", fs::path("/firm/projects.json"), "local", nullptr},
        {"shared without a path", "shared", std::nullopt, "local", nullptr},
        {"shared with an empty path", "shared", fs::path(""), "local", nullptr},
        {"local", "local", fs::path("/firm/projects.json"), "local", nullptr},
    };
    for (const Case& c : cases) {
        write_prefs({{"other", 1}, {"project_list_shared_path", "/old/projects.json"}});
        pd::set_project_list_mode(c.mode, c.path);
        const Json prefs = read_prefs();
        EXPECT_EQ(prefs["other"], 1) << c.label;
        EXPECT_EQ(prefs["project_list_mode"], c.stored_mode) << c.label;
        EXPECT_EQ(prefs.contains("project_list_shared_path"), !c.stored_path.is_null()) << c.label;
        if (!c.stored_path.is_null()) {
            EXPECT_EQ(prefs["project_list_shared_path"], c.stored_path) << c.label;
        }
    }
}

TEST_F(ShareTest, SetModeFailsWhenThePreferencesCannotBeWritten) {
    fs::create_directories(sm::PREFS_PATH);  // a folder where the file should be
    EXPECT_THROW(pd::set_project_list_mode("shared", firm_ / "projects.json"), std::runtime_error);
}

// ---- load_projects and the private numbers ---------------------------------------------------

TEST_F(ShareTest, LoadProjectsGivesTheLiveListOrTheDocumentOrCsvItIsGiven) {
    local_list();
    EXPECT_EQ(numbers_of(pd::load_projects()),
              (std::vector<std::string>{"24-015", "24-016", "P-1"}));

    const fs::path other = root_ / "other" / "List.JSON";
    put_doc(other, doc_with(Json::array({row("O-1", "Other"), row("O-2", "Gone", OLD, "x")})));
    EXPECT_EQ(numbers_of(pd::load_projects(other)), std::vector<std::string>{"O-1"});

    for (const char* name : {"old.csv", "old.txt", "old"}) {
        const fs::path csv = root_ / "other" / name;
        qb_test::write_file(csv, "Project Number,Project Name\r\nC-1,From CSV\r\n");
        EXPECT_EQ(numbers_of(pd::load_projects(csv)), std::vector<std::string>{"C-1"}) << name;
    }
    EXPECT_TRUE(pd::load_projects(root_ / "none.csv").empty());
}

TEST_F(ShareTest, LoadProjectsNeverFailsOnAnUnreadableList) {
    qb_test::write_file(sm::PROJECTS_STORE_PATH, "{");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(pd::load_projects().empty());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(qb_test::read_file(sm::PROJECTS_STORE_PATH), "{");
}

TEST_F(ShareTest, PrivateNumbersAsStoredAndTestedByKey) {
    EXPECT_EQ(pd::private_project_numbers(), std::set<std::string>{});
    put_doc(
        sm::PRIVATE_PROJECTS_PATH,
        doc_with(Json::array({row("AB-7", "Mine"), row("P-2", "Gone", OLD, "x"), row("P-3", "")})));
    EXPECT_EQ(pd::private_project_numbers(), (std::set<std::string>{"AB-7", "P-2"}));
    struct Case {
        Json number;
        bool expected;
    };
    for (const Case& c : std::vector<Case>{{" ab-7 ", true},
                                           {"P-2", true},
                                           {"P-3", false},
                                           {"", false},
                                           {nullptr, false},
                                           {"24-015", false}}) {
        EXPECT_EQ(pd::is_private_number(c.number), c.expected) << c.number.dump();
    }
}

// ---- Sharing ----------------------------------------------------------------------------------

TEST_F(ShareTest, ShareCopiesTheListIntoANewFolderAndSwitchesToIt) {
    local_list();
    Json doc = get_doc(sm::PROJECTS_STORE_PATH);
    doc.erase("list_id");
    put_doc(sm::PROJECTS_STORE_PATH, doc);

    const auto [ok, status, target] = pd::share_project_list("~/Dropbox/Firm List/");
    const fs::path expected = home_ / "Dropbox" / "Firm List" / "projects.json";
    EXPECT_TRUE(ok);
    EXPECT_EQ(status, "ok");
    EXPECT_EQ(fs::path(target).lexically_normal(), expected);
    const Json shared = get_doc(expected);
    EXPECT_EQ(shared["list_name"], "Firm List");
    EXPECT_EQ(shared["list_id"].get<std::string>().size(), 32u);
    EXPECT_EQ(shared["projects"], doc["projects"]);  // tombstones included, not restamped
    EXPECT_EQ(shared["updated_at"], doc["updated_at"]);
    EXPECT_EQ(pd::get_project_list_mode(), "shared");
    EXPECT_EQ(read_prefs()["project_list_shared_path"], expected.string());
    EXPECT_EQ(qb_test::read_file(sm::PROJECTS_STORE_PATH), qb_test::read_file(expected));
    // The private project stays on this desk, and is still listed as private.
    EXPECT_EQ(row_of(shared, "P-1"), nullptr);
    const std::vector<pd::Project> seen = pd::load_projects();
    ASSERT_EQ(numbers_of(seen), (std::vector<std::string>{"24-015", "24-016", "P-1"}));
    EXPECT_TRUE(seen.back().private_);
}

TEST_F(ShareTest, ShareKeepsIdentityRefusesTheLocalFileAndAnExistingList) {
    local_list();
    Json doc = get_doc(sm::PROJECTS_STORE_PATH);
    doc["list_name"] = "Our projects";
    put_doc(sm::PROJECTS_STORE_PATH, doc);

    EXPECT_EQ(
        pd::share_project_list(sm::DATA_ROOT),
        (std::tuple<bool, std::string, fs::path>{false, "is_local", sm::PROJECTS_STORE_PATH}));
    put_doc(firm_ / "projects.json", doc_with(Json::array()));
    EXPECT_EQ(std::get<1>(pd::share_project_list(firm_)), "exists");
    EXPECT_EQ(get_doc(firm_ / "projects.json")["projects"], Json::array());
    EXPECT_EQ(pd::get_project_list_mode(), "local");

    const fs::path second = root_ / "second";
    ASSERT_TRUE(std::get<0>(pd::share_project_list(second)));
    const Json shared = get_doc(second / "projects.json");
    EXPECT_EQ(shared["list_id"], doc["list_id"]);
    EXPECT_EQ(shared["list_name"], "Our projects");

    // Sharing again from shared mode copies the shared list, identity and all.
    ASSERT_TRUE(std::get<0>(pd::share_project_list(root_ / "third")));
    EXPECT_EQ(get_doc(root_ / "third" / "projects.json")["list_id"], doc["list_id"]);
    EXPECT_EQ(pd::get_project_list_shared_path(), root_ / "third" / "projects.json");
}

TEST_F(ShareTest, ShareRefusesToPublishAListThatCannotBeRead) {
    qb_test::write_file(sm::PROJECTS_STORE_PATH, "{\"projects\": [");
    testing::internal::CaptureStdout();
    const auto [ok, status, target] = pd::share_project_list(firm_);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    EXPECT_EQ(status, "unreadable");
    EXPECT_EQ(out, "Warning: the local project list '" + sm::PROJECTS_STORE_PATH.string() +
                       "' cannot be read; it is left as it is\n");
    EXPECT_FALSE(fs::exists(firm_ / "projects.json"));
    EXPECT_EQ(qb_test::read_file(sm::PROJECTS_STORE_PATH), "{\"projects\": [");
    EXPECT_EQ(pd::get_project_list_mode(), "local");

    // Shared mode with the shared list gone and no mirror: nothing to share.
    fs::remove(sm::PROJECTS_STORE_PATH);
    pd::set_project_list_mode("shared", root_ / "gone" / "projects.json");
    EXPECT_EQ(std::get<1>(pd::share_project_list(firm_)), "shared_unavailable");
    EXPECT_FALSE(fs::exists(firm_ / "projects.json"));
}

TEST_F(ShareTest, ShareThatCannotWriteWarnsAndKeepsTheMode) {
    local_list();
    refuse_renames(EACCES);
    testing::internal::CaptureStdout();
    const auto [ok, status, target] = pd::share_project_list(firm_);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, "error");
    EXPECT_TRUE(out.starts_with("Warning: could not create the shared project list '" +
                                (firm_ / "projects.json").string() + "': projects.json stayed"))
        << out;
    foundation::files::set_rename_hook({});
    EXPECT_EQ(pd::get_project_list_mode(), "local");
}

// ---- Joining and stopping ----------------------------------------------------------------------

TEST_F(ShareTest, JoinRefusesWhatItCannotUse) {
    local_list();
    EXPECT_EQ(pd::join_shared_project_list(sm::PROJECTS_STORE_PATH),
              (std::tuple<bool, std::string, int>{false, "is_local", 0}));
    EXPECT_EQ(pd::join_shared_project_list(firm_ / "projects.json"),
              (std::tuple<bool, std::string, int>{false, "missing", 0}));
    qb_test::write_file(firm_ / "projects.json", "{\"rows\": []}");
    EXPECT_EQ(pd::join_shared_project_list(firm_ / "projects.json", true),
              (std::tuple<bool, std::string, int>{false, "unreadable", 0}));
    EXPECT_EQ(pd::get_project_list_mode(), "local");

    // A local list that cannot be read is not copied over.
    put_doc(firm_ / "projects.json", doc_with(Json::array({row("F-1", "Firm")})));
    qb_test::write_file(sm::PROJECTS_STORE_PATH, "not json");
    testing::internal::CaptureStdout();
    EXPECT_EQ(pd::join_shared_project_list(firm_ / "projects.json"),
              (std::tuple<bool, std::string, int>{false, "unreadable", 0}));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(qb_test::read_file(sm::PROJECTS_STORE_PATH), "not json");
    EXPECT_EQ(pd::get_project_list_mode(), "local");
}

TEST_F(ShareTest, JoinWithoutMergingReplacesTheLocalListWithTheMirror) {
    local_list();
    put_doc(firm_ / "projects.json", doc_with(Json::array({row("F-1", "Firm")})));
    EXPECT_EQ(pd::join_shared_project_list(firm_ / "projects.json"),
              (std::tuple<bool, std::string, int>{true, "ok", 0}));
    EXPECT_EQ(qb_test::read_file(sm::PROJECTS_STORE_PATH),
              qb_test::read_file(firm_ / "projects.json"));
    EXPECT_EQ(numbers_of(pd::load_projects()), (std::vector<std::string>{"F-1", "P-1"}));
}

TEST_F(ShareTest, StopInLocalModeChangesNothing) {
    local_list();
    const std::string before = qb_test::read_file(sm::PROJECTS_STORE_PATH);
    EXPECT_EQ(pd::stop_sharing_project_list(), (std::pair<bool, std::string>{true, "ok"}));
    EXPECT_EQ(qb_test::read_file(sm::PROJECTS_STORE_PATH), before);
    EXPECT_FALSE(fs::exists(sm::PREFS_PATH));
}

TEST_F(ShareTest, StopKeepsAnUnreadableMirrorWhenTheSharedListIsGone) {
    pd::set_project_list_mode("shared", firm_ / "projects.json");
    qb_test::write_file(sm::PROJECTS_STORE_PATH, "{broken");
    testing::internal::CaptureStdout();
    EXPECT_EQ(pd::stop_sharing_project_list(), (std::pair<bool, std::string>{false, "unreadable"}));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(qb_test::read_file(sm::PROJECTS_STORE_PATH), "{broken");
    EXPECT_EQ(pd::get_project_list_mode(), "shared");

    // With no mirror at all there is nothing to lose: the list becomes a new local one.
    fs::remove(sm::PROJECTS_STORE_PATH);
    EXPECT_EQ(pd::stop_sharing_project_list(), (std::pair<bool, std::string>{true, "ok"}));
    EXPECT_EQ(pd::get_project_list_mode(), "local");
    EXPECT_EQ(get_doc(sm::PROJECTS_STORE_PATH)["projects"], Json::array());
}

// Two desks, two data folders, one firm folder: desk A shares, desk B joins with its own
// projects, both see each other's edits, and A stops sharing with a local copy.
TEST_F(ShareTest, TwoDesksShareJoinEditAndStop) {
    local_list();
    const auto [ok, status, shared_list] = pd::share_project_list(firm_);
    ASSERT_TRUE(ok) << status;
    const fs::path target = shared_list;  // a variable, so that the desks' lambdas may capture it
    const std::string list_id = get_doc(target)["list_id"];

    as_other_desk("desk-b", [&] {
        // B's own list: one new project, one that A has in another case, one that the shared
        // list holds as a tombstone, and a private one.
        put_doc(sm::PROJECTS_STORE_PATH,
                doc_with(Json::array({row("25-100", "Bakery"), row(" 24-015 ", "Smith (B)"),
                                      row("23-001", "Barn again")})));
        put_doc(sm::PRIVATE_PROJECTS_PATH, doc_with(Json::array({row("B-P", "B private")})));
        EXPECT_EQ(numbers_of(pd::local_only_projects(target)), std::vector<std::string>{"25-100"});
        EXPECT_EQ(pd::join_shared_project_list(target, true),
                  (std::tuple<bool, std::string, int>{true, "ok", 1}));
        EXPECT_EQ(pd::get_project_list_mode(), "shared");
        EXPECT_EQ(numbers_of(pd::load_projects()),
                  (std::vector<std::string>{"24-015", "24-016", "25-100", "B-P"}));
        EXPECT_EQ(get_doc(sm::PROJECTS_STORE_PATH)["list_id"], list_id);

        // B renames Jones; the shared list and B's mirror take it.
        pd::ProjectStore store = pd::get_project_store();
        pd::Project jones = store.load()[1];
        jones.name = "Jones & Sons";
        EXPECT_TRUE(store.save({jones}).saved);
    });

    const Json shared = get_doc(target);
    EXPECT_EQ(row_of(shared, "25-100")["updated_by"], "desk-b");
    EXPECT_EQ(row_of(shared, "23-001")["deleted_at"], "2024-02-01T08:00:00");  // stays deleted
    EXPECT_EQ(row_of(shared, "B-P"), nullptr);
    const std::vector<pd::Project> seen = pd::load_projects();
    EXPECT_EQ(numbers_of(seen), (std::vector<std::string>{"24-015", "24-016", "25-100", "P-1"}));
    EXPECT_EQ(seen[1].name, "Jones & Sons");
    EXPECT_EQ(qb_test::read_file(sm::PROJECTS_STORE_PATH), qb_test::read_file(target));

    // A stops: a local copy of the shared list, the shared list left as it is.
    const std::string shared_bytes = qb_test::read_file(target);
    EXPECT_EQ(pd::stop_sharing_project_list(), (std::pair<bool, std::string>{true, "ok"}));
    EXPECT_EQ(pd::get_project_list_mode(), "local");
    EXPECT_FALSE(read_prefs().contains("project_list_shared_path"));
    EXPECT_EQ(qb_test::read_file(target), shared_bytes);
    EXPECT_EQ(get_doc(sm::PROJECTS_STORE_PATH)["list_id"], list_id);
    EXPECT_EQ(numbers_of(pd::load_projects()), numbers_of(seen));

    // B still works on the shared list; A's later edits stay local.
    pd::ProjectStore mine = pd::get_project_store();
    pd::Project smith = mine.load()[0];
    smith.name = "Smith (A only)";
    ASSERT_TRUE(mine.save({smith}).saved);
    EXPECT_EQ(qb_test::read_file(target), shared_bytes);
    as_other_desk("desk-b", [&] { EXPECT_EQ(pd::load_projects()[0].name, "Smith"); });
}

TEST_F(ShareTest, JoinWithNothingLocalOnlySavesNothing) {
    put_doc(sm::PROJECTS_STORE_PATH, doc_with(Json::array({row("F-1", "Firm")})));
    put_doc(firm_ / "projects.json", doc_with(Json::array({row("f-1", "Firm")})));
    const std::string before = qb_test::read_file(firm_ / "projects.json");
    EXPECT_EQ(pd::join_shared_project_list(firm_ / "projects.json", true),
              (std::tuple<bool, std::string, int>{true, "ok", 0}));
    EXPECT_EQ(qb_test::read_file(firm_ / "projects.json"), before);
    EXPECT_EQ(pd::get_project_list_mode(), "shared");
}

}  // namespace
}  // namespace project_data_test
