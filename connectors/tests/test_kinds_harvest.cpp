// Harvest's row: project assignments with their tasks, time entries in hours; and a firm
// whose list holds look-alike projects and overhead time without a category link.
#include "connectors/sync/held_back.hpp"
#include "connectors/sync/pass.hpp"
#include "kinds_fixture.hpp"

namespace connectors_test {
namespace {

namespace sync = connectors::sync;
namespace tb = quillbrook_core::time_blocks;

// A project assignment of the user's, with one task assignment per task.
Json assignment(int id, const std::string& name, const std::string& code, const std::string& client,
                const std::vector<std::pair<int, std::string>>& tasks) {
    Json task_assignments = Json::array();
    for (const auto& [task_id, task_name] : tasks) {
        task_assignments.push_back({{"id", task_id},
                                    {"is_active", true},
                                    {"task", {{"id", task_id}, {"name", task_name}}}});
    }
    return {{"id", id + 1000},
            {"is_active", true},
            {"project", {{"id", id}, {"name", name}, {"code", code}}},
            {"client", {{"id", id + 2000}, {"name", client}}},
            {"task_assignments", task_assignments}};
}

// Harvest playing the user's project assignments.
std::unique_ptr<ServiceSide> serve_assignments(FakeService& fake, const Json& assignments) {
    auto side = std::make_unique<NoteFieldSide>("notes");
    ServiceSide* s = side.get();
    const std::string api = "api.harvestapp.com/v2";
    fake.on("GET", api + "/users/me", [](const Received&) {
        return Reply::json({{"id", 1782959}, {"first_name", "Kim"}});
    });
    fake.on("GET", api + "/company", [](const Received&) {
        return Reply::json({{"name", "ABC Architects"}, {"wants_timestamp_timers", false}});
    });
    fake.on("GET", api + "/users/me/project_assignments", [assignments](const Received&) {
        return Reply::json({{"project_assignments", assignments}, {"links", {{"next", nullptr}}}});
    });
    fake.on("POST", api + "/time_entries", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        Json record = r.json();
        record["user"] = {{"id", 1782959}, {"name", "Kim"}};  // the token's
        const std::string id = s->take(record);
        record["id"] = std::stoll(id);
        return Reply::json(record, 201);
    });
    // The entries of some days on a project and task, as a create is looked for (whoever's:
    // the user named in the query is the caller's to check), with their project and task as
    // Harvest names them.
    fake.on("GET", api + "/time_entries", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        Json entries = Json::array();
        for (const auto& [id, record] : s->held) {
            const std::string day = record.value("spent_date", "");
            if (day >= r.query_value("from") && day <= r.query_value("to") &&
                std::to_string(record.value("project_id", 0)) == r.query_value("project_id") &&
                std::to_string(record.value("task_id", 0)) == r.query_value("task_id")) {
                Json listed = record;
                listed["id"] = std::stoll(id);
                listed["project"] = {{"id", record["project_id"]}};
                listed["task"] = {{"id", record["task_id"]}};
                entries.push_back(listed);
            }
        }
        return Reply::json({{"time_entries", entries}, {"links", {{"next", nullptr}}}});
    });
    fake.on("PATCH", api + "/time_entries/{id}", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        const Json* record = s->update(*r.param("id"), r.json());
        if (record == nullptr) {
            return qb_test::faults::status(404, "Not found");
        }
        return Reply::json(*record);
    });
    fake.on("DELETE", api + "/time_entries/{id}",
            [s](const Received& r) { return s->drop(*r.param("id"), Reply::empty(200)); });
    return side;
}

std::unique_ptr<ServiceSide> serve_harvest(FakeService& fake) {
    return serve_assignments(fake, Json::array({assignment(3001, PROJECT_NAME, PROJECT_NUMBER,
                                                           CLIENT_NAME, {{5001, "Design"}})}));
}

// The firm's Riverside Library (several tasks) and Harbour Bridge (one task) at Harvest.
std::unique_ptr<ServiceSide> serve_firm(FakeService& fake) {
    return serve_assignments(
        fake, Json::array({assignment(3001, "Riverside Library", "24017", "City Libraries",
                                      {{5001, "Design"}, {5002, "Construction Documents"}}),
                           assignment(3002, "Harbour Bridge", "24-018", "Port Authority",
                                      {{5003, "Design"}})}));
}

INSTANTIATE_TEST_SUITE_P(
    Harvest, KindPass,
    ::testing::Values(kind_row(KindCase{
        .kind = "harvest",
        .credentials = {{"account_id", "123456"}, {"token", "token-1"}},
        .serve = serve_harvest,
        .hostile = Hostile{.create = {"POST", "api.harvestapp.com/v2/time_entries"},
                           .listing = {"GET", "api.harvestapp.com/v2/users/me/project_assignments"},
                           .found = {"GET", "api.harvestapp.com/v2/time_entries"},
                           .created =
                               [](const std::string& id) {
                                   return R"({"id": )" + id + R"(, "notes": "site visit"})";
                               }},
        .colleague = colleague_in("user", {{"id", 1782960}, {"name", "Sam"}}),
        .look_alikes = {{"another length", [](Json& r) { r["hours"] = 1.75; }},
                        {"another task", [](Json& r) { r["task_id"] = 5002; }}},
        .newer_in_marker = {"hours", "started_time", "ended_time"}})));

// A firm's look-alike projects and its overhead time, passed whole: only each project's own
// time reaches Harvest, under its own project; the rest is held back and said so.
class HarvestFirm : public KindPass {};

TEST_P(HarvestFirm, LookAlikesAndUnlinkedCategoriesAreHeldBack) {
    const std::vector<pd::Project> projects = {
        local("24-017", "Riverside Lib Annex", "City Libraries"),
        local("24017", "Riverside Library", "City Libraries"),
        local("24-018", "Harbour Bridge", "Port Authority"),
        local("24018", "Harbourside Flats", "Quay Homes"),
        local("24-104", "Harbour Bridge", "Port Authority"),
    };
    auto at_work = [](const std::string& id, const std::string& from, const std::string& to,
                      const std::string& number, const std::optional<std::string>& overhead = {}) {
        return entry({id, "2025-03-03T" + from, "2025-03-03T" + to, number, "Design", overhead,
                      id + " work"});
    };
    const Date day(2025, 3, 3);
    tb::save_entries_for_date(
        day,
        {at_work("library", "08:00", "09:00", "24017"),
         at_work("annex", "09:00", "10:00", "24-017"),
         at_work("bridge", "10:00", "11:00", "24-018"), at_work("flats", "11:00", "12:00", "24018"),
         at_work("bridge-2", "12:00", "13:00", "24-104"),
         at_work("overhead", "13:00", "13:48", "", "General Overhead")},
        {});

    const sync::SyncResult res = sync::sync_connection(
        "harvest", projects, {.now = LocalDateTime::fromisoformat("2025-03-05T18:00:00")});
    EXPECT_EQ(res.summary("Harvest"), "Harvest: 2 sent, 4 need attention") << res.error;
    {
        std::scoped_lock lock(side->mutex);
        std::vector<std::string> sent;
        for (const auto& [id, record] : side->held) {
            sent.push_back(record.value("notes", "") + " > " +
                           foundation::to_text(record.value("project_id", Json())) + "/" +
                           foundation::to_text(record.value("task_id", Json())));
        }
        EXPECT_EQ(sent, (std::vector<std::string>{"library work > 3001/5001",
                                                  "bridge work > 3002/5003"}));
    }
    const store::ConnectionState state = store::load_state("harvest");
    EXPECT_EQ(state.projects,
              (Json{{"24017", {{"project_id", "3001"}}},
                    {"24-018", {{"project_id", "3002"}, {"default_task_id", "5003"}}}}));
    EXPECT_EQ(sync::held_back("harvest", state.problems, projects),
              (std::vector<std::pair<std::string, std::string>>{
                  {"annex", "Project 24-017 isn't linked to a Harvest project."},
                  {"flats", "Project 24018 isn't linked to a Harvest project."},
                  {"bridge-2", "Project 24-104 isn't linked to a Harvest project."},
                  {"overhead", "General Overhead isn't linked to a Harvest task."}}));
    for (const Received& r : fake.unmatched()) {
        ADD_FAILURE() << "no route for " << r.method << " " << r.url();
    }
}

// With and without auto-adding the service's projects to the local list.
INSTANTIATE_TEST_SUITE_P(
    Harvest, HarvestFirm,
    ::testing::Values(KindCase{.kind = "harvest",
                               .credentials = {{"account_id", "123456"}, {"token", "token-1"}},
                               .serve = serve_firm},
                      KindCase{.kind = "harvest",
                               .credentials = {{"account_id", "123456"}, {"token", "token-1"}},
                               .settings = {{"auto_add", true}},
                               .serve = serve_firm}));

// Two local projects that would each take one Harvest project: neither is linked, and an entry
// of either is held back saying so, naming the remote project, in the pass's problem as in the
// list of entries held back.
class HarvestContest : public KindPass {};

std::unique_ptr<ServiceSide> serve_contested(FakeService& fake) {
    // Both numbers stand in the project's code.
    return serve_assignments(fake, Json::array({assignment(3003, "Riverside", "2400-2401",
                                                           "City Libraries", {{5001, "Design"}})}));
}

TEST_P(HarvestContest, AnEntryOfAContestedProjectIsToldWhoContestsIt) {
    const std::vector<pd::Project> projects = {local("2400", "Riverside Library"),
                                               local("2401", "Riverside Annex")};
    tb::save_entries_for_date(
        MON, {entry({"e1", "2025-03-03T09:00:00", "2025-03-03T10:00:00", "2400", "Design"})}, {});
    const sync::SyncResult res = sync::sync_connection(
        "harvest", projects, {.now = LocalDateTime::fromisoformat("2025-03-05T18:00:00")});
    EXPECT_EQ(res.summary("Harvest"), "Harvest: 1 need attention") << res.error;
    const std::string told =
        "Projects 2400 and 2401 would both take Harvest project 'Riverside'; link one of them by "
        "hand.";
    const store::ConnectionState state = store::load_state("harvest");
    EXPECT_TRUE(state.projects.empty());
    EXPECT_EQ(store::link_value(state.problems.value("e1", Json()), "reason"), told);
    EXPECT_EQ(sync::held_back("harvest", state.problems, projects),
              (std::vector<std::pair<std::string, std::string>>{{"e1", told}}));
    expect_all_routed(fake);
}

INSTANTIATE_TEST_SUITE_P(Harvest, HarvestContest,
                         ::testing::Values(KindCase{
                             .kind = "harvest",
                             .credentials = {{"account_id", "123456"}, {"token", "token-1"}},
                             .serve = serve_contested}));

// A journal line that does not read names an entry whose link Harvest refuses (ids that are no
// whole numbers): that entry alone is held back in Harvest's words, its lost create still to be
// looked for, pass after pass, while the rest is sent and the connection stays signed in. A
// refused sign-in in the same step (the lookup of an entry such a line names) still signs out.
class HarvestTornLine : public KindPass {
  protected:
    // The journal beside the state file ends in a line cut short, as a pass killed in the middle
    // of it left it, naming the entry.
    static void cut_line_naming(const std::string& entry_id) {
        const fs::path journal = fs::path(state_file("harvest")).replace_extension(".journal");
        const std::string before = fs::exists(journal) ? read(journal) : "";
        write(journal, before + "{\"entry\":\"" + entry_id + "\",\"intent\":{\"rec");
    }
};

TEST_P(HarvestTornLine, ARefusedLinkIsOneEntrysProblemAndARefusedSignInSignsOut) {
    const std::vector<pd::Project> projects = {local(PROJECT_NUMBER, PROJECT_NAME, CLIENT_NAME),
                                               local("P2", "Jones Barn", "Jones")};
    ConnectionState links = store::load_state("harvest");
    links.projects["P2"] = Json{{"project_id", "jones-barn"}, {"default_task_id", "design"}};
    sync::save_links(links);
    const Date day(2025, 3, 3);
    tb::save_entries_for_date(
        day,
        {entry({"e1", "2025-03-03T09:00:00", "2025-03-03T10:00:00", PROJECT_NUMBER}),
         entry({"e2", "2025-03-03T10:00:00", "2025-03-03T11:00:00", "P2"}),
         entry({"e3", "2025-03-03T11:00:00", "2025-03-03T12:00:00", PROJECT_NUMBER})},
        {});
    cut_line_naming("e2");
    auto pass = [&] {
        return sync::sync_connection("harvest", projects,
                                     {.now = LocalDateTime::fromisoformat("2025-03-05T18:00:00")});
    };
    const std::string refused =
        "Harvest refused it: The linked Harvest project or task is no longer valid; relink it.";
    for (const int round : {1, 2}) {
        SCOPED_TRACE("pass " + std::to_string(round));
        const sync::SyncResult res = pass();
        EXPECT_FALSE(res.auth_failed) << res.error;
        EXPECT_TRUE(res.error.empty()) << res.error;
        EXPECT_EQ(res.sent, round == 1 ? 2 : 0);
        EXPECT_EQ(res.problems, 1);
        const ConnectionState state = store::load_state("harvest");
        EXPECT_FALSE(state.signed_out);
        EXPECT_EQ(store::link_value(state.problems.value("e2", Json()), "reason"), refused);
        EXPECT_TRUE(state.intents.contains("e2")) << "its create is still to be looked for";
        EXPECT_TRUE(state.ledger.contains("e1") && state.ledger.contains("e3"));
    }
    EXPECT_EQ(fake.count("POST", "api.harvestapp.com/v2/time_entries"), 2U);

    // The service refuses the sign-in while the entry the next cut line names is looked for.
    tb::save_entries_for_date(
        Date(2025, 3, 4), {entry({"e4", "2025-03-04T09:00:00", "2025-03-04T10:00:00", "P1"})}, {});
    cut_line_naming("e4");
    fake.on("GET", "api.harvestapp.com/v2/time_entries",
            qb_test::faults::status(401, "Invalid access token"));
    const sync::SyncResult res = pass();
    EXPECT_TRUE(res.auth_failed) << res.error;
    EXPECT_TRUE(store::load_state("harvest").signed_out);
    EXPECT_EQ(res.sent, 0);
    EXPECT_EQ(fake.count("POST", "api.harvestapp.com/v2/time_entries"), 2U);
}

INSTANTIATE_TEST_SUITE_P(Harvest, HarvestTornLine,
                         ::testing::Values(KindCase{
                             .kind = "harvest",
                             .credentials = {{"account_id", "123456"}, {"token", "token-1"}},
                             .serve = serve_harvest}));

}  // namespace
}  // namespace connectors_test
