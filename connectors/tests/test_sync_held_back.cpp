// The entries still held back, asked without reaching the service.
#include <gtest/gtest.h>

#include "connectors/sync/held_back.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "quillbrook_core/user_settings.hpp"
#include "sync/internal.hpp"
#include "sync_fixture.hpp"

namespace connectors_test {
namespace {

namespace sync = connectors::sync;
namespace tb = quillbrook_core::time_blocks;
using Held = std::vector<std::pair<std::string, std::string>>;

class SyncHeldBack : public StateTest {};

TEST_F(SyncHeldBack, PlannedAgainNow) {
    ConnectionState state{.kind = "harvest"};
    state.remote_projects = {remote("R1", "Smith", "", "", true, {{"T1", "Design"}})};
    state.projects["P1"] = Json{{"project_id", "R1"}};
    store::save_state(state);
    tb::save_entries_for_date(Date(2025, 3, 3),
                              {entry({"linked", "2025-03-03T09:00", "2025-03-03T10:00", "P1"}),
                               entry({"unlinked", "2025-03-03T10:00", "2025-03-03T11:00", "P2"}),
                               entry({"other", "2025-03-03T11:00", "2025-03-03T12:00", "P9"}),
                               entry({"overhead", "2025-03-03T12:00", "2025-03-03T12:48", "",
                                      std::nullopt, "General Overhead"})},
                              {});
    tb::save_entries_for_date(Date(2025, 3, 4),
                              {entry({"bare", "2025-03-04T09:00", "2025-03-04T10:00", "P1",
                                      std::nullopt, std::nullopt, " "})},
                              {});
    const Json problems = Json::parse(R"({
        "bare": {"date": "2025-03-04"},
        "unlinked": {"date": "2025-03-03"},
        "linked": {"date": "2025-03-03"},
        "overhead": {"date": "2025-03-03"},
        "moved-away": {"date": "2025-03-03"},
        "no-date": {"reason": "x"},
        "bad-date": {"date": "2025-02-30"}
    })");
    const Held unlinked = {{"unlinked", "Project P2 isn't linked to a Harvest project."},
                           {"overhead", "General Overhead isn't linked to a Harvest task."}};
    EXPECT_EQ(sync::held_back("harvest", problems, {}), unlinked);
    EXPECT_TRUE(sync::held_back("harvest", Json::object(), {}).empty());
    EXPECT_THROW(sync::held_back("nosuch", problems, {}), std::invalid_argument);

    // Notes required since the pass: the linked entry without a note is held back for it; the
    // days come in the order they first appear.
    quillbrook_core::screenshot_memory::update_prefs([](Json& prefs) {
        prefs[quillbrook_core::user_settings::PREF_NOTE_POLICY] = "required";
        return true;
    });
    EXPECT_EQ(sync::held_back("harvest", problems, {}),
              (Held{{"bare",
                     "Add a note to this entry. Notes are required (Settings, Time and "
                     "display)."},
                    unlinked[0],
                    unlinked[1]}));

    // A reader of the caller's serves instead of the entries files.
    int calls = 0;
    const sync::LoadEntries none = [&calls](const Date&, const std::vector<pd::Project>&) {
        ++calls;
        return std::vector<TimeEntry>{};
    };
    EXPECT_TRUE(sync::held_back("harvest", problems, {}, none).empty());
    EXPECT_EQ(calls, 2);  // one read per day

    // A state file that cannot be read is said so, and kept; it does not read as no links.
    write(state_file("harvest"), "{\"projects\": ");
    EXPECT_THROW(sync::held_back("harvest", problems, {}), store::StateUnreadable);
    EXPECT_EQ(read(state_file("harvest")), "{\"projects\": ");
}

// An entry whose create may be at the service already stays held back, with its sentence,
// until a pass finds the record or finds it gone.
TEST_F(SyncHeldBack, ACreateWhoseAnswerWasLostStaysHeldBack) {
    ConnectionState state{.kind = "harvest"};
    state.remote_projects = {remote("R1", "Smith", "", "", true, {{"T1", "Design"}})};
    state.projects["P1"] = Json{{"project_id", "R1"}};
    state.intents["lost"] = Json{{"record", Json::object()}, {"marker", Json::object()}};
    store::save_state(state);
    tb::save_entries_for_date(Date(2025, 3, 3),
                              {entry({"lost", "2025-03-03T09:00", "2025-03-03T10:00", "P1"}),
                               entry({"sent", "2025-03-03T10:00", "2025-03-03T11:00", "P1"})},
                              {});
    const Json problems = Json::parse(R"({"lost": {"date": "2025-03-03", "code": "maybe_sent"},
                                          "sent": {"date": "2025-03-03"}})");
    EXPECT_EQ(sync::held_back("harvest", problems, {}),
              (Held{{"lost",
                     "Quillbrook couldn't check whether this entry is already at "
                     "Harvest, so it will look again before sending it."}}));
}

// Each entry held back is told by why it is held, in the words the pass gave it: a look that
// has not answered, records alike that cannot be told apart (how many), a day's record that may
// hold the entry beside other time, and a remote project two local projects would take.
TEST_F(SyncHeldBack, EachHoldIsToldByWhyItIsHeld) {
    ConnectionState state{.kind = "harvest"};
    state.remote_projects = {remote("R1", "Smith", "", "", true, {{"T1", "Design"}}),
                             remote("R2", "Riverside", "2400-2401", "", true, {{"T2", "Design"}})};
    state.projects["P1"] = Json{{"project_id", "R1"}};
    const auto intent = [](const Json& unsure) {
        Json made = {{"record", Json::object()}, {"marker", Json::object()}};
        if (!unsure.is_null()) {
            made["unsure"] = unsure;
        }
        return made;
    };
    state.intents["unchecked"] = intent(nullptr);
    state.intents["two"] = intent({{"count", 2}, {"shared", false}, {"alike", {"h1", "h2"}}});
    state.intents["one"] = intent({{"count", 1}, {"shared", false}, {"alike", {"h1", "h2"}}});
    state.intents["roomy"] = intent({{"count", 1}, {"shared", true}});
    store::save_state(state);
    const Date day(2025, 3, 3);
    std::vector<TimeEntry> entries;
    for (const char* id : {"unchecked", "two", "one", "roomy"}) {
        entries.push_back(entry({id, "2025-03-03T09:00", "2025-03-03T10:00", "P1"}));
    }
    entries.push_back(entry({"contested", "2025-03-03T11:00", "2025-03-03T12:00", "2400"}));
    tb::save_entries_for_date(day, entries, {});
    Json problems = Json::object();
    for (const TimeEntry& e : entries) {
        problems[e.entry_id] = {{"date", "2025-03-03"}};
    }
    // Both numbers stand in the remote project's code.
    const std::vector<pd::Project> projects = {
        local("P1", "Smith"), local("2400", "Riverside Library"), local("2401", "Riverside Annex")};
    EXPECT_EQ(sync::held_back("harvest", problems, projects),
              (Held{{"unchecked", sync::_unchecked_reason("Harvest")},
                    {"two", sync::_unsure_reason("Harvest", 2)},
                    {"one", sync::_unsure_reason("Harvest", 1)},
                    {"roomy", sync::_unsure_reason("Harvest", 1, true)},
                    {"contested",
                     "Projects 2400 and 2401 would both take Harvest project 'Riverside'; "
                     "link one of them by hand."}}));
    EXPECT_EQ(sync::_unsure_reason("Harvest", 2),
              "This entry may already be at Harvest: no answer came back when Quillbrook sent it, "
              "and Harvest holds 2 records just like it that Quillbrook can't tell apart, so it "
              "won't guess or send it again. Delete the copies at Harvest and Quillbrook sends the "
              "entry once more, or delete the entry in Quillbrook and Harvest keeps them.");
    // Without the other, a pass links the project; until then it is held back as unlinked.
    EXPECT_EQ(sync::held_back("harvest", Json{{"contested", {{"date", "2025-03-03"}}}},
                              {local("2400", "Riverside Library")}),
              (Held{{"contested", "Project 2400 isn't linked to a Harvest project."}}));
}

}  // namespace
}  // namespace connectors_test
