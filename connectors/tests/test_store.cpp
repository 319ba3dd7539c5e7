// The connection state record and its file: the stored layout byte for byte, the lenient read
// of every member, reads with tries, an unreadable file kept and never written over, atomic
// writes with retried moves, set-asides under unique names, forgetting, and the lock that lets
// writers in two processes change one kind's state without losing each other's change.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "connectors/store.hpp"
#include "foundation/clock.hpp"
#include "foundation/errors.hpp"
#include "foundation/text.hpp"
#include "foundation/time.hpp"
#include "state_fixture.hpp"

namespace connectors_test {
namespace {

// The state the golden file holds (tests/tools/gen_connection_state_golden.py).
ConnectionState golden_state() {
    ConnectionState state{.kind = "harvest"};
    state.remote_projects = {
        remote("14307913", "Caf\u00e9 Annex \u2013 Phase 2", "24-017", "City of Example", true,
               {{"9001", "Design", true}, {"9002", "Site visit \U0001F3D7", false}}),
        remote("14307914", "Office", "", "", false)};
    state.remote_fetched_at = "2025-03-02T14:05:09";
    state.projects = Json::parse(R"({
        "24-017": {"project_id": "14307913", "default_task_id": "9001",
                   "phase_tasks": {"Design": "9001", "": "9002"}},
        "OLD-1": {"project_id": "", "skip": true}})");
    state.overhead = Json::parse(R"({"Admin": {"project_id": "14307914", "task_id": "77"},
                                     "Other": {"skip": true}})");
    state.phase_map = Json::parse(R"({"Design": "9001"})");
    state.auto_added = Json::parse(R"j({"14307913": "24-017", "555": "(declined)"})j");
    state.internal_project_id = "14307914";
    state.ledger = Json::parse(R"({
        "a1b2c3d4": {"remote_id": "2201", "hash": "0123456789abcdef", "date": "2025-03-01",
                     "project_id": "14307913", "task_id": "9001", "activity_id": "",
                     "synced_at": "2025-03-02T14:05:09",
                     "sent": {"entry_id": "a1b2c3d4", "start": "2025-03-01T09:00:00",
                              "end": "2025-03-01T10:30:00", "note": "Na\u00efve sketch",
                              "project_number": "24-017", "project_name": "Caf\u00e9 Annex",
                              "project_status": "Active", "phase": "Design", "overhead": null,
                              "is_manual": false},
                     "locked": "invoiced"},
        "e5f6a7b8": {"remote_id": "2202", "date": "2025-03-01", "removed": true}})");
    state.problems = Json::parse(R"({
        "c9d0e1f2": {"date": "2025-03-01", "reason": "Link 24-018 to a Harvest project.",
                     "at": "2025-03-02T14:05:09", "code": "unlinked_project",
                     "project": "24-018"},
        "a3b4c5d6": {"date": "2025-02-28", "code": "refused",
                     "reason": "Harvest refused this entry: hours must be positive.",
                     "at": "2025-03-02T14:05:10"}})");
    state.last_sync = "2025-03-02T14:05:10";
    state.last_summary = "Sent 1, 1 needs attention";
    state.signed_out = true;
    state.remote_activities = {{"12", "Drafting", true}, {"13", "", false}};
    state.account = "account_id:123456";
    state.links_rev = 3;
    return state;
}

std::string golden_bytes() {
    return qb_test::read_file(fs::path(QB_TEST_DATA_DIR) / "state_golden.json");
}

// A fake clock that runs a hook at each pause: to change the file between two reads.
class HookedClock : public foundation::clock::FakeClock {
  public:
    std::function<void(int pause)> hook;
    int pauses = 0;
    void sleep(double seconds) override {
        if (hook) {
            hook(pauses);
        }
        ++pauses;
        FakeClock::sleep(seconds);
    }
};

class StoreTest : public StateTest {
  protected:
    void SetUp() override {
        StateTest::SetUp();
        clock = std::make_shared<HookedClock>();
        previous_ = foundation::clock::current_source();
        foundation::clock::set_source(clock);
    }
    void TearDown() override {
        foundation::clock::set_source(previous_);
        StateTest::TearDown();
    }

    std::shared_ptr<HookedClock> clock;

  private:
    std::shared_ptr<foundation::clock::Source> previous_;
};

// ---- The record and its file's object -----------------------------------------------------

TEST_F(StoreTest, AFreshStateIsTheSeventeenMembersInFileOrder) {
    const Json d = ConnectionState{.kind = "toggl"}.to_dict();
    std::vector<std::string> keys;
    for (const auto& item : d.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "format", "kind", "remote_projects", "remote_fetched_at", "projects",
                        "overhead", "phase_map", "auto_added", "internal_project_id", "ledger",
                        "problems", "last_sync", "last_summary", "signed_out", "remote_activities",
                        "account", "links_rev"}));
    EXPECT_EQ(d["format"], 1);
    EXPECT_EQ(d["kind"], "toggl");
    EXPECT_EQ(d["remote_projects"], Json::array());
    EXPECT_EQ(d["ledger"], Json::object());
    EXPECT_EQ(d["signed_out"], false);
    EXPECT_EQ(d["links_rev"], 0);
    EXPECT_EQ(ConnectionState::from_dict("toggl", Json::object()),
              ConnectionState{.kind = "toggl"});
}

// A connection's identity follows the seventeen members, written only when there is one: a
// fresh state and a file of the last release keep their bytes, and a release that does not know
// the member reads the rest as before.
TEST_F(StoreTest, AConnectionsIdentityFollowsTheSeventeenMembers) {
    ConnectionState state{.kind = "toggl", .connection_id = "0123456789abcdef"};
    const Json d = state.to_dict();
    ASSERT_EQ(d.size(), 18U);
    EXPECT_EQ(std::prev(d.end()).key(), "connection_id");
    EXPECT_EQ(d["connection_id"], "0123456789abcdef");
    EXPECT_EQ(ConnectionState::from_dict("toggl", d), state);
    store::save_state(state);
    EXPECT_EQ(store::load_state("toggl").connection_id, "0123456789abcdef");

    Json last_release = d;
    last_release.erase("connection_id");
    write(state_file("toggl"),
          foundation::write_json(last_release, foundation::WriteOptions::indented(true)));
    const ConnectionState read_back = store::load_state("toggl");
    EXPECT_EQ(read_back.connection_id, "");
    EXPECT_EQ(read_back.to_dict(), last_release);
}

TEST_F(StoreTest, TheFileIsTheGoldenBytesAndReadsBackEqual) {
    store::save_state(golden_state());
    EXPECT_EQ(read(state_file("harvest")), golden_bytes());

    ConnectionState back = store::load_state("harvest");
    EXPECT_TRUE(back.on_disk);
    EXPECT_FALSE(back.unreadable);
    ConnectionState expected = golden_state();
    expected.remote_activities[1].active = true;  // an activity's flag is not stored
    expected.on_disk = true;
    EXPECT_EQ(back, expected);
    // Maps keep the file's order, so a save after a load writes the same bytes.
    store::save_state(back);
    EXPECT_EQ(read(state_file("harvest")), golden_bytes());
}

TEST_F(StoreTest, EveryMemberReadsLeniently) {
    struct Case {
        const char* member;
        Json value;
        std::function<void(const ConnectionState&)> check;
    };
    const std::vector<Case> cases = {
        {"links_rev", 7, [](const auto& s) { EXPECT_EQ(s.links_rev, 7); }},
        {"links_rev", "7", [](const auto& s) { EXPECT_EQ(s.links_rev, 7); }},
        {"links_rev", "007", [](const auto& s) { EXPECT_EQ(s.links_rev, 7); }},
        {"links_rev", -1, [](const auto& s) { EXPECT_EQ(s.links_rev, 0); }},
        {"links_rev", "-1", [](const auto& s) { EXPECT_EQ(s.links_rev, 0); }},
        {"links_rev", 2.5, [](const auto& s) { EXPECT_EQ(s.links_rev, 0); }},
        {"links_rev", true, [](const auto& s) { EXPECT_EQ(s.links_rev, 0); }},
        {"links_rev", "x", [](const auto& s) { EXPECT_EQ(s.links_rev, 0); }},
        {"links_rev", nullptr, [](const auto& s) { EXPECT_EQ(s.links_rev, 0); }},
        {"links_rev", "99999999999999999999", [](const auto& s) { EXPECT_EQ(s.links_rev, 0); }},
        {"signed_out", "false", [](const auto& s) { EXPECT_TRUE(s.signed_out); }},
        {"signed_out", 0, [](const auto& s) { EXPECT_FALSE(s.signed_out); }},
        {"signed_out", Json::array({0}), [](const auto& s) { EXPECT_TRUE(s.signed_out); }},
        {"account", 42, [](const auto& s) { EXPECT_EQ(s.account, "42"); }},
        {"account", true, [](const auto& s) { EXPECT_EQ(s.account, "True"); }},
        {"account", false, [](const auto& s) { EXPECT_EQ(s.account, ""); }},
        {"last_summary", Json::array({"a"}),
         [](const auto& s) { EXPECT_EQ(s.last_summary, "['a']"); }},
        {"projects", Json::array(), [](const auto& s) { EXPECT_EQ(s.projects, Json::object()); }},
        {"remote_activities", Json::parse(R"([{"id": 12, "name": null}, {"name": "no id"}, "text",
                         {"id": "A-7", "name": "Drafting", "active": false}])"),
         [](const auto& s) {
             EXPECT_EQ(s.remote_activities,
                       (std::vector<RemoteTask>{{"12", "", true}, {"A-7", "Drafting", true}}));
         }},
        {"remote_activities", Json{{"id", "1"}},
         [](const auto& s) { EXPECT_TRUE(s.remote_activities.empty()); }},
        {"remote_projects", Json::parse(R"([{"name": "No id"}])"),
         [](const auto& s) {
             ASSERT_EQ(s.remote_projects.size(), 1u);
             EXPECT_EQ(s.remote_projects[0].id, "");
             EXPECT_EQ(s.remote_projects[0].name, "No id");
         }},
        {"kind", "clockify", [](const auto& s) { EXPECT_EQ(s.kind, "toggl"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.member) + " = " + c.value.dump());
        c.check(ConnectionState::from_dict("toggl", Json{{c.member, c.value}}));
    }
    // Members the file table does not name are gone at the next save; the format is 1 again.
    const Json d =
        ConnectionState::from_dict("toggl", Json{{"format", 2}, {"extra", "x"}}).to_dict();
    EXPECT_EQ(d["format"], 1);
    EXPECT_FALSE(d.contains("extra"));
}

TEST_F(StoreTest, MalformedValuesAreRefused) {
    for (const char* text :
         {R"({"projects": "x"})", R"({"ledger": [1]})", R"({"remote_projects": 5})",
          R"({"remote_projects": ["p"]})", R"({"remote_projects": {"id": "1"}})",
          R"({"remote_projects": [{"id": "1", "tasks": "t"}]})",
          R"({"remote_projects": [{"id": "1", "tasks": [3]}]})"}) {
        EXPECT_THROW(ConnectionState::from_dict("toggl", Json::parse(text)), foundation::ValueError)
            << text;
    }
}

// A ledger record is found by its key however the ledger changed since the last look: through
// set_ledger_record, a member added or erased beside it, the whole ledger replaced, or a copy.
TEST_F(StoreTest, LedgerRecordsAreFoundByKeyAfterAnyChange) {
    ConnectionState state{.kind = "toggl"};
    for (int i = 0; i < 50; ++i) {
        state.set_ledger_record("e" + std::to_string(i), Json{{"remote_id", std::to_string(i)}});
    }
    auto remote_of = [](ConnectionState& s, const std::string& id) {
        const Json* record = s.ledger_record(id);
        return record ? store::link_value(*record, "remote_id") : std::string("none");
    };
    EXPECT_EQ(remote_of(state, "e7"), "7");
    EXPECT_EQ(remote_of(state, "e50"), "none");

    state.set_ledger_record("e7", Json{{"remote_id", "77"}});  // keeps its place
    EXPECT_EQ(std::next(state.ledger.begin(), 7).key(), "e7");
    state.ledger.erase("e3");
    state.ledger["late"] = Json{{"remote_id", "L"}};
    EXPECT_EQ(remote_of(state, "e8"), "8");
    EXPECT_EQ(remote_of(state, "late"), "L");
    EXPECT_EQ(remote_of(state, "e3"), "none");
    state.ledger.erase("late");
    state.ledger.erase("e49");
    state.ledger["e49"] = Json{{"remote_id", "again"}};
    EXPECT_EQ(remote_of(state, "e49"), "again");
    EXPECT_EQ(remote_of(state, "late"), "none");

    ConnectionState copy = state;
    copy.ledger["e7"] = Json{{"remote_id", "copy"}};
    EXPECT_EQ(remote_of(copy, "e7"), "copy");
    EXPECT_EQ(remote_of(state, "e7"), "77");
    state.ledger = Json{{"x", {{"remote_id", "X"}}}};
    EXPECT_EQ(remote_of(state, "e7"), "none");
    EXPECT_EQ(remote_of(state, "x"), "X");
    state.set_ledger_record("y", Json{{"remote_id", "Y"}});
    EXPECT_EQ(state.ledger, Json({{"x", {{"remote_id", "X"}}}, {"y", {{"remote_id", "Y"}}}}));

    // A middle member and the last erased, then a new one and the last added again: as many
    // members as before, the same last one. The new one is known all the same, and setting it
    // keeps one member of its key.
    ConnectionState again{.kind = "toggl"};
    for (int i = 0; i < 5; ++i) {
        again.set_ledger_record("a" + std::to_string(i), Json{{"remote_id", std::to_string(i)}});
    }
    EXPECT_EQ(remote_of(again, "a0"), "0");
    again.ledger.erase("a2");
    again.ledger.erase("a4");
    again.ledger["new"] = Json{{"remote_id", "N"}};
    again.ledger["a4"] = Json{{"remote_id", "4"}};
    again.set_ledger_record("new", Json{{"remote_id", "N2"}});
    std::vector<std::string> keys;
    for (const auto& item : again.ledger.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"a0", "a1", "a3", "new", "a4"}));
    EXPECT_EQ(remote_of(again, "new"), "N2");
    EXPECT_EQ(remote_of(again, "a4"), "4");
    const Json as_json = again.ledger;  // its object, never the list of its members
    EXPECT_EQ(as_json, again.ledger.json());
    EXPECT_TRUE(as_json.is_object());
}

TEST_F(StoreTest, RemoteProjectLookupIsByExactIdText) {
    ConnectionState state{.kind = "toggl"};
    state.remote_projects = {remote("41", "A"), remote("42", "B"), remote("42", "C")};
    ASSERT_NE(state.remote_project(42), nullptr);
    EXPECT_EQ(state.remote_project(42)->name, "B");
    EXPECT_EQ(state.remote_project("42 "), nullptr);
    EXPECT_EQ(state.remote_project("x"), nullptr);
}

TEST_F(StoreTest, NowDropsTheFractionAndThePathIsTheKindsFile) {
    // 2024-03-15 09:05:03.999 local time (the tests' zone).
    const foundation::LocalDateTime at(2024, 3, 15, 9, 5, 3, 999000);
    clock->set_time(foundation::to_timestamp(at));
    EXPECT_EQ(store::now_iso(), "2024-03-15T09:05:03");
    EXPECT_EQ(store::_state_path("toggl"), sm::STATE_ROOT / "connections" / "toggl.json");
    for (const char* bad : {"", ".", "..", "../prefs", "a/b", "a\\b"}) {
        EXPECT_THROW(store::_state_path(bad), foundation::ValueError) << bad;
    }
}

// ---- Reading ---------------------------------------------------------------------------------

TEST_F(StoreTest, NoFileGivesAFreshStateAndTheFirstSaveMakesTheFolder) {
    ConnectionState state = store::load_state("toggl");
    EXPECT_EQ(state, ConnectionState{.kind = "toggl"});
    EXPECT_FALSE(fs::exists(sm::STATE_ROOT / "connections"));
    store::save_state(state);
    EXPECT_EQ(folder_names(), std::vector<std::string>{"toggl.json"});  // the lock is gone
}

TEST_F(StoreTest, AnUnreadableFileIsKeptAndEverySaveOfItIsRefused) {
    const std::vector<std::pair<const char*, std::string>> files = {
        {"a JSON array", "[1, 2]"},
        {"invalid JSON", "{\"projects\": {"},
        {"invalid UTF-8", "{\"account\": \"\xff\xfe\"}"},
        {"a byte-order mark", "\xEF\xBB\xBF{}"},
        {"a malformed member", "{\"remote_projects\": 3}"},
    };
    for (const auto& [label, bytes] : files) {
        SCOPED_TRACE(label);
        fs::remove(state_log());
        fs::remove(state_file("harvest"));
        store::load_state("harvest");  // a file that reads (or is gone) ends a spell
        write(state_file("harvest"), bytes);
        clock->pauses = 0;
        ConnectionState state = store::load_state("harvest");
        EXPECT_TRUE(state.unreadable);
        EXPECT_EQ(clock->pauses, 3);  // four reads, 0.05 s apart
        EXPECT_TRUE(state.projects.empty());

        // Changed in memory, the state still never replaces the file.
        state.projects["24-017"] = Json{{"project_id", "1"}};
        try {
            store::save_state(state, "Harvest");
            ADD_FAILURE() << "an unreadable file was written over";
        } catch (const store::StateUnreadable& error) {
            EXPECT_STREQ(error.what(),
                         "Quillbrook can't read the saved state of the Harvest connection "
                         "(harvest.json), so it changed nothing there and kept the file as it "
                         "is.");
        }
        // Without a label from its caller, the store names the kind.
        EXPECT_STREQ(store::StateUnreadable("bqe", state_file("bqe")).what(),
                     "Quillbrook can't read the saved state of the Bqe connection (bqe.json), so "
                     "it changed nothing there and kept the file as it is.");
        // Neither a fresh state saved over it, nor a change under the lock.
        EXPECT_THROW(store::save_state(ConnectionState{.kind = "harvest"}), store::StateUnreadable);
        EXPECT_THROW(store::update_state("harvest", [](ConnectionState&) { return true; }),
                     store::StateUnreadable);
        EXPECT_EQ(read(state_file("harvest")), bytes);

        // Logged once while it stays unreadable.
        store::load_state("harvest");
        const std::vector<std::string> lines = foundation::text::splitlines(read(state_log()));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("harvest.json cannot be read"), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].find(bytes), std::string::npos);  // the content is not logged
    }
}

TEST_F(StoreTest, AFileThatHealsOrGoesBetweenTwoReads) {
    write(state_file("toggl"), "{\"account\": ");
    clock->hook = [](int pause) {
        if (pause == 1) {
            qb_test::write_file(store::_state_path("toggl"), "{\"account\": \"firm:1\"}");
        }
    };
    ConnectionState state = store::load_state("toggl");
    EXPECT_FALSE(state.unreadable);
    EXPECT_EQ(state.account, "firm:1");
    EXPECT_EQ(clock->pauses, 2);

    write(state_file("toggl"), "[]");
    clock->pauses = 0;
    clock->hook = [](int) { fs::remove(store::_state_path("toggl")); };
    state = store::load_state("toggl");
    EXPECT_EQ(state, ConnectionState{.kind = "toggl"});  // fresh, not unreadable
}

TEST_F(StoreTest, AFileThatTurnedUnreadableSinceItWasLoadedIsNotWrittenOver) {
    store::save_state(ConnectionState{.kind = "toggl", .account = "firm:1"});
    ConnectionState state = store::load_state("toggl");
    write(state_file("toggl"), "{broken");
    state.last_summary = "Sent 3";
    EXPECT_THROW(store::save_state(state), store::StateUnreadable);
    EXPECT_EQ(read(state_file("toggl")), "{broken");
}

// ---- Writing ---------------------------------------------------------------------------------

TEST_F(StoreTest, TextIsWrittenAsAsciiAndReadsBackEqual) {
    ConnectionState state{.kind = "toggl"};
    state.remote_projects = {remote("1", "Z\u00fcrich Stra\u00dfe \u6771\u4eac \U0001F3D7")};
    store::save_state(state);
    const std::string bytes = read(state_file("toggl"));
    EXPECT_NE(bytes.find(R"("Z\u00fcrich Stra\u00dfe \u6771\u4eac \ud83c\udfd7")"),
              std::string::npos);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    EXPECT_EQ(store::load_state("toggl").remote_projects, state.remote_projects);
}

TEST_F(StoreTest, ARefusedMoveIsTriedSixTimes) {
    store::save_state(ConnectionState{.kind = "toggl", .account = "old"});
    const std::string before = read(state_file("toggl"));
    for (const int refusals : {5, 6}) {
        SCOPED_TRACE(refusals);
        int calls = 0;
        foundation::files::set_rename_hook([&](const fs::path& from, const fs::path& to) {
            if (to.filename() == "toggl.json" && calls++ < refusals) {
                return EACCES;
            }
            return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
        });
        ConnectionState next{.kind = "toggl", .account = "new"};
        if (refusals == 5) {
            store::save_state(next);
            EXPECT_EQ(store::load_state("toggl").account, "new");
            store::save_state(ConnectionState{.kind = "toggl", .account = "old"});
        } else {
            EXPECT_THROW(store::save_state(next), foundation::files::FileError);
            EXPECT_EQ(read(state_file("toggl")), before);
        }
        foundation::files::set_rename_hook({});
        EXPECT_EQ(folder_names(), std::vector<std::string>{"toggl.json"});  // no temporary left
    }
}

// ---- Set aside and forget -------------------------------------------------------------------

TEST_F(StoreTest, SetAsidesNeverReplaceOneAnother) {
    EXPECT_TRUE(store::set_aside("toggl"));  // no file: nothing to do
    EXPECT_TRUE(folder_names().empty());
    const foundation::LocalDateTime at(2025, 3, 2, 14, 5, 9);
    clock->set_time(foundation::to_timestamp(at));
    store::save_state(ConnectionState{.kind = "toggl", .account = "first"});
    EXPECT_TRUE(store::set_aside("toggl"));
    store::save_state(ConnectionState{.kind = "toggl", .account = "second"});
    EXPECT_TRUE(store::set_aside("toggl"));  // within the same second
    EXPECT_EQ(folder_names(), (std::vector<std::string>{"toggl.previous-2025-03-02T140509-2.json",
                                                        "toggl.previous-2025-03-02T140509.json"}));
    const fs::path folder = sm::STATE_ROOT / "connections";
    EXPECT_NE(read(folder / "toggl.previous-2025-03-02T140509.json").find("first"),
              std::string::npos);
    EXPECT_NE(read(folder / "toggl.previous-2025-03-02T140509-2.json").find("second"),
              std::string::npos);
    EXPECT_EQ(store::load_state("toggl"), ConnectionState{.kind = "toggl"});
    EXPECT_NE(read(state_log()).find("toggl.json set aside as toggl.previous-"), std::string::npos);
}

TEST_F(StoreTest, ForgettingDeletesTheFileButKeepsAnUnreadableOne) {
    EXPECT_TRUE(store::forget_state("toggl"));  // nothing there: nothing reported
    store::save_state(ConnectionState{.kind = "toggl", .account = "firm:1"});
    EXPECT_TRUE(store::forget_state("toggl"));
    EXPECT_TRUE(folder_names().empty());

    write(state_file("toggl"), "{broken");
    EXPECT_TRUE(store::forget_state("toggl"));
    const std::vector<std::string> names = folder_names();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with("unreadable-toggl-")) << names[0];
    EXPECT_EQ(read(sm::STATE_ROOT / "connections" / names[0]), "{broken");
    EXPECT_EQ(store::load_state("toggl"), ConnectionState{.kind = "toggl"});
}

// ---- The lock --------------------------------------------------------------------------------

TEST_F(StoreTest, AChangeIsReadAndWrittenUnderTheLockAndMayNest) {
    const ConnectionState saved = store::update_state("toggl", [](ConnectionState& state) {
        EXPECT_FALSE(state.on_disk);
        EXPECT_TRUE(fs::exists(fs::path(state_file("toggl")).replace_extension(".lock")));
        state.account = "firm:1";
        return true;
    });
    EXPECT_EQ(saved.account, "firm:1");
    EXPECT_TRUE(saved.on_disk);
    // A writer that holds the lock may load, save, set aside and forget under it.
    {
        store::StateLock lock("toggl");
        ConnectionState state = store::load_state("toggl");
        state.links_rev += 1;
        store::save_state(state);
        EXPECT_EQ(store::update_state("toggl", [](ConnectionState&) { return false; }).links_rev,
                  1);
    }
    EXPECT_EQ(folder_names(), std::vector<std::string>{"toggl.json"});
    // Nothing is written when the change says so, or throws.
    const std::string before = read(state_file("toggl"));
    EXPECT_THROW(store::update_state("toggl",
                                     [](ConnectionState& state) -> bool {
                                         state.account = "other";
                                         throw std::runtime_error("no");
                                     }),
                 std::runtime_error);
    EXPECT_EQ(read(state_file("toggl")), before);
}

TEST_F(StoreTest, ALockHeldElsewhereRefusesTheChangeWithASentence) {
    store::save_state(ConnectionState{.kind = "toggl"});
    const std::string before = read(state_file("toggl"));
    foundation::files::LockFile other(fs::path(state_file("toggl")).replace_extension(".lock"),
                                      {.wait_seconds = 0});
    ASSERT_TRUE(other.acquire());
    try {
        store::update_state(
            "toggl",
            [](ConnectionState& state) {
                state.account = "x";
                return true;
            },
            "Toggl Track");
        ADD_FAILURE() << "changed past another writer's lock";
    } catch (const store::StateBusy& error) {
        EXPECT_STREQ(error.what(),
                     "The saved state of the Toggl Track connection is being changed by another "
                     "Quillbrook program; try again in a moment.");
    }
    EXPECT_FALSE(store::forget_state("toggl"));  // still there, and said so
    EXPECT_EQ(read(state_file("toggl")), before);
}

TEST_F(StoreTest, ThreadsChangingOneStateKeepEachOthersChanges) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 10; ++i) {
                store::update_state("toggl", [&](ConnectionState& state) {
                    state.ledger["t" + std::to_string(t) + "-" + std::to_string(i)] =
                        Json::object();
                    return true;
                });
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(store::load_state("toggl").ledger.size(), 40u);
}

// One process plays a sync pass writing ledger records, the other a connections screen
// editing links; each change is one read-change-write under the lock, so neither is lost.
TEST_F(StoreTest, APassAndALinkEditInTwoProcessesLoseNothing) {
    constexpr int EACH = 25;
    const std::vector<int> codes = qb_test::run_in_children(2, [](int writer) {
        foundation::clock::set_source(nullptr);  // real waits between real processes
        for (int i = 0; i < EACH; ++i) {
            store::update_state("harvest", [&](ConnectionState& state) {
                const std::string n = std::to_string(i);
                if (writer == 0) {
                    state.ledger["entry-" + n] = Json{{"remote_id", n}};
                    state.last_summary = "Sent " + n;
                } else {
                    state.projects["24-" + n] = Json{{"project_id", n}};
                    state.links_rev += 1;
                }
                return true;
            });
        }
        return 0;
    });
    EXPECT_EQ(codes, (std::vector<int>{0, 0}));
    const ConnectionState state = store::load_state("harvest");
    EXPECT_EQ(state.ledger.size(), static_cast<std::size_t>(EACH));
    EXPECT_EQ(state.projects.size(), static_cast<std::size_t>(EACH));
    EXPECT_EQ(state.links_rev, EACH);
    EXPECT_EQ(folder_names(), std::vector<std::string>{"harvest.json"});
}

// A forget waits for a change in another process and comes after it: the change is not
// written back over the forgotten file, nor the forget lost under the change.
TEST_F(StoreTest, AForgetWaitsForAChangeInAnotherProcess) {
    store::save_state(ConnectionState{.kind = "harvest", .account = "firm:1"});
    const fs::path holding = root_ / "holding";
    const fs::path done = root_ / "done";
    bool checked = false;
    const std::vector<int> codes = qb_test::run_in_children(
        2,
        [&](int index) {
            foundation::clock::set_source(nullptr);
            if (index == 0) {
                store::update_state("harvest", [&](ConnectionState& state) {
                    qb_test::write_file(holding, "");
                    while (!fs::exists(done)) {
                        ::usleep(2000);
                    }
                    state.last_summary = "Sent 1";
                    return true;
                });
                return 0;
            }
            while (!fs::exists(holding)) {
                ::usleep(2000);
            }
            return store::forget_state("harvest") ? 0 : 1;
        },
        [&] {
            if (!checked && fs::exists(holding)) {
                ::usleep(200'000);  // the forget is waiting now
                checked = true;
                EXPECT_TRUE(fs::exists(state_file("harvest")));
                qb_test::write_file(done, "");
            }
            ::usleep(2000);
        });
    EXPECT_EQ(codes, (std::vector<int>{0, 0}));
    EXPECT_FALSE(fs::exists(state_file("harvest")));
}

// ---- Settings --------------------------------------------------------------------------------

TEST_F(StoreTest, SettingsPerKindUnderConnections) {
    EXPECT_EQ(store::connection_settings("toggl"), std::nullopt);
    EXPECT_TRUE(store::connected_kinds().empty());

    sm::update_prefs([](Json& prefs) {
        prefs["theme"] = "dark";
        return true;
    });
    const Json toggl{{"since", "2025-01-06"}, {"auto_add", false}, {"screen_only", {1, 2}}};
    store::save_connection_settings("toggl", toggl);
    store::save_connection_settings("harvest", Json{{"mode", "follow"}});
    EXPECT_EQ(store::connected_kinds(), (std::vector<std::string>{"harvest", "toggl"}));
    std::optional<Json> got = store::connection_settings("toggl");
    EXPECT_EQ(got, toggl);
    (*got)["since"] = "2020-01-01";  // a copy: nothing stored changes
    EXPECT_EQ(store::connection_settings("toggl"), toggl);

    store::save_connection_settings("toggl", std::nullopt);
    store::save_connection_settings("harvest", std::nullopt);
    store::save_connection_settings("never", std::nullopt);  // saved all the same, unchanged
    EXPECT_EQ(sm::load_prefs(), (Json{{"theme", "dark"}}));  // "connections" went with its last

    EXPECT_THROW(store::save_connection_settings("toggl", Json::array()), std::invalid_argument);
}

TEST_F(StoreTest, SettingsThatAreNoMap) {
    sm::update_prefs([](Json& prefs) {
        prefs["connections"] =
            Json{{"toggl", nullptr}, {"clockify", "x"}, {"harvest", Json::object()}};
        return true;
    });
    EXPECT_EQ(store::connected_kinds(), (std::vector<std::string>{"clockify", "harvest", "toggl"}));
    EXPECT_EQ(store::connection_settings("toggl"), std::nullopt);
    EXPECT_EQ(store::connection_settings("clockify"), std::nullopt);
    EXPECT_EQ(store::connection_settings("harvest"), Json::object());

    // A "connections" that is no object reads as none and is replaced by the next save.
    sm::update_prefs([](Json& prefs) {
        prefs["connections"] = "junk";
        return true;
    });
    EXPECT_TRUE(store::connected_kinds().empty());
    store::save_connection_settings("toggl", Json{{"mode", "match"}});
    EXPECT_EQ(sm::load_prefs()["connections"], (Json{{"toggl", {{"mode", "match"}}}}));
}

TEST_F(StoreTest, FlagSettings) {
    struct Case {
        std::optional<Json> settings;
        bool on;
    };
    const std::vector<Case> cases = {
        {std::nullopt, true},          {Json::object(), true},
        {Json{{"f", true}}, true},     {Json{{"f", false}}, false},
        {Json{{"f", nullptr}}, false}, {Json{{"f", 0}}, false},
        {Json{{"f", ""}}, false},      {Json{{"f", Json::array()}}, false},
        {Json{{"f", "no"}}, true},     {Json{{"f", Json::object()}}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(store::setting_on(c.settings, "f"), c.on)
            << (c.settings ? c.settings->dump() : "none");
    }
}

// Two screens save settings of their kinds while a third program changes another preference:
// each save is one change under the preferences' lock, so every kind and the other key stay.
TEST_F(StoreTest, SettingsSavedByProcessesAtOnceLoseNothing) {
    constexpr int EACH = 12;
    const std::vector<int> codes = qb_test::run_in_children(3, [](int writer) {
        foundation::clock::set_source(nullptr);
        for (int i = 0; i < EACH; ++i) {
            if (writer < 2) {
                store::save_connection_settings(
                    "kind" + std::to_string(writer) + "-" + std::to_string(i),
                    Json{{"mode", "follow"}});
            } else {
                sm::update_prefs([&](Json& prefs) {
                    prefs["tally"] = i + 1;
                    return true;
                });
            }
        }
        return 0;
    });
    EXPECT_EQ(codes, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(store::connected_kinds().size(), static_cast<std::size_t>(2 * EACH));
    EXPECT_EQ(sm::load_prefs()["tally"], EACH);
}

// ---- The journal ----------------------------------------------------------------------------

fs::path journal_file(const std::string& kind) {
    return fs::path(store::_state_path(kind)).replace_extension(".journal");
}

// A pass's checkpoints append to the journal and leave the state file as it is; a read replays
// the journal over the file, and the next save folds it in, keeping only the unanswered creates.
TEST_F(StoreTest, CheckpointsAppendToTheJournalAndTheNextSaveFoldsThem) {
    ConnectionState state{.kind = "toggl", .account = "firm:1"};
    state.ledger["old"] = Json{{"remote_id", "1"}, {"date", "2025-01-02"}};
    state.problems["gone"] = Json{{"reason", "x"}};
    store::save_state(state);
    const auto stamp = foundation::files::stamp_of(state_file("toggl"));
    const std::string bytes = read(state_file("toggl"));

    state = store::load_state("toggl");
    state.ledger["e1"] = Json{{"remote_id", "11"}};
    state.touch("e1");
    state.ledger.erase("old");
    state.touch("old");
    state.problems.erase("gone");
    state.touch("gone");
    state.intents["e2"] = Json{{"record", {{"hash", "h2"}}}, {"marker", {{"notes", "n"}}}};
    state.touch("e2");
    store::journal_touched(state);
    EXPECT_TRUE(state.touched.empty());
    state.ledger["e1"]["remote_id"] = "12";  // changed again: the later line wins
    state.touch("e1");
    store::journal_touched(state);

    EXPECT_EQ(foundation::files::stamp_of(state_file("toggl")), stamp);
    EXPECT_EQ(read(state_file("toggl")), bytes);
    ConnectionState read_back = store::load_state("toggl");
    EXPECT_EQ(read_back.ledger, Json({{"e1", {{"remote_id", "12"}}}}));
    EXPECT_TRUE(read_back.problems.empty());
    EXPECT_EQ(read_back.intents, state.intents);
    EXPECT_TRUE(read_back.on_disk);

    // The save writes what the journal said into the file; the create still unanswered stays.
    store::save_state(read_back);
    const Json file = Json::parse(read(state_file("toggl")));
    EXPECT_EQ(file["ledger"], read_back.ledger);
    EXPECT_FALSE(file.contains("intents"));
    EXPECT_EQ(store::load_state("toggl"), read_back);
    read_back.intents = Json::object();
    store::save_state(read_back);
    EXPECT_FALSE(fs::exists(journal_file("toggl")));
}

// A kill in the middle of an append leaves its line cut short. Read without the pass lock, a
// last line without its end may be a write in flight: it is passed over.
TEST_F(StoreTest, AJournalLineCutShortIsPassedOverWhileAnAppendMayBeInFlight) {
    store::save_state(ConnectionState{.kind = "toggl"});
    write(journal_file("toggl"),
          "{\"entry\":\"e1\",\"ledger\":{\"remote_id\":\"1\"}}\n"
          "{\"entry\":\"e2\",\"ledger\":{\"remo");
    const ConnectionState state = store::load_state("toggl");
    EXPECT_EQ(state.ledger, Json({{"e1", {{"remote_id", "1"}}}}));
    EXPECT_FALSE(state.torn);

    // Under the pass lock no append is in flight: the line was cut short.
    store::PassLock pass("toggl");
    ASSERT_TRUE(pass.acquire());
    const ConnectionState under_pass = store::load_state("toggl");
    EXPECT_EQ(under_pass.ledger, state.ledger);
    ASSERT_TRUE(under_pass.torn);
    EXPECT_EQ(under_pass.torn->lines, 1);
    EXPECT_EQ(under_pass.torn->named, std::vector<std::string>{"e2"});
    EXPECT_FALSE(under_pass.torn->unnamed);
}

// A journal line that does not read never makes the state unreadable: the lines that read are
// replayed, a whole row that ends a cut one too, and what the others name is told. A line the
// writer made that was changed in place, yet is still JSON, fails its check: it does not read
// either, and since the entry it names may be the part that changed, every entry not yet sent
// counts as named too. A save without the pass lock leaves the journal as it is for a pass to
// recover from.
TEST_F(StoreTest, JournalLinesThatDoNotReadAreToldAndTheRestReplayed) {
    const std::string e1 = "{\"entry\":\"e1\",\"ledger\":{\"remote_id\":\"1\"}}\n";
    const std::string e3 = "{\"entry\":\"e3\",\"ledger\":{\"remote_id\":\"3\"}}";
    // e2's line as the writer makes it, without its end.
    store::save_state(ConnectionState{.kind = "toggl"});
    ConnectionState writer = store::load_state("toggl");
    writer.ledger["e2"] = Json{{"remote_id", "2"}};
    writer.touch("e2");
    store::journal_touched(writer);
    std::string written = read(journal_file("toggl"));
    written.pop_back();
    // After e1, e2's line with the first `from` in it made `to`.
    auto changed = [&](const std::string& from, const std::string& to) {
        std::string line = written;
        const std::size_t at = line.find(from);
        EXPECT_NE(at, std::string::npos) << from << " in " << line;
        return e1 + (at == std::string::npos ? line : line.replace(at, from.size(), to)) + "\n";
    };
    const std::size_t check_at = written.find(",\"check\":\"");
    const std::string check =
        check_at == std::string::npos ? std::string("none") : written.substr(check_at);
    std::string other_check = check;
    if (other_check.size() > 10) {
        other_check[10] = other_check[10] == '0' ? '1' : '0';
    }
    struct Case {
        const char* name;
        std::string text;
        Json ledger;
        std::vector<std::string> named;
        bool unnamed;
    };
    const Json one = {{"e1", {{"remote_id", "1"}}}};
    const Json one_three = {{"e1", {{"remote_id", "1"}}}, {"e3", {{"remote_id", "3"}}}};
    const Case cases[] = {
        {"no entry's row", e1 + "{\"entry\": 7}\n", one, {}, true},
        {"no object", "[1]\n" + e1, one, {}, true},
        {"no JSON", "not json\n" + e1, one, {}, true},
        {"a record of another shape", e1 + "{\"entry\":\"e2\",\"ledger\":5}\n", one, {"e2"}, false},
        {"cut, and ended before the next",
         e1 + "{\"entry\":\"e2\",\"ledger\":{\"remo\n" + e3 + "\n",
         one_three,
         {"e2"},
         false},
        {"cut, and continued by the next",
         e1 + "{\"entry\":\"e2\",\"ledger\":{\"remo" + e3 + "\n",
         one_three,
         {"e2"},
         false},
        {"cut before its id ends", e1 + "{\"entry\":\"e2\n" + e3 + "\n", one_three, {}, true},
        {"zeros of a crash", e1 + std::string(40, '\0') + "\n" + e3 + "\n", one_three, {}, true},
        {"a changed id", changed("\"e2\"", "\"f2\""), one, {"f2"}, true},
        {"a renamed member", changed("\"ledger\"", "\"ledgar\""), one, {"e2"}, true},
        {"a changed value", changed("\"2\"}", "\"3\"}"), one, {"e2"}, true},
        {"an unknown member", changed("\"e2\",", "\"e2\",\"seen\":true,"), one, {"e2"}, true},
        {"a dropped check", changed(check, "}"), one, {"e2"}, true},
        {"a changed check", changed(check, other_check), one, {"e2"}, true},
        {"a line of the last release with a member it never wrote",
         e1 + "{\"entry\":\"e2\",\"ledgar\":{\"remote_id\":\"2\"}}\n",
         one,
         {"e2"},
         false},
        {"a line of the last release that gained a check",
         e1 + "{\"entry\":\"e2\",\"ledger\":{\"remote_id\":\"2\"},\"check\":\"00000000\"}\n",
         one,
         {"e2"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store::forget_state("toggl");
        store::save_state(ConnectionState{.kind = "toggl"});
        write(journal_file("toggl"), c.text);
        ConnectionState state = store::load_state("toggl");
        EXPECT_FALSE(state.unreadable);
        EXPECT_EQ(state.ledger, c.ledger);
        ASSERT_TRUE(state.torn);
        EXPECT_EQ(state.torn->lines, 1);
        EXPECT_EQ(state.torn->named, c.named);
        EXPECT_EQ(state.torn->unnamed, c.unnamed);
        EXPECT_FALSE(state.torn->why.empty());

        state.last_summary = "saved";
        store::save_state(state);
        EXPECT_EQ(read(journal_file("toggl")), c.text);
        const ConnectionState again = store::load_state("toggl");
        EXPECT_EQ(again.last_summary, "saved");
        EXPECT_EQ(again.ledger, c.ledger);
        EXPECT_EQ(again.torn, state.torn);
    }

    // Whole, the writer's line replays, and a line of the last release beside it too.
    store::forget_state("toggl");
    store::save_state(ConnectionState{.kind = "toggl"});
    write(journal_file("toggl"), e1 + written + "\n");
    const ConnectionState whole = store::load_state("toggl");
    EXPECT_EQ(whole.ledger, Json({{"e1", {{"remote_id", "1"}}}, {"e2", {{"remote_id", "2"}}}}));
    EXPECT_FALSE(whole.torn);

    // So do both with "\r\n" for their ends, as a tool that rewrote the line ends leaves them.
    std::string crlf = e1 + written + "\n";
    crlf.insert(crlf.size() - 1, "\r");
    crlf.insert(e1.size() - 1, "\r");
    write(journal_file("toggl"), crlf);
    const ConnectionState rewritten = store::load_state("toggl");
    EXPECT_EQ(rewritten.ledger, whole.ledger);
    EXPECT_FALSE(rewritten.torn);
}

// The next append after a cut line ends it first: the cut line stays one line that does not
// read, and what comes after it reads.
TEST_F(StoreTest, AnAppendNeverContinuesACutLine) {
    store::save_state(ConnectionState{.kind = "toggl"});
    write(journal_file("toggl"),
          "{\"entry\":\"e1\",\"ledger\":{\"remote_id\":\"1\"}}\n"
          "{\"entry\":\"e2\",\"intent\":{\"rec");
    ConnectionState state = store::load_state("toggl");
    state.ledger["e3"] = Json{{"remote_id", "3"}};
    state.touch("e3");
    store::journal_touched(state, "", true);
    const ConnectionState read_back = store::load_state("toggl");
    EXPECT_EQ(read_back.ledger, Json({{"e1", {{"remote_id", "1"}}}, {"e3", {{"remote_id", "3"}}}}));
    ASSERT_TRUE(read_back.torn);
    EXPECT_EQ(read_back.torn->named, std::vector<std::string>{"e2"});
}

// The pass's appends take no state lock: a link editor of another program holding it does not
// hold them up. The journal is only made under the lock.
TEST_F(StoreTest, APassesAppendsWaitForNoStateLock) {
    ConnectionState state{.kind = "toggl"};
    store::save_state(state);
    state = store::load_state("toggl");
    store::PassLock pass("toggl");
    ASSERT_TRUE(pass.acquire());
    state.ledger["e1"] = Json{{"remote_id", "1"}};
    state.touch("e1");
    store::journal_touched(state);  // makes the journal

    foundation::files::LockFile editor(fs::path(state_file("toggl")).replace_extension(".lock"),
                                       {.wait_seconds = 1, .stale_seconds = 60});
    ASSERT_TRUE(editor.acquire());
    for (int i = 2; i < 5; ++i) {
        const std::string id = "e" + std::to_string(i);
        state.ledger[id] = Json{{"remote_id", std::to_string(i)}};
        state.touch(id);
        EXPECT_NO_THROW(store::journal_touched(state, "", i % 2 == 0));
    }
    editor.release();
    EXPECT_EQ(store::load_state("toggl").ledger.size(), 4U);
}

// A link editor read the state while a pass was appending; the pass ended (or was killed) before
// the editor saved. The editor's state holds none of the pass's later lines, so its save keeps
// the journal that holds them: the records and the create still unanswered stay.
TEST_F(StoreTest, AnEditorsSaveAfterAPassEndedKeepsWhatThePassAppended) {
    store::save_state(ConnectionState{.kind = "toggl"});
    ConnectionState pass_state = store::load_state("toggl");
    auto append = [&](const std::string& id, bool intent) {
        pass_state.ledger[id] = Json{{"remote_id", id}};
        if (intent) {
            pass_state.intents[id] = Json{{"record", Json::object()}, {"marker", Json::object()}};
        }
        pass_state.touch(id);
        store::journal_touched(pass_state, "", intent);
    };
    ConnectionState edited;
    {
        store::PassLock pass("toggl");
        ASSERT_TRUE(pass.acquire());
        append("e1", false);
        edited = store::load_state("toggl");  // the editor reads the first line only
        append("e2", false);
        append("e3", true);
    }
    edited.projects["P1"] = Json{{"project_id", "R"}};
    store::save_state(edited);
    const ConnectionState stored = store::load_state("toggl");
    EXPECT_EQ(stored.projects, edited.projects);
    for (const char* id : {"e1", "e2", "e3"}) {
        EXPECT_TRUE(stored.ledger.contains(id)) << id;
    }
    EXPECT_TRUE(stored.intents.contains("e3"));

    // Read again now, the editor's next save holds the whole journal and folds it.
    ConnectionState again = store::load_state("toggl");
    again.projects["P2"] = Json{{"project_id", "S"}};
    store::save_state(again);
    EXPECT_EQ(store::load_state("toggl"), again);
    EXPECT_EQ(read(journal_file("toggl")).find("e2"), std::string::npos);
}

// Forgetting a connection removes its journal too; setting it aside keeps what the journal
// added in the set-aside file.
TEST_F(StoreTest, ForgettingAndSettingAsideTakeTheJournalAlong) {
    auto journaled = [] {
        ConnectionState state{.kind = "toggl"};
        store::save_state(state);
        state = store::load_state("toggl");
        state.ledger["e1"] = Json{{"remote_id", "11"}};
        state.touch("e1");
        store::journal_touched(state);
    };
    journaled();
    ASSERT_TRUE(store::forget_state("toggl"));
    EXPECT_TRUE(folder_names().empty() || folder_names() == std::vector<std::string>{"toggl.lock"});
    EXPECT_EQ(store::load_state("toggl"), ConnectionState{.kind = "toggl"});

    journaled();
    ASSERT_TRUE(store::set_aside("toggl"));
    EXPECT_FALSE(fs::exists(journal_file("toggl")));
    EXPECT_TRUE(store::load_state("toggl").ledger.empty());
    for (const std::string& name : folder_names()) {
        if (name.starts_with("toggl.previous-")) {
            EXPECT_EQ(Json::parse(read(sm::STATE_ROOT / "connections" / name))["ledger"],
                      Json({{"e1", {{"remote_id", "11"}}}}));
        }
    }
}

// A connection forgotten while a pass of it sends: what its files held is kept aside whole, and
// the pass completes its record there. Killed at any moment from then on (before it keeps its
// record, as the record replaces what forgetting kept, as the creates still unanswered are
// written beside it), the record stays kept aside, as forgetting kept it or as the pass completed
// it; the temporary a kill left goes once another writer takes the state lock. Nothing is left
// in the kind's own files.
TEST_F(StoreTest, AKeptAsideRecordIsLostAtNoKillPoint) {
    struct Kill {
        const char* name;
        const char* at;  // the rename the pass is killed at (its target's ending); null: none
        bool keeps;      // the pass begins to keep its record aside
    };
    const Kill kills[] = {
        {"before it keeps its record", nullptr, false},
        {"as its record replaces what forgetting kept", ".json", true},
        {"as its unanswered creates are written beside it", ".journal", true},
        {"at no point", nullptr, true},
    };
    const fs::path folder = sm::STATE_ROOT / "connections";
    for (const Kill& kill : kills) {
        SCOPED_TRACE(kill.name);
        fs::remove_all(folder);
        // The pass: e0 sent by an earlier pass, the creates of e1 and e2 gone out.
        store::PassLock pass("toggl");
        ASSERT_TRUE(pass.acquire());
        store::save_state(ConnectionState{.kind = "toggl", .connection_id = "c-1"});
        ConnectionState state = store::load_state("toggl");
        state.ledger["e0"] = Json{{"remote_id", "10"}};
        for (const char* id : {"e0", "e1", "e2"}) {
            if (std::string_view(id) != "e0") {
                state.intents[id] = Json{{"record", Json::object()}, {"marker", Json::object()}};
            }
            state.touch(id);
        }
        store::journal_touched(state, "", true);

        ASSERT_TRUE(store::forget_state("toggl"));
        EXPECT_FALSE(fs::exists(state_file("toggl")));
        EXPECT_FALSE(fs::exists(journal_file("toggl")));
        // The answer of e1 comes; the pass finds its connection gone.
        state.ledger["e1"] = Json{{"remote_id", "11"}};
        state.intents.erase("e1");
        state.touch("e1");
        store::journal_touched(state);
        EXPECT_TRUE(state.forgotten);

        if (kill.keeps) {
            const std::vector<int> codes = qb_test::run_in_children(1, [&](int) {
                const char* at = kill.at;
                foundation::files::set_rename_hook([at](const fs::path& from, const fs::path& to) {
                    const std::string name = to.filename().string();
                    if (at != nullptr && name.starts_with("toggl.previous-") &&
                        name.ends_with(at)) {
                        ::raise(SIGKILL);
                    }
                    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
                });
                store::keep_aside(state);
                return 0;
            });
            EXPECT_EQ(codes, std::vector<int>{kill.at ? 128 + SIGKILL : 0});
        }

        // What is kept aside, read as the kind's files would be.
        std::vector<fs::path> kept;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("toggl.previous-") && name.ends_with(".json")) {
                kept.push_back(entry.path());
            }
        }
        ASSERT_EQ(kept.size(), 1U);
        fs::copy_file(kept[0], state_file("check"));
        if (fs::exists(store::_journal_path(kept[0]))) {
            fs::copy_file(store::_journal_path(kept[0]), journal_file("check"));
        }
        const ConnectionState record = store::load_state("check");
        EXPECT_EQ(record.connection_id, "c-1");
        EXPECT_TRUE(record.ledger.contains("e0"));
        EXPECT_TRUE(record.ledger.contains("e1") || record.intents.contains("e1"));
        EXPECT_TRUE(record.intents.contains("e2"));
        EXPECT_FALSE(fs::exists(state_file("toggl")));
        EXPECT_FALSE(fs::exists(journal_file("toggl")));

        { const store::StateLock next("toggl"); }
        for (const std::string& name : folder_names()) {
            EXPECT_FALSE(name.ends_with(".tmp")) << name;
        }
    }
}

}  // namespace
}  // namespace connectors_test
