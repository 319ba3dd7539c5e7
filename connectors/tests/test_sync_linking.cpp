// Local projects linked on their own to their sure match among the service's active projects,
// and the local list as a pass sees it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "connectors/setup.hpp"
#include "connectors/sync/linking.hpp"
#include "connectors/sync/resolve.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "sync/internal.hpp"
#include "sync_fixture.hpp"

namespace connectors_test {
namespace {

namespace sync = connectors::sync;

class SyncLinking : public StateTest {};

TEST_F(SyncLinking, AutoLink) {
    ConnectionState state{.kind = "acme"};
    state.remote_projects = {
        remote("R1", "Smith House", "24-017", "", true, {{"T1", "Design", false}}),
        remote("R2", "Jones Barn 5150", "", "", true, {{"T2", "A"}, {"T3", "B"}}),
        remote("R3", "Old Mill", "", "", false, {{"T4", "A"}}),
        remote("R4", "Brown Loft"),
        remote("R5", "Green Shed"),
        remote("R6", "Blue Barn"),
        remote("R7", "Hay Loft", "", "", true, {{"T5", "A"}, {"T6", "B"}}),
    };
    state.projects["SKIP"] = Json{{"skip", true}};
    const std::vector<pd::Project> projects = {
        local("24017", "Something else"),           // by code: one task, inactive or not
        local("M1", "Old Mill"),                    // only an inactive remote project matches
        local("B1", "Green Shed", "", "Archived"),  // not active here
        local("SKIP", "Blue Barn"),                 // already has an entry
        local("X1", "Brown Loft"),                  // no task at all
        local("Z9", "Nothing like it"),
        local("H1", "Hay Loft"),         // by name: several tasks, no default
        local("J1", "jones-barn 5150"),  // by name, and 5150 by its number in the name: neither
        local("5150", "Stables"),
    };
    EXPECT_EQ(sync::auto_link(state, projects), 3);
    EXPECT_EQ(state.projects, Json::parse(R"({
        "SKIP": {"skip": true},
        "24017": {"project_id": "R1", "default_task_id": "T1"},
        "X1": {"project_id": "R4"},
        "H1": {"project_id": "R7"}
    })"));
    EXPECT_EQ(state.links_rev, 0);
    EXPECT_EQ(sync::auto_link(state, projects), 0);
}

// The links auto-linking makes, one "number>remote id" per linked project, in list order.
std::vector<std::string> links_of(const ConnectionState& state) {
    std::vector<std::string> links;
    for (const auto& item : state.projects.items()) {
        links.push_back(item.key() + ">" + store::link_value(item.value(), "project_id"));
    }
    return links;
}

// A firm's list with look-alike projects: numbers that normalise alike and names several
// projects share. Only what is certainly a project's own remote project is linked; the rest
// waits for the user.
TEST_F(SyncLinking, LookAlikesLinkOnlyTheirOwn) {
    struct Case {
        const char* what;
        std::vector<pd::Project> locals;
        std::vector<RemoteProject> remotes;
        std::vector<std::string> links;
    };
    const std::vector<Case> cases = {
        {"a lone number in another spelling is linked",
         {local("24-017", "Riverside Lib Annex")},
         {remote("3001", "Riverside Library", "24017")},
         {"24-017>3001"}},
        {"of two numbers alike, only the one the code is as written",
         {local("24-017", "Riverside Lib Annex"), local("24017", "Riverside Library")},
         {remote("3001", "Riverside Library", "24017")},
         {"24017>3001"}},
        {"the same with the hyphen at the service, other clients' names",
         {local("24-018", "Harbour Bridge", "Port Authority"),
          local("24018", "Harbourside Flats", "Quay Homes")},
         {remote("3002", "Harbour Bridge", "24-018", "Port Authority")},
         {"24-018>3002"}},
        {"a code as written by neither: neither",
         {local("24-017", "Riverside Lib Annex"), local("24017", "Riverside Library")},
         {remote("3001", "Riverside Library", "24 017")},
         {}},
        {"a look-alike inactive at home still counts",
         {local("24-017", "Riverside Lib Annex"),
          local("24017", "Riverside Library", "", "Archived")},
         {remote("3001", "Riverside Library", "24017")},
         {}},
        {"never by name to the remote project of another local number",
         {local("24-104", "Harbour Bridge"), local("24-018", "Old Harbour Bridge")},
         {remote("3002", "Harbour Bridge", "24-018")},
         {"24-018>3002"}},
        {"never by a name several local projects share",
         {local("24-104", "Harbour Bridge"), local("24367", "Harbour  bridge")},
         {remote("3002", "Harbour Bridge")},
         {}},
        {"a lone name still links",
         {local("24-104", "Harbour Bridge"), local("24367", "Quay Walk")},
         {remote("3002", "Harbour Bridge")},
         {"24-104>3002"}},
        {"never by a number standing in another local number's code",
         {local("2450", "Museum"), local("2450-01", "Museum Wing")},
         {remote("3003", "Harbour Museum Wing", "2450-01")},
         {"2450-01>3003"}},
        // A service without codes (QuickBooks' customers) puts the number at the head of the
        // name.
        {"the number as written at the head of the name, beside a closed look-alike",
         {local("24017", "Riverside Library"),
          local("24-017", "Riverside Library Annex (old)", "", "Closed")},
         {remote("3001", "24017 Riverside Library"),
          remote("3002", "Riverside Library Annex 24-017")},
         {"24017>3001"}},
        {"each look-alike at the head of its own name",
         {local("24017", "Riverside Library"), local("24-017", "Riverside Library Annex")},
         {remote("3002", "24-017 Riverside Library Annex"),
          remote("3001", "24017: Riverside Library")},
         {"24017>3001", "24-017>3002"}},
        {"at the head only as written, and only as a whole number",
         {local("24017", "Riverside Library"), local("24-017", "Riverside Library Annex")},
         {remote("3001", "24 017 Riverside Library"), remote("3002", "24017-01 Annex Wing"),
          remote("3003", "Riverside 24017")},
         {}},
        {"two names headed alike: neither",
         {local("24017", "Riverside Library"), local("24-017", "Riverside Library Annex")},
         {remote("3001", "24017 Riverside Library"), remote("3002", "24017 Riverside Annex")},
         {}},
    };
    for (const Case& c : cases) {
        ConnectionState state{.kind = "harvest"};
        state.remote_projects = c.remotes;
        sync::auto_link(state, c.locals);
        EXPECT_EQ(links_of(state), c.links) << c.what;
    }
}

// One linking gives a remote project to one local project at most, whether the pass links its
// projects or adds the service's: the head of a name yields to a code that is another local
// project's number; where two would take a remote project, neither is linked (their entries
// wait as unlinked for the user) and auto-adding makes no row of it; a remote project linked
// already is not given to another.
TEST_F(SyncLinking, ARemoteProjectGoesToOneLocalProjectAtMost) {
    struct Case {
        const char* what;
        Json linked;  // the links before the pass
        std::vector<pd::Project> locals;
        std::vector<RemoteProject> remotes;
        std::vector<std::string> links;  // after, those before first
        bool adding = true;              // auto-adding links the same
    };
    const std::vector<Case> cases = {
        {"the code is one look-alike's, the head of the name the other's: the code's",
         Json::object(),
         {local("24-017", "Riverside Lib Annex"), local("24017", "Riverside Library")},
         {remote("3001", "24-017 Riverside", "24017")},
         {"24017>3001"}},
        {"the same with the hyphen in the code",
         Json::object(),
         {local("24017", "Riverside Library"), local("24-017", "Riverside Lib Annex")},
         {remote("3001", "24017 Riverside", "24-017")},
         {"24-017>3001"}},
        {"the code is a third local number's: that project's alone",
         Json::object(),
         {local("24-017", "Riverside Lib Annex"), local("24017", "Riverside Library"),
          local("24-0171", "Riverside Wing")},
         {remote("3001", "24-017 Riverside", "24-0171")},
         {"24-0171>3001"}},
        {"without the look-alike, the number standing in the name yields as before",
         Json::object(),
         {local("24-017", "Riverside Lib Annex"), local("24-0171", "Riverside Wing")},
         {remote("3001", "24-017 Riverside", "24-0171")},
         {"24-0171>3001"}},
        {"a code that is both look-alikes' number written as neither's: neither",
         Json::object(),
         {local("24-017", "Riverside Lib Annex"), local("24017", "Riverside Library")},
         {remote("3001", "24-017 Riverside", "24 017")},
         {}},
        {"the head of the name still links where the code is no local number",
         Json::object(),
         {local("24-017", "Riverside Lib Annex"), local("24017", "Riverside Library")},
         {remote("3001", "24-017 Riverside", "RL-9"), remote("3002", "Riverside Library", "24017")},
         {"24-017>3001", "24017>3002"}},
        {"two numbers standing in one name: neither",
         Json::object(),
         {local("2450", "Museum"), local("2451", "Museum Cafe")},
         {remote("3003", "Museum 2450 and 2451")},
         {}},
        {"one by name, one by its number in the name: neither",
         Json::object(),
         {local("J1", "Jones Barn 5150"), local("5150", "Stables")},
         {remote("3003", "Jones Barn 5150")},
         {}},
        {"only one would take it: linked",
         Json::object(),
         {local("2450", "Museum"), local("2451", "Cafe")},
         {remote("3003", "Museum 2450")},
         {"2450>3003"}},
        {"the other is linked elsewhere: linked",
         Json{{"2451", {{"project_id", "3009"}}}},
         {local("2450", "Museum"), local("2451", "Museum Cafe")},
         {remote("3003", "Museum 2450 and 2451"), remote("3009", "Cafe")},
         {"2451>3009", "2450>3003"}},
        {"linked by hand to another local project: not given again",
         Json{{"2451", {{"project_id", "3003"}}}},
         {local("2450", "Museum"), local("2451", "Cafe")},
         {remote("3003", "Museum 2450")},
         {"2451>3003"}},
        {"linked by hand to a project sent nothing: not given again",
         Json{{"X-1", {{"project_id", "3003"}, {"skip", true}}}},
         {local("2450", "Museum")},
         {remote("3003", "Museum 2450")},
         {"X-1>3003"}},
        {"a number listed twice takes it once",
         Json::object(),
         {local("2450", "Museum"), local("2450", "Museum")},
         {remote("3003", "Museum 2450")},
         {"2450>3003"}},
        // Auto-adding links closed projects too, and takes a remote project listed twice once.
        {"the other would but is closed: linked",
         Json::object(),
         {local("2450", "Museum"), local("2451", "Museum Cafe", "", "Closed")},
         {remote("3003", "Museum 2450 and 2451")},
         {"2450>3003"},
         false},
        {"listed twice under one id, taken by one project each: neither",
         Json::object(),
         {local("2450", "Museum"), local("2451", "Cafe")},
         {remote("3003", "Museum 2450"), remote("3003", "Cafe 2451")},
         {},
         false},
    };
    for (const Case& c : cases) {
        ConnectionState state{.kind = "harvest"};
        state.remote_projects = c.remotes;
        state.projects = c.linked;
        sync::auto_link(state, c.locals);
        EXPECT_EQ(links_of(state), c.links) << c.what;
        if (!c.adding) {
            continue;
        }
        ConnectionState adding{.kind = "harvest"};
        adding.remote_projects = c.remotes;
        adding.projects = c.linked;
        int saves = 0;
        EXPECT_TRUE(connectors::setup::auto_add_projects(
                        adding, c.locals, [&](const std::vector<pd::Project>&) { ++saves; })
                        .empty())
            << c.what;
        EXPECT_EQ(saves, 0) << c.what;
        EXPECT_EQ(links_of(adding), c.links) << "adding: " << c.what;
        if (!c.linked.empty()) {
            continue;  // the setup's proposals look at no links
        }
        // The guided setup's sure proposals follow the same rule.
        std::vector<std::string> sure = sure_proposals(c.locals, c.remotes);
        std::sort(sure.begin(), sure.end());
        std::vector<std::string> links = c.links;
        std::sort(links.begin(), links.end());
        EXPECT_EQ(sure, links) << "proposing: " << c.what;
    }
}

// A pass adds the service's projects, then links: between the two, one remote project is still
// given to one local project at most.
TEST_F(SyncLinking, AddingThenLinkingGivesARemoteProjectOnce) {
    ConnectionState state{.kind = "harvest"};
    state.remote_projects = {remote("3003", "Job 2450 Smith House"),
                             remote("3004", "24-017 Riverside", "24017")};
    const std::vector<pd::Project> projects = {
        local("a", "Job 2450 Smith House"), local("2450", "Other"),
        local("24-017", "Riverside Lib Annex"), local("24017", "Riverside Library")};
    int saves = 0;
    const std::vector<pd::Project> added = connectors::setup::auto_add_projects(
        state, projects, [&](const std::vector<pd::Project>&) { ++saves; });
    EXPECT_TRUE(added.empty());
    EXPECT_EQ(saves, 0);
    sync::auto_link(state, projects);
    EXPECT_EQ(links_of(state), (std::vector<std::string>{"24017>3004"}));
}

// The look-alike firm's list of 5,000 projects.
std::vector<pd::Project> large_firm() {
    std::vector<pd::Project> projects = {
        local("24-017", "Riverside Lib Annex", "City Libraries"),
        local("24017", "Riverside Library", "City Libraries"),
        local("24-018", "Harbour Bridge", "Port Authority"),
        local("24018", "Harbourside Flats", "Quay Homes"),
    };
    for (int i = 1; projects.size() < 4998; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "19-%04d", i);
        projects.push_back(local(number, "Job " + std::to_string(i)));
    }
    projects.insert(projects.begin() + 1200, local("24-104", "Harbour Bridge", "Port Authority"));
    projects.insert(projects.begin() + 3600, local("24367", "Harbour Bridge", "City Council"));
    return projects;
}

// The look-alike firm in a list of 5,000: the ordinary projects link as before, the
// look-alikes only to their own remote projects.
TEST_F(SyncLinking, LookAlikesInALargeFirmList) {
    const std::vector<pd::Project> projects = large_firm();

    ConnectionState state{.kind = "harvest"};
    state.remote_projects = {
        remote("3001", "Riverside Library", "24017", "City Libraries", true, {{"51", "Design"}}),
        remote("3002", "Harbour Bridge", "24-018", "Port Authority", true, {{"52", "Design"}}),
        remote("3003", "Job 42", "19-0042"),
        remote("3004", "Job 777"),
    };
    EXPECT_EQ(sync::auto_link(state, projects), 4);
    EXPECT_EQ(links_of(state), (std::vector<std::string>{"24017>3001", "24-018>3002",
                                                         "19-0042>3003", "19-0777>3004"}));
}

// The same firm at a service without codes, whose customers carry the number at the head of
// their names: the look-alikes still link to the customers that carry their numbers as written.
TEST_F(SyncLinking, LookAlikesInALargeFirmListByTheirNamesHeads) {
    const std::vector<pd::Project> projects = large_firm();
    ConnectionState state{.kind = "quickbooks"};
    state.remote_projects = {
        remote("58", "24017 Riverside Library", "", "City Libraries"),
        remote("59", "24-017 Riverside Lib Annex", "", "City Libraries"),
        remote("60", "24-018 Harbour Bridge", "", "Port Authority"),
        remote("61", "24 018 Harbourside Flats", "", "Quay Homes"),
        remote("62", "19-0042 Job 42"),
        remote("63", "Job 777"),
    };
    EXPECT_EQ(sync::auto_link(state, projects), 5);
    EXPECT_EQ(links_of(state), (std::vector<std::string>{"24-017>59", "24017>58", "24-018>60",
                                                         "19-0042>62", "19-0777>63"}));
}

// Phases are a project's own: every phase of one local project goes to its one remote project,
// each to the task named like it.
TEST_F(SyncLinking, PhasesOfOneProjectGoToItsRemoteProject) {
    ConnectionState state{.kind = "harvest"};
    state.remote_projects = {
        remote("3001", "Riverside Library", "24017", "", true,
               {{"51", "Schematic Design"}, {"52", "Construction Documents"}})};
    ASSERT_EQ(sync::auto_link(state, {local("24-017", "Riverside Library")}), 1);
    std::vector<std::string> sent;
    for (const char* phase : {"Schematic Design", "construction documents"}) {
        const sync::Resolution r = sync::resolve(
            entry({"e", "2025-03-03T09:00", "2025-03-03T10:00", "24-017", phase}), state);
        ASSERT_TRUE(r && std::holds_alternative<sync::RemoteIds>(*r)) << phase;
        const sync::RemoteIds& ids = std::get<sync::RemoteIds>(*r);
        sent.push_back(ids.project_id + "/" + ids.task_id);
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"3001/51", "3001/52"}));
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
