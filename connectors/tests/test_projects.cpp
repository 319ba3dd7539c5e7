// Remote projects the user chose, added as linked local projects; and a linked project's remote
// tasks offered as its phases, from the connection state files through their cache.
#include <atomic>
#include <map>
#include <thread>

#include "connectors/projects.hpp"
#include "projects/internal.hpp"
#include "state_fixture.hpp"

namespace connectors_test {
namespace {

namespace projects = connectors::projects;
using projects::AddChoice;

constexpr const char* NOT_SAVED =
    "Couldn't save the project list (is the shared folder reachable?). Nothing was added.";

std::vector<std::string> numbers_of(const std::vector<pd::Project>& list) {
    std::vector<std::string> numbers;
    for (const pd::Project& p : list) {
        numbers.push_back(p.number);
    }
    return numbers;
}

ConnectionState quickbooks_state() {
    ConnectionState state{.kind = "quickbooks"};
    state.remote_projects = {
        remote("r1", "Smith House", "SH-1", "Smith & Co", true, {{"t1", "Design"}}),
        remote("r2", "Jones Barn", "", "", true, {{"a", "A"}, {"b", "B"}}),
        remote("r3", "Harbour Museum"),
    };
    return state;
}

class ProjectsTest : public StateTest {};

TEST_F(ProjectsTest, SuggestedNumberIsTheTrimmedCode) {
    EXPECT_EQ(projects::suggested_number(remote("1", "Name", " 24-017 ")), "24-017");
    EXPECT_EQ(projects::suggested_number(remote("1", "Name", "")), "");
}

TEST_F(ProjectsTest, ChoicesBecomeLinkedProjects) {
    ConnectionState state = quickbooks_state();
    state.projects = Json{{"21-004", {{"project_id", "r3"}, {"phase_tasks", {{"x", "y"}}}}},
                          {"21-005", {{"project_id", "other"}}},
                          {"21-006", {{"project_id", ""}, {"skip", true}}}};
    const std::vector<pd::Project> existing = {local("21-004", "Museum"), local("21-005", "Linked"),
                                               local("21-006", "Half linked")};
    std::vector<std::vector<pd::Project>> saved;
    const auto [added, problems] = projects::add_remote_projects(
        state,
        {
            AddChoice{"missing", "99", "Nobody"},      // not in the snapshot: dropped quietly
            AddChoice{"r1", "   ", "Typed name"},      // no number
            AddChoice{"r3", "21004", ""},              // the stored 21-004, same remote
            AddChoice{"r2", "21-005", ""},             // linked to another remote project
            AddChoice{"r2", " 21-006 ", "Ignored"},    // a link without an id: linked anew
            AddChoice{"r1", "N-1", "  "},              // new, named after the remote project
            AddChoice{"r2", "n1", "Later"},            // the same number: the later remote
            AddChoice{"r3", "N-2", " Museum Annex "},  // a second project for r3
        },
        existing, [&](const std::vector<pd::Project>& rows) { saved.push_back(rows); });

    EXPECT_EQ(problems, (std::vector<std::string>{
                            "\"Smith House\" needs a Quillbrook project number.",
                            "21-005 is already linked to another Quickbooks project."}));
    EXPECT_EQ(numbers_of(added), (std::vector<std::string>{"N-1", "N-2"}));
    EXPECT_EQ(added[0].name, "Smith House");
    EXPECT_EQ(added[0].client, "Smith & Co");
    EXPECT_EQ(added[1].name, "Museum Annex");
    EXPECT_EQ(added[1].client, "");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], added);
    EXPECT_EQ(state.projects, (Json{{"21-004", {{"project_id", "r3"}}},  // replaced whole
                                    {"21-005", {{"project_id", "other"}}},
                                    {"21-006", {{"project_id", "r2"}}},
                                    {"N-1", {{"project_id", "r2"}}},
                                    {"N-2", {{"project_id", "r3"}}}}));
}

TEST_F(ProjectsTest, LinkingOnlyExistingProjectsSavesNothing) {
    ConnectionState state = quickbooks_state();
    std::vector<std::vector<pd::Project>> saved;
    const auto [added, problems] = projects::add_remote_projects(
        state, {AddChoice{"r1", "sh 1", ""}}, {local("SH-1", "Smith")},
        [&](const std::vector<pd::Project>& rows) { saved.push_back(rows); });
    EXPECT_TRUE(added.empty());
    EXPECT_TRUE(problems.empty());
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(state.projects, (Json{{"SH-1", {{"project_id", "r1"}, {"default_task_id", "t1"}}}}));
}

TEST_F(ProjectsTest, TheStoredListIsConsultedAndWrittenWithoutASaveOperation) {
    ASSERT_TRUE(pd::get_project_store().save({local("S-1", "Stored only")}).saved);
    ConnectionState state = quickbooks_state();

    // With a save operation only the given projects count: S-1 is made anew.
    const auto [with_save, none] = projects::add_remote_projects(
        state, {AddChoice{"r3", "S-1", ""}}, {}, [](const std::vector<pd::Project>&) {});
    EXPECT_EQ(numbers_of(with_save), std::vector<std::string>{"S-1"});

    // Without one, the stored list is read: S-1 is linked, N-7 is added to the list.
    state.projects = Json::object();
    const auto [added, problems] = projects::add_remote_projects(
        state, {AddChoice{"r3", "s1", ""}, AddChoice{"r2", "N-7", "Barn"}}, {});
    EXPECT_EQ(numbers_of(added), std::vector<std::string>{"N-7"});
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(numbers_of(pd::load_projects()), (std::vector<std::string>{"S-1", "N-7"}));
    EXPECT_EQ(state.projects,
              (Json{{"S-1", {{"project_id", "r3"}}}, {"N-7", {{"project_id", "r2"}}}}));
}

TEST_F(ProjectsTest, AListThatIsNotSavedAddsAndLinksNothing) {
    qb_test::write_file(sm::PROJECTS_STORE_PATH, "{not json");
    ConnectionState state = quickbooks_state();
    state.projects = Json{{"kept", {{"project_id", "r9"}}}};
    const Json before = state.projects;
    const auto [added, problems] = projects::add_remote_projects(
        state, {AddChoice{"r1", "", ""}, AddChoice{"r2", "N-1", ""}}, {});
    EXPECT_TRUE(added.empty());
    EXPECT_EQ(problems, std::vector<std::string>{NOT_SAVED});
    EXPECT_EQ(state.projects, before);
    EXPECT_EQ(qb_test::read_file(sm::PROJECTS_STORE_PATH), "{not json");

    // A failure of the caller's own save reaches the caller, links unchanged.
    EXPECT_THROW(projects::add_remote_projects(
                     state, {AddChoice{"r2", "N-1", ""}}, {},
                     [](const std::vector<pd::Project>&) { throw std::runtime_error("no"); }),
                 std::runtime_error);
    EXPECT_EQ(state.projects, before);
}

// The user picks a number that is free as the screen read the list; before the save another
// program gives it to a project of its own. That project is kept as it is and linked.
TEST_F(ProjectsTest, ANumberTakenMeanwhileKeepsTheOtherProgramsProject) {
    ConnectionState state = quickbooks_state();
    const std::vector<pd::Project> on_screen = pd::load_projects();  // empty
    // The same number, written by another program after the read and before the save.
    const auto another_program_adds = [] {
        const std::vector<int> codes = qb_test::run_in_children(1, [](int) {
            pd::Project theirs = local("N-1", "Their project");
            theirs.notes = "theirs";
            return pd::get_project_store().save({theirs}).saved ? 0 : 1;
        });
        ASSERT_EQ(codes, std::vector<int>{0});
    };
    another_program_adds();
    const auto [added, problems] = projects::add_remote_projects(
        state, {AddChoice{"r1", "N-1", "Mine"}, AddChoice{"r2", "N-2", "Barn"}}, on_screen,
        std::nullopt);
    // N-1 was in the stored list by the time it was read: linked, not added.
    EXPECT_EQ(numbers_of(added), std::vector<std::string>{"N-2"});
    EXPECT_TRUE(problems.empty());

    // The other program writing between the read of the list and the save of the new ones.
    const auto stored_result = connectors::setup::store_new_projects({local("N-3", "Mine")});
    EXPECT_TRUE(stored_result.saved);
    pd::Project late = local("N-4", "Their late project");
    late.notes = "theirs";
    ASSERT_TRUE(pd::get_project_store().save({late}).saved);
    const pd::ProjectSaveResult kept =
        connectors::setup::store_new_projects({local("N-4", "Mine")});
    EXPECT_TRUE(kept.saved);
    EXPECT_EQ(kept.kept, std::vector<std::string>{"N-4"});
    std::map<std::string, pd::Project> stored;
    for (const pd::Project& p : pd::load_projects()) {
        stored.emplace(p.number, p);
    }
    EXPECT_EQ(stored.at("N-1").name, "Their project");
    EXPECT_EQ(stored.at("N-1").notes, "theirs");
    EXPECT_EQ(stored.at("N-4").name, "Their late project");
    EXPECT_EQ(state.projects["N-1"], (Json{{"project_id", "r1"}, {"default_task_id", "t1"}}));
}

// ---- Remote phases -------------------------------------------------------------------------

void link_state(const std::string& kind, const std::string& number,
                const std::vector<RemoteTask>& tasks) {
    const std::string id = "rp-" + kind + "-" + number;
    store::update_state(kind, [&](ConnectionState& state) {
        std::erase_if(state.remote_projects, [&](const RemoteProject& rp) { return rp.id == id; });
        state.remote_projects.push_back(remote(id, "Remote", "", "", true, tasks));
        state.projects[number] = Json{{"project_id", id}};
        return true;
    });
}

std::vector<std::string> phases_of(const std::optional<std::string>& number) {
    const std::shared_ptr<const std::vector<std::string>> phases = projects::remote_phases(number);
    return phases ? *phases : std::vector<std::string>{"<none>"};
}

TEST_F(ProjectsTest, RemotePhasesComeFromTheFirstConnectionThatOffersThem) {
    EXPECT_EQ(phases_of(std::nullopt), std::vector<std::string>{"<none>"});
    EXPECT_EQ(phases_of(""), std::vector<std::string>{"<none>"});

    store::save_connection_settings("toggl", Json{{"task_phases", false}});
    store::save_connection_settings("harvest", Json{{"mode", "match"}});
    store::save_connection_settings("clockify", Json::object());
    link_state("toggl", "24-017", {{"t", "Toggl phase"}});
    link_state("harvest", "24-017", {{"h1", "Design"}, {"h2", ""}, {"h3", " ", false}});
    link_state("clockify", "24-017", {{"c1", ""}});
    link_state("clockify", "24-018", {{"c2", "Clockify phase"}});

    // clockify comes first but offers only empty names; harvest is next; toggl is switched off.
    EXPECT_EQ(phases_of("24-017"), (std::vector<std::string>{"Design", " "}));
    EXPECT_EQ(phases_of("24-018"), std::vector<std::string>{"Clockify phase"});
    EXPECT_EQ(phases_of("24017"), std::vector<std::string>{"<none>"});  // exact text only
    // A kind with settings but no state file offers nothing.
    store::save_connection_settings("avaza", Json::object());
    EXPECT_EQ(phases_of("24-018"), std::vector<std::string>{"Clockify phase"});
}

TEST_F(ProjectsTest, PhaseMapsAreReadAgainOnlyWhenTheFileChanges) {
    const std::shared_ptr<const projects::PhaseMap> missing = projects::_phase_map("harvest");
    EXPECT_TRUE(missing->empty());
    EXPECT_EQ(projects::_phase_map("harvest"), missing);  // no file, still none: the same map

    link_state("harvest", "24-017", {{"h1", "Design"}});
    const std::shared_ptr<const projects::PhaseMap> first = projects::_phase_map("harvest");
    EXPECT_EQ(first->at("24-017"), std::vector<std::string>{"Design"});
    EXPECT_EQ(projects::_phase_map("harvest"), first);  // unchanged: not read again

    link_state("harvest", "24-017", {{"h1", "Design"}, {"h2", "Permits"}});
    const std::shared_ptr<const projects::PhaseMap> second = projects::_phase_map("harvest");
    EXPECT_NE(second, first);
    EXPECT_EQ(second->at("24-017"), (std::vector<std::string>{"Design", "Permits"}));
    EXPECT_EQ(first->at("24-017"), std::vector<std::string>{"Design"});  // a held map stays

    // An unreadable file maps nothing until it changes.
    qb_test::write_file(store::_state_path("harvest"), "{broken");
    EXPECT_TRUE(projects::_phase_map("harvest")->empty());
}

TEST_F(ProjectsTest, PhaseLookupsFromManyThreads) {
    store::save_connection_settings("harvest", Json::object());
    link_state("harvest", "24-017", {{"h1", "Design"}});
    std::atomic<int> found{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                if (t == 0 && i % 5 == 0) {
                    link_state("harvest", "24-017", {{"h1", "Design"}});
                }
                if (projects::remote_phases("24-017")) {
                    ++found;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(found.load(), 80);
}

}  // namespace
}  // namespace connectors_test
