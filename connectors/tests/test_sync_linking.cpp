// Local projects linked on their own to their sure match among the service's active projects,
// and the local list as a pass sees it.
#include <gtest/gtest.h>

#include "connectors/sync/linking.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "state_fixture.hpp"
#include "sync/internal.hpp"

namespace connectors_test {
namespace {

namespace sync = connectors::sync;

class SyncLinking : public StateTest {};

TEST_F(SyncLinking, AutoLink) {
    ConnectionState state{.kind = "acme"};
    state.remote_projects = {
        remote("R1", "Smith House", "24-017", "", true, {{"T1", "Design", false}}),
        remote("R2", "Jones Barn", "", "", true, {{"T2", "A"}, {"T3", "B"}}),
        remote("R3", "Old Mill", "", "", false, {{"T4", "A"}}),
        remote("R4", "Brown Loft"),
    };
    state.projects["SKIP"] = Json{{"skip", true}};
    const std::vector<pd::Project> projects = {
        local("24017", "Something else"),          // by code: one task, inactive or not
        local("J1", "Jones Barn"),                 // by name: several tasks, no default
        local("M1", "Old Mill"),                   // only an inactive remote project matches
        local("B1", "Brown Loft", "", "Archived"),  // not active here
        local("SKIP", "Brown Loft"),               // already has an entry
        local("X1", "Brown Loft"),                 // no task at all
        local("Z9", "Nothing like it"),
        local("J2", "jones-barn"),                 // the same remote project again
    };
    EXPECT_EQ(sync::auto_link(state, projects), 4);
    EXPECT_EQ(state.projects, Json::parse(R"({
        "SKIP": {"skip": true},
        "24017": {"project_id": "R1", "default_task_id": "T1"},
        "J1": {"project_id": "R2"},
        "X1": {"project_id": "R4"},
        "J2": {"project_id": "R2"}
    })"));
    EXPECT_EQ(state.links_rev, 0);
    EXPECT_EQ(sync::auto_link(state, projects), 0);
}

TEST_F(SyncLinking, CurrentProjectsAndListMode) {
    ASSERT_TRUE(pd::get_project_store().save({local("a12", "Stored"), local("B7", "Both")}).saved);
    const std::vector<pd::Project> given = {local("A12", "Given"), local("B7", "Given too")};
    const std::vector<pd::Project> current = sync::_current_projects(given);
    std::vector<std::string> numbers;
    for (const pd::Project& p : current) {
        numbers.push_back(p.number + "/" + p.name);
    }
    EXPECT_EQ(numbers, (std::vector<std::string>{"A12/Given", "B7/Given too", "a12/Stored"}));
    EXPECT_FALSE(sync::_list_is_shared());

    sync::_save_projects({local("N1", "New")});
    bool found = false;
    for (const pd::Project& p : pd::load_projects()) {
        found = found || p.number == "N1";
    }
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace connectors_test
