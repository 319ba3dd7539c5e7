// The local list following the service's: auto-adding with declined projects left out,
// mirroring archive and restore (never on a shared firm list), a follow plan carried out,
// phase counts, and new projects stored without writing over another program's.
#include "connectors/setup.hpp"
#include "state_fixture.hpp"

namespace connectors_test {
namespace {

namespace setup = connectors::setup;
using quillbrook_core::time_blocks::TimeEntry;

// A save operation that records each call.
struct Saves {
    std::vector<std::vector<pd::Project>> calls;
    setup::SaveProjects op() {
        return [this](const std::vector<pd::Project>& rows) { calls.push_back(rows); };
    }
};

std::vector<std::string> numbers_of(const std::vector<pd::Project>& projects) {
    std::vector<std::string> numbers;
    for (const pd::Project& p : projects) {
        numbers.push_back(p.number);
    }
    return numbers;
}

class FollowTest : public StateTest {};

TEST_F(FollowTest, AutoAddingLinksAddsAndLeavesAlone) {
    ConnectionState state{.kind = "harvest"};
    state.remote_projects = {
        remote("r1", "Alpha", "P-100", "Acme", true, {{"t1", "Design"}}),  // new row, one task
        remote("r2", "Declined", "D-1"),
        remote("r3", "Removed", "OLD-7"),              // added once; OLD-7 is gone
        remote("r4", "Kept", "KEEP-1"),                // added once; KEEP-1 still there
        remote("r5", "Archived", "ARC-1", "", false),  // inactive
        remote("r6", "Internal", "INT-1"),             // the internal project
        remote("r7", "Linked already", "LNK-7"),
        remote("r8", "Alpha Annex", "a100"),  // A-100 is that number
        remote("r9", "Alpha again", "p100"),  // P-100 was just made
        remote("r10", "Blank code", "   "),
        remote("r11", "  ", ""),
        remote("r12", " Beta Site ", ""),
        remote("r13", "Numbered like a linked one", "lnk1"),  // LNK-1 has a link
        remote("r14", "", "Z-9"),
        remote("r15", "Two tasks", "T-2", "", true, {{"a", "A"}, {"b", "B"}}),
    };
    state.auto_added = Json{{"r2", "(declined)"}, {"r3", "OLD-7"}, {"r4", "KEEP-1"}};
    state.internal_project_id = "r6";
    state.projects = Json{{"X-7", {{"project_id", "r7"}}}, {"LNK-1", {{"project_id", "zz"}}}};
    const std::vector<pd::Project> existing = {
        local("KEEP-1", "Kept locally"), local("A-100", "Annex"), local("LNK-1", "Has a link")};
    Saves saves;
    const std::vector<pd::Project> added = setup::auto_add_projects(state, existing, saves.op());

    EXPECT_EQ(numbers_of(added), (std::vector<std::string>{"P-100", "Beta Site", "Z-9", "T-2"}));
    EXPECT_EQ(added[0].name, "Alpha");
    EXPECT_EQ(added[0].client, "Acme");
    EXPECT_EQ(added[0].status, "Active");
    EXPECT_EQ(added[1].name, "Beta Site");
    EXPECT_EQ(added[2].name, "Z-9");  // a blank remote name takes the number
    ASSERT_EQ(saves.calls.size(), 1u);
    EXPECT_EQ(saves.calls[0], added);
    EXPECT_EQ(state.projects, (Json{{"X-7", {{"project_id", "r7"}}},
                                    {"LNK-1", {{"project_id", "zz"}}},
                                    {"P-100", {{"project_id", "r1"}, {"default_task_id", "t1"}}},
                                    {"KEEP-1", {{"project_id", "r4"}}},
                                    {"A-100", {{"project_id", "r8"}}},
                                    {"Beta Site", {{"project_id", "r12"}}},
                                    {"Z-9", {{"project_id", "r14"}}},
                                    {"T-2", {{"project_id", "r15"}}}}));
    // Only new rows are recorded; a project linked to an existing one is not.
    EXPECT_EQ(state.auto_added, (Json{{"r2", "(declined)"},
                                      {"r3", "OLD-7"},
                                      {"r4", "KEEP-1"},
                                      {"r1", "P-100"},
                                      {"r12", "Beta Site"},
                                      {"r14", "Z-9"},
                                      {"r15", "T-2"}}));
    // A second call, with the list that now holds the new rows, finds nothing left to do.
    std::vector<pd::Project> now = existing;
    now.insert(now.end(), added.begin(), added.end());
    EXPECT_TRUE(setup::auto_add_projects(state, now, saves.op()).empty());
    EXPECT_EQ(saves.calls.size(), 1u);
}

TEST_F(FollowTest, AutoAddingWithoutNewRowsOrWithAFailedSave) {
    ConnectionState state{.kind = "harvest"};
    state.remote_projects = {remote("r1", "Job 2450 Smith House")};
    // Two unlinked local projects are sure matches: neither is linked, and no row is made of
    // the remote project; the user links it.
    Saves saves;
    EXPECT_TRUE(setup::auto_add_projects(
                    state, {local("a", "Job 2450 Smith House"), local("2450", "Other")}, saves.op())
                    .empty());
    EXPECT_TRUE(saves.calls.empty());
    EXPECT_TRUE(state.projects.empty());
    // One is: nothing new, so save is not called, and the link is still made.
    EXPECT_TRUE(setup::auto_add_projects(
                    state, {local("a", "Job 2450 Smith House"), local("2451", "Other")}, saves.op())
                    .empty());
    EXPECT_TRUE(saves.calls.empty());
    EXPECT_EQ(state.projects, (Json{{"a", {{"project_id", "r1"}}}}));

    ConnectionState fresh{.kind = "harvest"};
    fresh.remote_projects = {remote("r1", "Smith House", "24-017"), remote("r2", "Jones", "J-1")};
    fresh.projects = Json{{"kept", {{"project_id", "old"}}}};
    const ConnectionState before = fresh;
    const setup::SaveProjects failing = [](const std::vector<pd::Project>&) {
        throw std::runtime_error("The shared project list cannot be reached.");
    };
    EXPECT_THROW(setup::auto_add_projects(fresh, {local("24017", "Smith")}, failing),
                 std::runtime_error);
    EXPECT_EQ(fresh, before);  // neither the link to 24017 nor the new row's
}

// A firm's look-alike projects: each remote project goes to the local project that is
// certainly its own, never to one whose number only normalises alike or whose name it shares,
// and no new row is made for a number that local projects already carry in other spellings.
TEST_F(FollowTest, AutoAddingLeavesLookAlikesAlone) {
    ConnectionState state{.kind = "harvest"};
    state.remote_projects = {
        remote("3001", "Riverside Library", "24017", "City Libraries", true, {{"51", "Design"}}),
        remote("3002", "Harbour Bridge", "24-018", "Port Authority", true, {{"52", "Design"}}),
        remote("3005", "24 017"),  // a number both 24-017 and 24017 carry in another spelling
    };
    const std::vector<pd::Project> existing = {
        local("24017", "Riverside Library"),
        local("24-104", "Harbour Bridge"),
        local("24018", "Harbourside Flats", "Quay Homes"),
        local("24-017", "Riverside Lib Annex"),
        local("24-018", "Harbour Bridge", "Port Authority"),
        local("24367", "Harbour Bridge"),
    };
    Saves saves;
    EXPECT_TRUE(setup::auto_add_projects(state, existing, saves.op()).empty());
    EXPECT_TRUE(saves.calls.empty());
    EXPECT_EQ(state.projects,
              (Json{{"24017", {{"project_id", "3001"}, {"default_task_id", "51"}}},
                    {"24-018", {{"project_id", "3002"}, {"default_task_id", "52"}}}}));
    EXPECT_TRUE(state.auto_added.empty());
}

// A service without codes carries the number at the head of the name: with a look-alike in the
// local list, the customer still goes to the project whose number it carries as written, and
// no new row is made of its name.
TEST_F(FollowTest, AutoAddingLinksTheNumberAtTheHeadOfAName) {
    ConnectionState state{.kind = "quickbooks"};
    state.remote_projects = {remote("70", "24017 Riverside Library", "", "City Libraries")};
    Saves saves;
    EXPECT_TRUE(
        setup::auto_add_projects(state,
                                 {local("24017", "Riverside Library"),
                                  local("24-017", "Riverside Library Annex (old)", "", "Closed")},
                                 saves.op())
            .empty());
    EXPECT_TRUE(saves.calls.empty());
    EXPECT_EQ(state.projects, (Json{{"24017", {{"project_id", "70"}}}}));
}

// A remote project whose code is another local project's number is that project's, not the
// one whose name it has.
TEST_F(FollowTest, AutoAddingByNameLeavesAnotherNumbersProject) {
    ConnectionState state{.kind = "harvest"};
    state.remote_projects = {remote("r1", "Smith House", "24-017")};
    Saves saves;
    EXPECT_TRUE(setup::auto_add_projects(
                    state, {local("a", "Smith House"), local("24017", "Other")}, saves.op())
                    .empty());
    EXPECT_EQ(state.projects, (Json{{"24017", {{"project_id", "r1"}}}}));
}

TEST_F(FollowTest, MirroringArchiveAndRestore) {
    ConnectionState state{.kind = "harvest"};
    state.remote_projects = {remote("r1", "Archived", "", "", false), remote("r2", "Live"),
                             remote("r3", "Archived too", "", "", false), remote("r4", "Live")};
    state.projects = Json{{"A", {{"project_id", "r1"}, {"skip", true}}},
                          {"B", {{"project_id", "r2"}}},
                          {"C", {{"project_id", "r3"}}},
                          {"D", {{"project_id", "r4"}}},
                          {"E", {{"project_id", ""}}},
                          {"F", {{"project_id", "gone"}}},
                          {"G", {{"project_id", "r2"}}},
                          {"H", {{"project_id", "r3"}}}};
    std::vector<pd::Project> existing = {local("A", "Active one"),
                                         local("B", "On hold one", "", "On hold"),
                                         local("C", "Closed one", "", "Closed"),
                                         local("D", "Active and live"),
                                         local("E", "No link"),
                                         local("F", "Remote gone"),
                                         local("H", "Active too")};
    Saves saves;
    const std::vector<pd::Project> changed = setup::mirror_archived(state, existing, saves.op());
    EXPECT_EQ(numbers_of(changed), (std::vector<std::string>{"A", "B", "H"}));
    EXPECT_EQ(existing[0].status, "Inactive");
    EXPECT_EQ(existing[1].status, "Active");
    EXPECT_EQ(existing[2].status, "Closed");  // already inactive: its word stays
    EXPECT_EQ(existing[6].status, "Inactive");
    ASSERT_EQ(saves.calls.size(), 1u);
    EXPECT_EQ(saves.calls[0], changed);

    // All agree now: nothing changes, and nothing is saved.
    EXPECT_TRUE(setup::mirror_archived(state, existing, saves.op()).empty());
    EXPECT_EQ(saves.calls.size(), 1u);
}

TEST_F(FollowTest, MirroringNeverChangesASharedFirmList) {
    const fs::path shared = root_ / "firm" / "projects.json";
    pd::ProjectStore(shared).save({local("A", "Firm project")});
    pd::set_project_list_mode("shared", shared);
    ConnectionState state{.kind = "harvest"};
    state.remote_projects = {remote("r1", "Archived", "", "", false)};
    state.projects = Json{{"A", {{"project_id", "r1"}}}};
    std::vector<pd::Project> existing = {local("A", "Firm project")};
    Saves saves;
    EXPECT_TRUE(setup::mirror_archived(state, existing, saves.op()).empty());
    EXPECT_EQ(existing[0].status, "Active");
    EXPECT_TRUE(saves.calls.empty());
}

TEST_F(FollowTest, CarryingOutAPlan) {
    ConnectionState state{.kind = "harvest"};
    const RemoteProject internal = remote("int", "Internal", "", "", true,
                                          {{"a", "Admin"}, {"m", "Marketing"}, {"a2", "Admin"}});
    state.remote_projects = {internal, remote("r1", "Smith House", "S-1")};
    state.overhead = Json{{"Training", {{"project_id", "x"}}}};
    Saves saves;
    std::vector<std::vector<std::string>> categories;
    const setup::SetCategories set = [&](const std::vector<std::string>& names) {
        categories.push_back(names);
    };
    const setup::FollowPlan plan = setup::plan_follow(state, Json::object());
    const std::vector<pd::Project> added = setup::apply_follow(state, plan, {}, saves.op(), set);
    EXPECT_EQ(state.internal_project_id, "int");
    EXPECT_EQ(numbers_of(added), std::vector<std::string>{"S-1"});  // the internal one is not added
    EXPECT_EQ(categories, (std::vector<std::vector<std::string>>{{"Admin", "Marketing", "Admin"}}));
    EXPECT_EQ(state.overhead, (Json{{"Training", {{"project_id", "x"}}},
                                    {"Admin", {{"project_id", "int"}, {"task_id", "a2"}}},
                                    {"Marketing", {{"project_id", "int"}, {"task_id", "m"}}}}));

    // Without an internal project: none recorded, the projects still added, nothing else.
    ConnectionState other{.kind = "harvest", .internal_project_id = "old"};
    other.remote_projects = {remote("r1", "Smith House", "S-1")};
    const std::vector<pd::Project> more = setup::apply_follow(
        other, setup::FollowPlan{{}, std::nullopt, {}, ""}, {}, saves.op(), set);
    EXPECT_EQ(other.internal_project_id, "");
    EXPECT_EQ(numbers_of(more), std::vector<std::string>{"S-1"});
    EXPECT_EQ(categories.size(), 1u);
    EXPECT_TRUE(other.overhead.empty());
}

TEST_F(FollowTest, PhaseUsage) {
    const std::vector<pd::Project> projects = {local("A", "Alpha"), local("B", "Beta")};
    const auto entry = [&](std::optional<pd::Project> project, std::optional<std::string> phase) {
        TimeEntry e{.start = foundation::LocalDateTime(2025, 3, 3, 9, 0),
                    .end = foundation::LocalDateTime(2025, 3, 3, 10, 0)};
        e.project = std::move(project);
        e.phase = std::move(phase);
        return e;
    };
    std::vector<foundation::Date> asked;
    const setup::LoadEntries load = [&](const foundation::Date& day,
                                        const std::vector<pd::Project>& given) {
        EXPECT_EQ(given, projects);
        asked.push_back(day);
        if (day == foundation::Date(2025, 3, 3)) {
            return std::vector<TimeEntry>{entry(projects[0], "Design"),
                                          entry(std::nullopt, "Design"), entry(projects[1], ""),
                                          entry(projects[1], std::nullopt)};
        }
        return std::vector<TimeEntry>{entry(projects[1], "Design"), entry(projects[1], "Permits")};
    };
    const std::vector<foundation::Date> days = {foundation::Date(2025, 3, 3),
                                                foundation::Date(2025, 3, 4)};
    EXPECT_EQ(setup::phase_usage(load, projects, days), (Json{{"Design", 2}, {"Permits", 1}}));
    EXPECT_EQ(asked, days);
    EXPECT_EQ(
        setup::phase_usage([](const foundation::Date&,
                              const std::vector<pd::Project>&) { return std::vector<TimeEntry>{}; },
                           projects, days),
        Json::object());
}

// Auto-adding works on the list as the pass read it; another program may have added a project
// of the same number since. The new projects are merged into the list as it stands, under its
// lock: the other program's project stays as it wrote it, and so does any other it added.
TEST_F(FollowTest, NewProjectsNeverWriteOverOnesAnotherProgramAddedMeanwhile) {
    ASSERT_TRUE(pd::get_project_store().save({local("A-1", "Existing")}).saved);
    const std::vector<pd::Project> read_at_start = pd::load_projects();

    const std::vector<int> codes = qb_test::run_in_children(1, [](int) {
        pd::Project theirs = local("P-100", "Harbour Museum", "City of Example");
        theirs.notes = "their notes";
        theirs.aliases = {"museum"};
        return pd::get_project_store().save({theirs, local("Q-1", "Quay")}).saved ? 0 : 1;
    });
    ASSERT_EQ(codes, std::vector<int>{0});

    ConnectionState state{.kind = "harvest"};
    state.remote_projects = {remote("r1", "Museum (from the service)", "P-100"),
                             remote("r2", "Brand new", "N-1")};
    const std::vector<pd::Project> added =
        setup::auto_add_projects(state, read_at_start, setup::save_new_projects);
    EXPECT_EQ(numbers_of(added), (std::vector<std::string>{"P-100", "N-1"}));

    std::map<std::string, pd::Project> stored;
    for (const pd::Project& p : pd::load_projects()) {
        stored.emplace(p.number, p);
    }
    EXPECT_EQ(numbers_of(pd::load_projects()),
              (std::vector<std::string>{"A-1", "P-100", "Q-1", "N-1"}));
    EXPECT_EQ(stored.at("P-100").name, "Harbour Museum");
    EXPECT_EQ(stored.at("P-100").notes, "their notes");
    EXPECT_EQ(stored.at("P-100").aliases, std::vector<std::string>{"museum"});
    EXPECT_EQ(stored.at("N-1").name, "Brand new");
    // Linked all the same: the number is the remote project's.
    EXPECT_EQ(state.projects["P-100"], (Json{{"project_id", "r1"}}));
}

TEST_F(FollowTest, AListThatIsNotSavedIsAnError) {
    qb_test::write_file(sm::PROJECTS_STORE_PATH, "{not json");
    try {
        setup::save_new_projects({local("N-1", "New")});
        ADD_FAILURE() << "an unreadable list was taken as saved";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("cannot be read, so nothing was saved"),
                  std::string::npos)
            << error.what();
    }
    EXPECT_EQ(qb_test::read_file(sm::PROJECTS_STORE_PATH), "{not json");
}

}  // namespace
}  // namespace connectors_test
