// Setting up a connection: the close-match rule against Python's difflib, the setup mode, a
// firm's local list paired with a service's list, tasks suggested for phases, the internal
// project and the category links.
#include <cstring>
#include <fstream>

#include "connectors/setup.hpp"
#include "foundation/text.hpp"
#include "setup/internal.hpp"
#include "state_fixture.hpp"

namespace connectors_test {
namespace {

namespace setup = connectors::setup;

std::string id_of(const std::optional<RemoteProject>& rp) {
    return rp ? rp->id : "none";
}

// ---- The close-match rule ---------------------------------------------------------------

const Json& golden() {
    static const Json table = [] {
        std::ifstream in(std::string(QB_TEST_DATA_DIR) + "/close_match_golden.json");
        return Json::parse(in);
    }();
    return table;
}

double from_bits(const std::string& hex) {
    const std::uint64_t bits = std::stoull(hex, nullptr, 16);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

TEST(CloseMatch, RatiosAreDifflibs) {
    for (const Json& c : golden()["ratios"]) {
        const std::string candidate = c["candidate"];
        const std::string sought = c["sought"];
        SCOPED_TRACE(candidate.substr(0, 40) + " | " + sought.substr(0, 40));
        const double ratio = setup::similarity(candidate, sought);
        EXPECT_EQ(ratio, from_bits(c["ratio_bits"]));
        const std::size_t total =
            foundation::text::length(candidate) + foundation::text::length(sought);
        EXPECT_EQ(std::llround(ratio * static_cast<double>(total) / 2.0),
                  c["matches"].get<long long>());
    }
}

TEST(CloseMatch, PicksAreDifflibs) {
    for (const Json& c : golden()["picks"]) {
        const std::string sought = c["sought"];
        SCOPED_TRACE(sought.substr(0, 40));
        const std::vector<std::string> candidates = c["candidates"];
        const std::optional<std::string> pick =
            setup::close_match(sought, candidates, c["cutoff"].get<double>());
        if (c["pick"].is_null()) {
            EXPECT_EQ(pick, std::nullopt);
        } else {
            EXPECT_EQ(pick, c["pick"].get<std::string>());
        }
    }
}

// ---- Mode, active projects, declining, numbers ------------------------------------------------

TEST(SetupBasics, ModeActiveProjectsDecliningAndNumbers) {
    EXPECT_EQ(setup::recommend_mode(3, 0), "match");
    EXPECT_EQ(setup::recommend_mode(0, 10), "match");
    EXPECT_EQ(setup::recommend_mode(2, 9), "follow");

    ConnectionState state{.kind = "harvest"};
    EXPECT_TRUE(setup::active_remote(state).empty());
    state.remote_projects = {remote("1", "A"), remote("2", "B", "", "", false), remote("3", "C")};
    std::vector<std::string> ids;
    for (const RemoteProject& rp : setup::active_remote(state)) {
        ids.push_back(rp.id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "3"}));

    state.auto_added["42"] = "P-42";
    setup::decline_remote(state, 42);
    setup::decline_remote(state, "x-1");
    EXPECT_EQ(state.auto_added, (Json{{"42", "(declined)"}, {"x-1", "(declined)"}}));

    EXPECT_EQ(setup::number_for(remote("1", "Name", " 42 ")), "42");
    EXPECT_EQ(setup::number_for(remote("1", " Alpha ", "")), "Alpha");
    EXPECT_EQ(setup::number_for(remote("1", "Alpha", "   ")), "");
}

// ---- Pairing a firm's list with a service's ---------------------------------------------------

TEST(SetupMatching, AFirmsListAgainstAServicesList) {
    const std::vector<pd::Project> firm = {
        local("24-017", "Smith Residence", "Smith & Co"),
        local("24-018", "Harbour Museum"),
        local("2450", "Riverside Library"),
        local("23-101", "Oak Street Clinic"),
        local("23-102", "Maple Avenue School"),
        local("23-103", "Civic Centre", "City of Example"),
        local("22-050", "Warehouse Fit-out", "", "Closed"),
        local("24-099", "Brand New Thing"),
        local("9", "Nine Elms"),
        local("10", "Tenth Street"),
        local("24-200", "Bay Bridge"),
        local("24 200", "Bay Bridge Lighting"),
    };
    const std::vector<RemoteProject> service = {
        remote("r-smith", "Smith Residence Addition", "24017"),
        remote("r-museum", "Harbour Museum", "HM-01"),
        remote("r-river", "Job 2450 \u2013 Riverside", ""),
        remote("r-oak", "Oak Street Clinic Phase 2"),
        remote("r-maple", "Mapel Avenue Schools"),
        remote("r-hub", "Downtown Hub", "", "City of Example"),
        remote("r-ware", "Warehouse", "22.050", "", false),
        remote("r-bay", "Bay Bridge Lights", "24200"),
        remote("r-elms", "Nine Elms Tower"),
        remote("r-spare", "Unclaimed Project", "77-777"),
    };
    const auto [matches, left] = setup::match_projects(firm, service);
    std::vector<std::tuple<std::string, std::string, std::string>> got;
    for (const setup::ProjectMatch& m : matches) {
        got.emplace_back(m.project.number, id_of(m.remote), m.confidence);
        EXPECT_EQ(m.remote.has_value(), m.confidence != "none");
    }
    const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
        {"10", "none", "none"},          // numbers as text: 10 before 2...
        {"22-050", "r-ware", "sure"},    // code written differently, inactive too
        {"23-101", "r-oak", "guess"},    // the name within the remote name
        {"23-102", "r-maple", "guess"},  // the close name match
        {"23-103", "r-hub", "guess"},    // the client
        // 24 200 and 24-200 are look-alikes, and the code is neither's as written: no sure
        // match, and the first by number takes it as a guess.
        {"24 200", "r-bay", "guess"},
        {"24-017", "r-smith", "sure"},   // code
        {"24-018", "r-museum", "sure"},  // name
        {"24-099", "none", "none"},
        {"24-200", "none", "none"},   // its match went to 24 200
        {"2450", "r-river", "sure"},  // the number stands alone in the name
        {"9", "r-elms", "guess"},     // ...and 9 after them all
    };
    EXPECT_EQ(got, expected);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, "r-spare");
    // Neither list is changed, and the local project is carried untouched.
    EXPECT_EQ(matches[1].project, firm[6]);
}

// The setup's sure proposals follow the one claim rule of linking without asking: a remote
// project that two local projects would take is proposed to neither as sure, nor is a
// look-alike's remote project, nor one whose code is another local project's number.
TEST(SetupMatching, SureProposalsFollowTheClaimRuleOfLinking) {
    struct Case {
        const char* what;
        std::vector<pd::Project> locals;
        std::vector<RemoteProject> remotes;
        std::vector<std::string> sure;  // "number>remote id"
    };
    const std::vector<Case> cases = {
        // The others of the rule are the linking table's (test_sync_linking.cpp), which asks the
        // setup too.
        {"two would take it by name: neither",
         {local("2400", "Riverside"), local("2401", "Riverside")},
         {remote("r-1", "Riverside")},
         {}},
        {"the code is a look-alike's number as written: that one's",
         {local("24-017", "Riverside Lib Annex"), local("24017", "Riverside Library")},
         {remote("r-1", "Riverside", "24017")},
         {"24017>r-1"}},
        {"the code is another local project's number: not by name",
         {local("2400", "Riverside"), local("2402", "Harbour")},
         {remote("r-1", "Riverside", "2402")},
         {"2402>r-1"}},
        {"each its own: both",
         {local("2400", "Riverside"), local("2401", "Harbour")},
         {remote("r-1", "Riverside"), remote("r-2", "Harbour")},
         {"2400>r-1", "2401>r-2"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sure_proposals(c.locals, c.remotes), c.sure) << c.what;
    }
    // A contested remote project stays in the pool: the second pass may still offer it as a
    // guess, to the first by number.
    const auto [matches, left] = setup::match_projects(
        {local("2401", "Riverside"), local("2400", "Riverside")}, {remote("r-1", "Riverside")});
    ASSERT_EQ(matches.size(), 2U);
    EXPECT_EQ(matches[0].project.number, "2400");
    EXPECT_EQ(id_of(matches[0].remote), "r-1");
    EXPECT_EQ(matches[0].confidence, "guess");
    EXPECT_EQ(matches[1].confidence, "none");
    EXPECT_TRUE(left.empty());
}

TEST(SetupMatching, EmptyListsAndTheClientRule) {
    const auto [none, all] = setup::match_projects({local("1", "A")}, {});
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].confidence, "none");
    EXPECT_TRUE(all.empty());
    const auto [no_pairs, back] = setup::match_projects({}, {remote("1", "A"), remote("2", "B")});
    EXPECT_TRUE(no_pairs.empty());
    EXPECT_EQ(back.size(), 2u);

    // The only pool project whose client is the local name's or client's normal form.
    const pd::Project smith = local("L-1", "Smith Residence", "Smith & Co");
    EXPECT_EQ(id_of(setup::match_projects({smith}, {remote("a", "Job Alpha", "", "SMITH CO")})
                        .first[0]
                        .remote),
              "a");
    EXPECT_EQ(id_of(setup::match_projects({smith}, {remote("a", "Job Alpha", "", "Smith Co"),
                                                    remote("b", "Job Beta", "", "smith-residence")})
                        .first[0]
                        .remote),
              "none");  // two qualify
}

TEST(SetupMatching, TheCloseNameMatchTakesTheLastSortingOfEqualNames) {
    // "Oakwood Hall" and "Oakwood Halls" are remote names; the local name "oakwood hal"
    // scores 22/23 and 22/24: the closer wins. Of two equal scores the last sorting wins.
    const auto pick = [](const std::string& name, const std::vector<RemoteProject>& pool) {
        return id_of(setup::match_projects({local("", name)}, pool).first[0].remote);
    };
    EXPECT_EQ(pick("Oakwood Hal", {remote("a", "Oakwood Halls"), remote("b", "Oakwood Hall")}),
              "b");
    EXPECT_EQ(
        pick("Pine Cottage X", {remote("a", "Pine Cottage A"), remote("b", "Pine Cottage B")}),
        "b");
    EXPECT_EQ(
        pick("Pine Cottage X", {remote("b", "Pine Cottage B"), remote("a", "Pine Cottage A")}),
        "b");
    // An id met twice offers the name last met for it.
    EXPECT_EQ(pick("Cedar Lodge", {remote("c", "Cedar Logde"), remote("c", "Fir House")}), "none");
    EXPECT_EQ(pick("Lime Works", {remote("z", "Lime Yards")}), "none");  // below 0.72
}

// ---- Tasks, the internal project and category links -----------------------------------------

TEST(SetupTasks, AllTasksAndInitials) {
    const std::vector<RemoteTask> tasks = setup::all_tasks(
        {remote("1", "P", "", "", true, {{"t1", "beta"}, {"t2", "Alpha"}}),
         remote("2", "Q", "", "", false, {{"t1", "other name"}, {"t3", "alpha", false}})});
    std::vector<std::string> names;
    for (const RemoteTask& task : tasks) {
        names.push_back(task.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta"}));

    EXPECT_EQ(setup::_initials("Construction Documents"), "cd");
    EXPECT_EQ(setup::_initials("Design Development 2"), "dd2");
    EXPECT_EQ(setup::_initials("Fa\u00e7ade"), "fa");
    EXPECT_EQ(setup::_initials(""), "");
    EXPECT_EQ(setup::_initials("--"), "");
}

TEST(SetupTasks, SuggestedTasks) {
    struct Case {
        const char* phase;
        std::vector<RemoteTask> tasks;
        const char* id;
        const char* confidence;
    };
    const std::vector<Case> cases = {
        {"Schematic Design", {{"sd", "SD"}, {"x", "SCHEMATIC-DESIGN"}}, "x", "sure"},
        {"Construction Documents", {{"cd", "CD"}}, "cd", "guess"},
        {"Permitting", {{"p", "P"}}, "none", "none"},
        {"Construction", {{"ca", "Construction Administration"}}, "ca", "guess"},
        {"Bidding and Negotiation", {{"b", "Bidding"}}, "b", "guess"},
        {"Construction Admin", {{"ca", "CA"}}, "ca", "guess"},  // initials "ca"
        {"Ops", {{"o", "Operations"}}, "none", "none"},         // fewer than 4 characters
        {"Desgin Development", {{"dd", "Design Development"}}, "dd", "guess"},  // 34/36
        {"Site Visit", {{"a", "Site visits"}, {"b", "site visits"}}, "a", "guess"},
        {"Anything", {}, "none", "none"},
    };
    for (const Case& c : cases) {
        const auto [task, confidence] = setup::suggest_task(c.phase, c.tasks);
        EXPECT_EQ(task ? task->id : "none", c.id) << c.phase;
        EXPECT_EQ(confidence, c.confidence) << c.phase;
    }
}

TEST(SetupTasks, TheInternalProject) {
    const auto find = [](const std::vector<RemoteProject>& remote,
                         const std::string& company = "") {
        return id_of(setup::find_internal_project(remote, company));
    };
    EXPECT_EQ(
        find({remote("a", "Internal Time"), remote("b", "Client work", "", "ACME Architects Inc")},
             "Acme Architects, Inc."),
        "b");
    EXPECT_EQ(find({remote("a", "Office Renovation"), remote("b", "Internal Time")}), "b");
    EXPECT_EQ(find({remote("a", "Administration Costs")}), "a");
    EXPECT_EQ(find({remote("a", "office_hours")}), "none");
    EXPECT_EQ(find({remote("a", "Officers club")}), "none");
    EXPECT_EQ(find({remote("a", "Misc", "", "Internal")}), "a");
    EXPECT_EQ(find({remote("a", "Non-Billable Time")}), "a");
    EXPECT_EQ(find({remote("a", "Misc", "", "Company")}), "a");
    EXPECT_EQ(find({remote("a", "\u00e9office")}), "none");  // a letter of any script binds
    EXPECT_EQ(find({remote("a", "General overhead"), remote("b", "Internal admin")}), "b");
    EXPECT_EQ(find({remote("a", "Misc", "", "Harbour")}, "..."), "none");
}

TEST(SetupTasks, CategoryLinks) {
    ConnectionState state{.kind = "harvest"};
    const RemoteProject internal = remote("int", "Internal", "", "", true,
                                          {{"t-admin", "Admin"}, {"t-mkt", "Marketing Time"}});
    state.overhead = Json{{"Admin", {{"project_id", "other"}}},
                          {"Training", {{"skip", true}}},
                          {"Marketing", {{"project_id", ""}}}};
    EXPECT_EQ(setup::link_categories(state, {"Admin"}, std::nullopt), 0);
    // Admin keeps its link; Training is skipped; Marketing's link is empty, but its task is
    // only a guess; Sales has no task at all.
    EXPECT_EQ(setup::link_categories(state, {"Admin", "Training", "Marketing", "Sales"}, internal),
              0);
    EXPECT_EQ(setup::link_categories(state, {"Marketing Time", "Marketing Time"}, internal), 1);
    EXPECT_EQ(state.overhead["Marketing Time"],
              (Json{{"project_id", "int"}, {"task_id", "t-mkt"}}));
    EXPECT_EQ(state.overhead["Admin"], (Json{{"project_id", "other"}}));

    // To the project as a whole: a task or a skip protects a link; a bare project id does not.
    state.overhead = Json{{"Skip", {{"skip", true}}},
                          {"Tasked", {{"project_id", "p"}, {"task_id", "t"}}},
                          {"Elsewhere", {{"project_id", "other"}, {"note", "x"}}}};
    EXPECT_EQ(setup::link_categories_to_project(
                  state, {"Skip", "Tasked", "Elsewhere", "New", "New"}, internal),
              3);
    EXPECT_EQ(state.overhead["Elsewhere"], (Json{{"project_id", "int"}}));
    EXPECT_EQ(state.overhead["New"], (Json{{"project_id", "int"}}));
    EXPECT_EQ(state.overhead["Tasked"], (Json{{"project_id", "p"}, {"task_id", "t"}}));
    EXPECT_EQ(setup::link_categories_to_project(state, {}, internal), 0);
}

TEST(SetupTasks, TheFollowPlan) {
    ConnectionState state{.kind = "harvest"};
    const setup::FollowPlan empty = setup::plan_follow(state, Json{{"time_format", "decimal"}});
    EXPECT_EQ(empty, (setup::FollowPlan{{}, std::nullopt, {}, "decimal"}));

    state.remote_projects = {
        remote("1", "Internal", "", "", false),  // inactive: neither internal nor followed
        remote("2", "Smith House"),
        remote("3", "Firm time", "", "HARBOUR DESIGN LTD.", true,
               {{"a", "Admin"}, {"b", "Training", false}}),
        remote("4", "Internal admin"),
        remote("3", "Firm time", "", "HARBOUR DESIGN LTD.", true,
               {{"a", "Admin"}, {"b", "Training", false}}),
    };
    const setup::FollowPlan plan = setup::plan_follow(state, Json{{"name", "Harbour Design Ltd"}});
    EXPECT_EQ(id_of(plan.internal), "3");
    EXPECT_EQ(plan.categories, (std::vector<std::string>{"Admin", "Training"}));
    std::vector<std::string> followed;
    for (const RemoteProject& rp : plan.projects) {
        followed.push_back(rp.id);
    }
    EXPECT_EQ(followed, (std::vector<std::string>{"2", "4", "3"}));  // the look-alike stays
    EXPECT_EQ(plan.time_format, "");
    // Without a company name the words decide.
    EXPECT_EQ(id_of(setup::plan_follow(state, Json{{"name", "---"}}).internal), "4");
}

}  // namespace
}  // namespace connectors_test
