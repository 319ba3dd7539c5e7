// The project list under real processes: saves of different projects from eight processes at
// once keep every project, in a local list and in a shared one.
#include <iostream>
#include <set>

#include "project_store_fixture.hpp"

namespace project_data_test {
namespace {

constexpr int PROCESSES = 8;
constexpr int SAVES_EACH = 25;

class StoreHammerTest : public ProjectStoreTest {
  protected:
    // Each process saves its own new projects one by one on a store made by make_store, then
    // the list must hold them all; prints the figures.
    void hammer(const char* label, const std::function<pd::ProjectStore()>& make_store) {
        const std::vector<int> codes = qb_test::run_in_children(PROCESSES, [&](int process) {
            foundation::clock::set_source(nullptr);  // real waits for the lock between processes
            int refused = 0;
            for (int k = 0; k < SAVES_EACH; ++k) {
                pd::ProjectStore store = make_store();
                pd::Project project{.number = std::to_string(process) + "-" + std::to_string(k),
                                    .name = "Project " + std::to_string(k)};
                const pd::ProjectSaveResult result = store.save({project});
                // A new project is nobody else's: never reported as overwritten.
                refused += result.saved && result.overwritten.empty() ? 0 : 1;
            }
            return refused;
        });
        std::set<std::string> kept;
        for (const pd::Project& project : make_store().load()) {
            kept.insert(project.number);
        }
        int lost = 0;
        for (int process = 0; process < PROCESSES; ++process) {
            for (int k = 0; k < SAVES_EACH; ++k) {
                lost += kept.contains(std::to_string(process) + "-" + std::to_string(k)) ? 0 : 1;
            }
        }
        std::cout << "project list hammer (" << label << "): " << PROCESSES << " processes x "
                  << SAVES_EACH << " new projects, " << lost << " lost\n";
        EXPECT_EQ(codes, std::vector<int>(PROCESSES, 0)) << label;
        EXPECT_EQ(lost, 0) << label;
        EXPECT_EQ(kept.size(), static_cast<std::size_t>(PROCESSES * SAVES_EACH)) << label;
    }
};

TEST_F(StoreHammerTest, SavesOfDifferentProjectsFromEightProcessesKeepThemAll) {
    hammer("local", [] { return pd::ProjectStore(sm::PROJECTS_STORE_PATH); });
    EXPECT_FALSE(fs::exists(fs::path(sm::PROJECTS_STORE_PATH).replace_extension(".lock")));

    const fs::path shared = firm_ / "projects.json";
    put_doc(shared, doc_with(Json::array()));
    hammer("shared", [&] { return pd::ProjectStore(sm::PROJECTS_STORE_PATH, shared); });
    EXPECT_EQ(files_in(firm_), std::vector<std::string>{"projects.json"});  // no lock left
}

TEST_F(StoreHammerTest, ASaveWhileAnotherHoldsTheListLockIsRefusedAsBusy) {
    put_doc(sm::PROJECTS_STORE_PATH, doc_with(Json::array({row("1", "One")})));
    const std::string before = qb_test::read_file(sm::PROJECTS_STORE_PATH);
    foundation::files::LockFile other(fs::path(sm::PROJECTS_STORE_PATH).replace_extension(".lock"),
                                      {});
    ASSERT_TRUE(other.acquire());
    pd::ProjectStore store(sm::PROJECTS_STORE_PATH);
    testing::internal::CaptureStdout();
    const pd::ProjectSaveResult result = store.save({pd::Project{.number = "2", .name = "Two"}});
    const auto merged = store.merge_rows({Json{{"number", "3"}, {"name", "Three"}}});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result,
              (pd::ProjectSaveResult{
                  false, "error", 1, {}, "The project list is busy; try again in a moment."}));
    EXPECT_EQ(merged.second, "error");
    EXPECT_EQ(out, "Warning: could not change the project list '" +
                       sm::PROJECTS_STORE_PATH.string() +
                       "': The project list is busy; try again in a moment.\n");
    EXPECT_EQ(qb_test::read_file(sm::PROJECTS_STORE_PATH), before);
    other.release();
    EXPECT_TRUE(store.save({pd::Project{.number = "2", .name = "Two"}}).saved);
}

}  // namespace
}  // namespace project_data_test
