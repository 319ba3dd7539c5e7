// Where an entry goes at the service: links, phase tasks, the connection's phase map, tasks
// named like the phase, default and only tasks, skips, overhead categories, private work, and
// each sentence of an entry held back.
#include <gtest/gtest.h>

#include "connectors/sync/resolve.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "sync/internal.hpp"
#include "sync_fixture.hpp"

namespace connectors_test {
namespace {

namespace sync = connectors::sync;
using sync::RemoteIds;
using sync::Resolution;
using sync::Unsendable;

ConnectionState linked_state(const std::string& kind = "acme") {
    ConnectionState state{.kind = kind};
    state.remote_projects = {
        remote("R1", "Smith House", "", "", true, {{"T1", "Design"}, {"T2", "Construction Admin"}}),
        remote("R2", "Single", "", "", true, {{"T9", "General"}}),
        remote("R3", "Archived", "", "", false, {{"T5", "Work", false}}),
        remote("R4", "No tasks"),
        remote("R5", "Internal", "", "", true, {{"T50", "Admin"}}),
    };
    state.projects = Json::parse(R"({
        "P1": {"project_id": "R1", "default_task_id": "T2",
               "phase_tasks": {"Site": "T7", "": "T8"}},
        "P2": {"project_id": "R2"},
        "P3": {"project_id": "R3"},
        "P4": {"project_id": "R4"},
        "P5": {"skip": true},
        "P6": {"project_id": 12, "default_task_id": 34},
        "P7": "not a link",
        "P8": {"project_id": "R9"},
        "P9": {"project_id": "R1", "phase_tasks": {"Site": "T7"}}
    })");
    state.phase_map = Json::parse(R"({"Design": "T1", "CD": "TX"})");
    state.overhead = Json::parse(R"({
        "Admin": {"project_id": "R5", "task_id": "T50"},
        "Marketing": {"project_id": "R5"},
        "Holiday": {"skip": true, "project_id": "R5", "task_id": "T50"},
        "Other": {"project_id": "R5", "task_id": "T51"}
    })");
    return state;
}

std::string shown(const Resolution& r) {
    if (!r) {
        return "none";
    }
    if (const RemoteIds* ids = std::get_if<RemoteIds>(&*r)) {
        return "(" + ids->project_id + "," + ids->task_id + ")";
    }
    const Unsendable& u = std::get<Unsendable>(*r);
    return u.code + ": " + u.text;
}

class SyncResolve : public StateTest {};

TEST_F(SyncResolve, Table) {
    const ConnectionState state = linked_state();
    struct Case {
        EntrySpec spec;
        sync::ResolveOptions options;
        std::string expected;
    };
    const std::string S = "2025-03-05T09:00", E = "2025-03-05T10:00";
    const std::vector<Case> cases = {
        // The link's own phase tasks, the empty key serving entries without a phase.
        {{"a", S, E, "P1", "Site"}, {}, "(R1,T7)"},
        {{"b", S, E, "P1"}, {}, "(R1,T8)"},
        // The connection's phase map, when the linked project has that task...
        {{"c", S, E, "P1", "Design"}, {}, "(R1,T1)"},
        // ...passed over when it has not, so the link's default decides.
        {{"d", S, E, "P1", "CD"}, {}, "(R1,T2)"},
        // A task named like the phase, whatever the case and punctuation, before the default.
        {{"e", S, E, "P1", "construction-ADMIN"}, {}, "(R1,T2)"},
        {{"f", S, E, "P9", "DESIGN"}, {}, "(R1,T1)"},
        // The only task, after an empty default; an inactive remote project and task still serve.
        {{"g", S, E, "P2", "Anything"}, {}, "(R2,T9)"},
        {{"h", S, E, "P3"}, {}, "(R3,T5)"},
        // The phase map unchecked when the linked project is not in the snapshot.
        {{"i", S, E, "P8", "Design"}, {}, "(R9,T1)"},
        {{"j", S, E, "P8", "Other phase"},
         {},
         "no_task: Choose an Acme task for phase \"Other phase\" on project P8."},
        // Ids stored as numbers come back as text.
        {{"k", S, E, "P6"}, {}, "(12,34)"},
        // No task.
        {{"l", S, E, "P4"},
         {},
         "no_task: Choose an Acme task for entries with no phase on project P4."},
        {{"m", S, E, "P4", "SD"},
         {},
         "no_task: Choose an Acme task for phase \"SD\" on project P4."},
        {{"n", S, E, "P4", "SD"}, {.task_optional = true}, "(R4,)"},
        // Skipped, unlinked, and a link that is no object at all.
        {{"o", S, E, "P5"}, {}, "none"},
        {{"p", S, E, "P99"}, {}, "unlinked_project: Project P99 isn't linked to an Acme project."},
        {{"q", S, E, "P7"}, {}, "unlinked_project: Project P7 isn't linked to an Acme project."},
        // Pass-through connections look at no link.
        {{"r", S, E, "P5"}, {.pass_through = true}, "(,)"},
        {{"s", S, E, "P99"}, {.pass_through = true}, "(,)"},
        {{"t", S, E}, {.pass_through = true}, "(,)"},
        // Overhead categories.
        {{"u", S, E, "", std::nullopt, "Admin"}, {}, "(R5,T50)"},
        {{"v", S, E, "", std::nullopt, "Marketing"},
         {},
         "unlinked_category: Choose an Acme task for category \"Marketing\"."},
        {{"w", S, E, "", std::nullopt, "Marketing"}, {.task_optional = true}, "(R5,)"},
        {{"x", S, E, "", std::nullopt, "Holiday"}, {}, "none"},
        {{"y", S, E}, {}, "(R5,T51)"},
        {{"z", S, E, "", std::nullopt, ""}, {}, "(R5,T51)"},
        // A category without a link is held back and said so, unless the service takes
        // categories without links.
        {{"aa", S, E, "", std::nullopt, "Training"},
         {},
         "unlinked_category: Training isn't linked to an Acme task."},
        {{"aa2", S, E, "", std::nullopt, "Training"},
         {.task_optional = true},
         "unlinked_category: Training isn't linked to an Acme task."},
        {{"ab", S, E, "", std::nullopt, "Training"}, {.categories_unlinked = true}, "(,)"},
        // Private work is never sent, also through a link and on pass-through connections.
        {{.id = "ac", .start = S, .end = E, .number = "P1", .private_project = true}, {}, "none"},
        {{.id = "ad", .start = S, .end = E, .number = "P1", .private_project = true},
         {.pass_through = true},
         "none"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shown(sync::resolve(entry(c.spec), state, c.options)), c.expected) << c.spec.id;
    }
}

TEST_F(SyncResolve, PrivateListAndLabels) {
    pd::Project secret{.number = "P1", .name = "Secret"};
    secret.private_ = true;
    ASSERT_TRUE(pd::get_project_store().save({secret}).saved);
    const ConnectionState state = linked_state();
    // The number on the private list, in another case and with blanks around it.
    EXPECT_EQ(
        shown(sync::resolve(entry({"a", "2025-03-05T09:00", "2025-03-05T10:00", " p1 "}), state)),
        "none");
    EXPECT_EQ(
        shown(sync::resolve(entry({"b", "2025-03-05T09:00", "2025-03-05T10:00", "P2"}), state)),
        "(R2,T9)");

    // A registered kind's label; any other kind with its first letter upper-cased.
    EXPECT_EQ(sync::_label("harvest"), "Harvest");
    EXPECT_EQ(sync::_label("aCME"), "Acme");
    EXPECT_EQ(sync::_label(""), "");
    EXPECT_EQ(shown(sync::resolve(entry({"c", "2025-03-05T09:00", "2025-03-05T10:00", "P0"}),
                                  linked_state("harvest"))),
              "unlinked_project: Project P0 isn't linked to a Harvest project.");
    EXPECT_EQ(shown(sync::resolve(entry({"d", "2025-03-05T09:00", "2025-03-05T09:48", "",
                                         std::nullopt, "General Overhead"}),
                                  linked_state("harvest"))),
              "unlinked_category: General Overhead isn't linked to a Harvest task.");
    // The article follows the name.
    for (const auto& [kind, words] :
         std::vector<std::pair<std::string, std::string>>{{"avaza", "an Avaza project"},
                                                          {"everhour", "an Everhour project"},
                                                          {"xero", "a Xero project"},
                                                          {"bqe", "a BQE CORE project"}}) {
        EXPECT_EQ(shown(sync::resolve(entry({"c", "2025-03-05T09:00", "2025-03-05T10:00", "P0"}),
                                      linked_state(kind))),
                  "unlinked_project: Project P0 isn't linked to " + words + ".");
    }
    // Time with neither project nor category is the category Other; a skipped category with
    // no project is not sent and not reported.
    ConnectionState bare{.kind = "acme"};
    bare.overhead = Json::parse(R"({"Leave": {"skip": true}})");
    EXPECT_EQ(shown(sync::resolve(entry({"e", "2025-03-05T09:00", "2025-03-05T10:00"}), bare)),
              "unlinked_category: Other isn't linked to an Acme task.");
    EXPECT_EQ(
        shown(sync::resolve(
            entry({"f", "2025-03-05T09:00", "2025-03-05T10:00", "", std::nullopt, "Leave"}), bare)),
        "none");
}

TEST_F(SyncResolve, Activities) {
    ConnectionState state{.kind = "acme"};
    state.remote_activities = {{"A1", "Site Visit"}, {"A2", "site-visit"}, {"A3", "Drafting"}};
    TimeEntry e = entry({"a", "2025-03-05T09:00", "2025-03-05T10:00", "P1"});
    EXPECT_EQ(sync::_activity_of(e), "");
    e.extra["activity"] = "";
    EXPECT_EQ(sync::_activity_of(e), "");
    e.extra["activity"] = 7;
    EXPECT_EQ(sync::_activity_of(e), "7");
    // By normal form, the first in the list winning.
    EXPECT_EQ(sync::activity_id(&state, "SITE VISIT"), "A1");
    EXPECT_EQ(sync::activity_id(&state, "drafting"), "A3");
    EXPECT_EQ(sync::activity_id(&state, "Meeting"), "");
    EXPECT_EQ(sync::activity_id(&state, ""), "");
    EXPECT_EQ(sync::activity_id(nullptr, "Drafting"), "");
}

}  // namespace
}  // namespace connectors_test
