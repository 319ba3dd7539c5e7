// The state a pass starts from (account keys in their stored form, a real switch of account),
// link edits saved beside a pass's saves, in one process and from two at once.
#include <gtest/gtest.h>

#include "connectors/sync/access.hpp"
#include "foundation/clock.hpp"
#include "qb_test/support.hpp"
#include "quillbrook_core/notices.hpp"
#include "sync/internal.hpp"
#include "sync_fixture.hpp"

namespace connectors_test {
namespace {

namespace sync = connectors::sync;
namespace notices = quillbrook_core::notices;

TEST(SyncAccountKey, FormsOfOneAccount) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"workspace_id:42", "workspace_id:42"},
        {" workspace_id : 42 ", "workspace_id:42"},
        {"site:https://Acme.Teamwork.com/", "site:https://acme.teamwork.com"},
        {"site:https://acme.teamwork.com", "site:https://acme.teamwork.com"},
        {"site:ACME.teamwork.com//", "site:acme.teamwork.com"},
        {"host:HTTPS://Api.Example.com/", "host:https://api.example.com"},
        // A path keeps its case; only the trailing "/" goes.
        {"endpoint:https://API.bqecore.com/Firm/A1/", "endpoint:https://api.bqecore.com/Firm/A1"},
        {"tenant_id:5F3E-AB12", "tenant_id:5f3e-ab12"},
        // Identifiers that are not addresses keep their case.
        {"account_id:AbC", "account_id:AbC"},
        {"organisation:Studio", "organisation:Studio"},
        {"", ""},
    };
    for (const auto& [key, form] : cases) {
        EXPECT_EQ(sync::_account_form(key), form) << key;
    }
    EXPECT_NE(sync::_account_form("account_id:abc"), sync::_account_form("account_id:ABC"));
    EXPECT_NE(sync::_account_form("site:https://a.example.com/x"),
              sync::_account_form("site:https://a.example.com/X"));
}

class SyncAccess : public StateTest {
  protected:
    // A state of the kind saved with a link, a ledger record and the account.
    static ConnectionState saved(const std::string& kind, const std::string& account) {
        ConnectionState state{.kind = kind, .account = account};
        state.projects["P1"] = Json{{"project_id", "R1"}};
        state.ledger["e1"] = Json{{"remote_id", "r1"}, {"hash", "h"}, {"date", "2025-03-03"}};
        store::save_state(state);
        return state;
    }
    static std::vector<Json> account_notices() {
        std::vector<Json> found;
        for (const Json& notice : notices::active_notices()) {
            if (notice.value("key", "").ends_with(":account")) {
                found.push_back(notice);
            }
        }
        return found;
    }
};

TEST_F(SyncAccess, StartingState) {
    // An empty key gives the state as loaded, whatever account it holds.
    saved("acme", "workspace_id:1");
    ConnectionState s = sync::state_for("acme", "");
    EXPECT_EQ(s.account, "workspace_id:1");
    EXPECT_EQ(s.ledger.size(), 1U);

    // A state without an account adopts the key, links and ledger kept; nothing is written.
    saved("beta", "");
    const std::string bytes = read(state_file("beta"));
    s = sync::state_for("beta", "site:https://Beta.Example.com/");
    EXPECT_EQ(s.account, "site:https://beta.example.com");
    EXPECT_EQ(s.projects.size(), 1U);
    EXPECT_EQ(s.ledger.size(), 1U);
    EXPECT_EQ(read(state_file("beta")), bytes);

    // The same account written another way is no switch: nothing set aside, nothing sent anew.
    saved("gamma", "site:https://gamma.example.com/");
    for (const char* key : {"site:https://gamma.example.com", "site:https://GAMMA.example.com/",
                            "site: https://gamma.example.com// "}) {
        s = sync::state_for("gamma", key);
        EXPECT_EQ(s.ledger.size(), 1U) << key;
        EXPECT_EQ(s.account, "site:https://gamma.example.com") << key;
    }
    EXPECT_TRUE(account_notices().empty());
    for (const std::string& name : folder_names()) {
        EXPECT_EQ(name.find(".previous-"), std::string::npos) << name;
    }

    // An unreadable file: given back marked, nothing set aside.
    write(state_file("delta"), "{\"ledger\": ");
    s = sync::state_for("delta", "workspace_id:2");
    EXPECT_TRUE(s.unreadable);
    EXPECT_EQ(read(state_file("delta")), "{\"ledger\": ");
}

TEST_F(SyncAccess, AccountSwitch) {
    saved("acme", "workspace_id:1");
    const std::string old_bytes = read(state_file("acme"));
    notices::post_notice("connector:acme:account", "an older notice", "Quillbrook");

    ConnectionState s = sync::state_for("acme", "workspace_id:2", "Acme Time");
    EXPECT_EQ(s, (ConnectionState{.kind = "acme", .account = "workspace_id:2"}));
    // The old file is set aside whole, never deleted; nothing new is written yet.
    std::vector<std::string> names = folder_names();
    std::erase_if(names, [](const std::string& n) { return n.ends_with(".lock"); });
    ASSERT_EQ(names.size(), 1U);
    EXPECT_TRUE(names[0].starts_with("acme.previous-")) << names[0];
    EXPECT_EQ(read(sm::STATE_ROOT / "connections" / names[0]), old_bytes);

    const std::vector<Json> posted = account_notices();
    ASSERT_EQ(posted.size(), 1U);
    EXPECT_EQ(posted[0]["key"], "connector:acme:account");
    EXPECT_EQ(posted[0]["message"],
              "Acme Time is now connected to a different account than before, so Quillbrook "
              "started its links there fresh. Check that your projects are linked.");
    EXPECT_EQ(posted[0]["source"], "Quillbrook");
    EXPECT_EQ(posted[0]["level"], "info");
    EXPECT_EQ(posted[0]["action"],
              (Json{{"label", "Open Connections"}, {"target", "settings:connections"}}));

    // Without a label the kind names the service; notices that cannot be written change nothing.
    saved("beta", "workspace_id:1");
    write(notices::NOTICES_PATH(), "not json");
    s = sync::state_for("beta", "workspace_id:9");
    EXPECT_EQ(s.account, "workspace_id:9");
    EXPECT_TRUE(s.ledger.empty());
    EXPECT_EQ(read(notices::NOTICES_PATH()), "not json");
}

// A switch whose old file cannot be set aside (another program holds its lock the whole wait)
// stops: a fresh state saved over that file would lose its ledger and send everything again.
TEST_F(SyncAccess, SwitchThatCannotSetAsideStops) {
    saved("acme", "workspace_id:1");
    const fs::path holding = root_ / "holding";
    const fs::path done = root_ / "done";
    bool checked = false;
    const std::vector<int> codes = qb_test::run_in_children(
        1,
        [&](int) {
            foundation::clock::set_source(nullptr);
            store::StateLock lock("acme");
            qb_test::write_file(holding, "");
            while (!fs::exists(done)) {
                ::usleep(2000);
            }
            return 0;
        },
        [&] {
            if (!checked && fs::exists(holding)) {
                checked = true;
                // This process's clock is the fake one, so the whole wait passes at once.
                EXPECT_THROW(sync::state_for("acme", "workspace_id:2"),
                             foundation::files::FileError);
                qb_test::write_file(done, "");
            }
            ::usleep(2000);
        });
    EXPECT_EQ(codes, std::vector<int>{0});
    EXPECT_TRUE(checked);
    EXPECT_EQ(store::load_state("acme").ledger.size(), 1U);
    EXPECT_TRUE(account_notices().empty());
}

TEST_F(SyncAccess, SaveLinks) {
    // No file yet: saved with links_rev 1.
    ConnectionState edited{.kind = "acme"};
    edited.projects["P1"] = Json{{"project_id", "R1"}};
    ConnectionState out = sync::save_links(edited);
    EXPECT_EQ(out.links_rev, 1);
    EXPECT_EQ(store::load_state("acme").projects, edited.projects);

    // A pass wrote ledger records after the screen loaded the state: they stay; the revision
    // counts on from the file's.
    ConnectionState pass = store::load_state("acme");
    pass.ledger["e1"] = Json{{"remote_id", "r1"}};
    pass.links_rev = 5;
    store::save_state(pass);
    edited.projects["P2"] = Json{{"project_id", "R2"}};
    edited.ledger = Json::object();
    out = sync::save_links(edited, {{"signed_out", true}, {"no_such_field", 1}, {"kind", "x"}});
    const ConnectionState stored = store::load_state("acme");
    EXPECT_EQ(stored.links_rev, 6);
    EXPECT_EQ(out.links_rev, 6);
    EXPECT_EQ(stored.projects.size(), 2U);
    EXPECT_EQ(stored.ledger.size(), 1U);
    EXPECT_TRUE(stored.signed_out);
    EXPECT_EQ(stored.kind, "acme");
    EXPECT_FALSE(stored.to_dict().contains("no_such_field"));

    // A named value of a link field wins over the edited state's.
    out = sync::save_links(edited, {{"internal_project_id", "R9"}});
    EXPECT_EQ(store::load_state("acme").internal_project_id, "R9");

    // An unreadable file: the sentence, and the file as it was.
    write(state_file("acme"), "{broken");
    try {
        sync::save_links(edited);
        FAIL() << "saved over an unreadable file";
    } catch (const foundation::files::FileError& error) {
        EXPECT_STREQ(error.what(),
                     "Quillbrook couldn't read this connection's saved links just now. Try again.");
    }
    EXPECT_EQ(read(state_file("acme")), "{broken");
}

TEST_F(SyncAccess, SavePass) {
    ConnectionState first{.kind = "acme"};
    first.projects["P1"] = Json{{"project_id", "R1"}};
    sync::save_links(first);

    // No edit meanwhile: the pass's own links and snapshot are saved with its ledger.
    ConnectionState pass = sync::state_for("acme", "workspace_id:1");
    pass.projects["P2"] = Json{{"project_id", "R2"}};  // linked by the pass itself
    pass.ledger["e1"] = Json{{"remote_id", "r1"}};
    pass.last_summary = "Sent 1 entry";
    sync::_save_pass(pass);
    ConnectionState stored = store::load_state("acme");
    EXPECT_EQ(stored.projects.size(), 2U);
    EXPECT_EQ(stored.account, "workspace_id:1");
    EXPECT_EQ(stored.ledger.size(), 1U);

    // Links edited during the pass win for the link fields at every later save of the pass.
    ConnectionState screen = store::load_state("acme");
    screen.projects = Json{{"P3", Json{{"project_id", "R3"}}}};
    screen.overhead["Admin"] = Json{{"project_id", "R5"}, {"task_id", "T5"}};
    sync::save_links(screen);
    pass.ledger["e2"] = Json{{"remote_id", "r2"}};
    pass.projects["P4"] = Json{{"project_id", "R4"}};
    sync::_save_pass(pass);
    stored = store::load_state("acme");
    EXPECT_EQ(stored.projects, screen.projects);
    EXPECT_EQ(stored.overhead, screen.overhead);
    EXPECT_EQ(stored.links_rev, 2);
    EXPECT_EQ(pass.links_rev, 2);
    EXPECT_EQ(stored.ledger.size(), 2U);
    EXPECT_EQ(stored.last_summary, "Sent 1 entry");
    pass.ledger["e3"] = Json{{"remote_id", "r3"}};
    sync::_save_pass(pass);
    EXPECT_EQ(store::load_state("acme").projects, screen.projects);

    // Unreadable at the end: nothing written, and the save says it was dropped.
    write(state_file("acme"), "[1,");
    EXPECT_FALSE(sync::_save_pass(pass));
    EXPECT_EQ(read(state_file("acme")), "[1,");

    // Forgotten (disconnected) while the pass ran: the disconnect stands.
    store::save_state(ConnectionState{.kind = "beta"});
    ConnectionState beta = sync::state_for("beta", "workspace_id:1");
    ASSERT_TRUE(store::forget_state("beta"));
    beta.ledger["e1"] = Json{{"remote_id", "r1"}};
    sync::_save_pass(beta);
    EXPECT_FALSE(fs::exists(state_file("beta")));
}

// A connection gets its identity with its first state, and keeps it through edits; a pass that
// loaded it saves and appends only into it. Forgotten and set up again while the pass ran (the
// new connection's file written by this process or read from the disk), it gets nothing of the
// pass, which is marked forgotten; a named value never changes who a connection is.
TEST_F(SyncAccess, APassSavesOnlyIntoTheConnectionItLoaded) {
    const std::string first = sync::save_links(ConnectionState{.kind = "acme"}).connection_id;
    EXPECT_EQ(first.size(), 32U);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
    EXPECT_EQ(
        sync::save_links(store::load_state("acme"), {{"connection_id", "mine"}}).connection_id,
        first);
    const fs::path journal = fs::path(state_file("acme")).replace_extension(".journal");
    for (const bool read_from_disk : {false, true}) {
        SCOPED_TRACE(read_from_disk ? "the new file read from the disk" : "written here");
        ConnectionState pass = sync::state_for("acme", "workspace_id:1");
        ASSERT_FALSE(pass.connection_id.empty());
        ASSERT_TRUE(store::forget_state("acme"));
        ConnectionState setup = sync::save_links(ConnectionState{.kind = "acme"});
        EXPECT_NE(setup.connection_id, pass.connection_id);
        if (read_from_disk) {
            write(state_file("acme"), read(state_file("acme")));  // another program's write
        }
        const std::string saved = read(state_file("acme"));
        pass.ledger["e1"] = Json{{"remote_id", "r1"}};
        pass.touch("e1");
        store::journal_touched(pass);
        EXPECT_TRUE(pass.forgotten);
        EXPECT_FALSE(fs::exists(journal));
        EXPECT_TRUE(sync::_save_pass(pass));
        EXPECT_EQ(read(state_file("acme")), saved);
        EXPECT_TRUE(store::load_state("acme").ledger.empty());
    }

    // The same pass with its connection still there saves into it, the edits made meanwhile
    // included.
    ConnectionState pass = sync::state_for("acme", "workspace_id:1");
    ConnectionState edited = store::load_state("acme");
    edited.projects["P1"] = Json{{"project_id", "R1"}};
    sync::save_links(edited);
    pass.ledger["e1"] = Json{{"remote_id", "r1"}};
    pass.touch("e1");
    store::journal_touched(pass);
    EXPECT_FALSE(pass.forgotten);
    EXPECT_TRUE(sync::_save_pass(pass));
    const ConnectionState stored = store::load_state("acme");
    EXPECT_TRUE(stored.ledger.contains("e1"));
    EXPECT_TRUE(stored.projects.contains("P1"));
}

// A links editor loaded the connection's links; then the connection was removed, and set up
// again (with the same account or another) or not. The editor's save changes nothing, whatever
// it edited, and says why; an edit loaded afresh saves.
TEST_F(SyncAccess, AnEditLoadedFromAConnectionSetUpAgainSincePutsNothingIntoTheNext) {
    struct Edit {
        const char* name;
        std::function<void(ConnectionState&)> change;
        std::vector<sync::NamedValue> extra{};
    };
    const std::vector<Edit> edits = {
        {"a link changed", [](ConnectionState& s) { s.projects["P1"]["project_id"] = "A-77"; }},
        {"a link removed", [](ConnectionState& s) { s.projects.erase("P1"); }},
        {"a link added",
         [](ConnectionState& s) {
             s.projects["P2"] = {{"project_id", "A-12"}};
         }},
        {"the project list fetched",
         [](ConnectionState& s) { s.remote_projects = {remote("A-77", "Smith House")}; }},
        {"a named value alone", [](ConnectionState&) {}, {{"signed_out", true}}},
    };
    for (const bool again : {true, false}) {
        for (const Edit& edit : edits) {
            SCOPED_TRACE(std::string(edit.name) + (again ? ", set up again" : ", removed"));
            store::forget_state("acme");
            ConnectionState first{.kind = "acme"};
            first.projects["P1"] = {{"project_id", "A-11"}};
            first.remote_projects = {remote("A-11", "Smith House")};
            sync::save_links(first);
            ConnectionState editor = store::load_state("acme");

            ASSERT_TRUE(store::forget_state("acme"));
            if (again) {
                ConnectionState next{.kind = "acme"};
                next.projects["P1"] = {{"project_id", "B-11"}};
                next.remote_projects = {remote("B-11", "Smith House")};
                sync::save_links(next);
            }
            const bool had_file = fs::exists(state_file("acme"));
            const std::string before = had_file ? read(state_file("acme")) : "";
            edit.change(editor);
            try {
                sync::save_links(editor, edit.extra);
                ADD_FAILURE() << "saved into another connection";
            } catch (const sync::LinksOfAnotherConnection& error) {
                EXPECT_STREQ(error.what(), again ? sync::LINKS_OF_ANOTHER_CONNECTION
                                                 : sync::LINKS_OF_A_REMOVED_CONNECTION);
            }
            ASSERT_EQ(fs::exists(state_file("acme")), had_file);
            if (had_file) {
                EXPECT_EQ(read(state_file("acme")), before);
            }

            // Loaded again, the same edit saves into the connection there is now.
            ConnectionState reloaded = store::load_state("acme");
            edit.change(reloaded);
            EXPECT_NO_THROW(sync::save_links(reloaded, edit.extra));
        }
    }
    EXPECT_EQ(std::string(sync::LINKS_OF_ANOTHER_CONNECTION),
              "This connection was set up again since these links were loaded; load them again.");
}

// A create about to go on an intent written ahead of it finds, with nothing new to write, a
// connection removed since, or removed and set up again; a journal a link edit folded meanwhile,
// or folded away, leaves the connection as it was.
TEST_F(SyncAccess, ACreateWrittenAheadFindsItsConnectionGone) {
    sync::save_links(ConnectionState{.kind = "acme"});
    for (const bool again : {false, true}) {
        SCOPED_TRACE(again ? "set up again" : "removed");
        ConnectionState pass = sync::state_for("acme", "workspace_id:1");
        pass.intents["e1"] = Json{{"marker", Json::object()}};
        pass.touch("e1");
        store::journal_touched(pass, "", true);
        ASSERT_FALSE(pass.forgotten);
        ASSERT_TRUE(store::forget_state("acme"));
        if (again) {
            sync::save_links(ConnectionState{.kind = "acme"});
        }
        store::journal_touched(pass, "", true);
        EXPECT_TRUE(pass.forgotten);
        sync::save_links(ConnectionState{.kind = "acme"});
    }

    ConnectionState pass = sync::state_for("acme", "workspace_id:1");
    pass.intents["e1"] = Json{{"marker", Json::object()}};
    pass.touch("e1");
    store::journal_touched(pass, "", true);
    sync::save_links(store::load_state("acme"));  // folds the journal, keeping the intent
    store::journal_touched(pass, "", true);
    EXPECT_FALSE(pass.forgotten);
    fs::remove(fs::path(state_file("acme")).replace_extension(".journal"));  // folded whole
    store::journal_touched(pass, "", true);
    EXPECT_FALSE(pass.forgotten);
}

// One process saves a pass after each entry it sends while another saves link edits: every
// link and every ledger record is in the file at the end.
TEST_F(SyncAccess, TwoProcesses) {
    store::save_state(ConnectionState{.kind = "acme"});
    constexpr int ROUNDS = 15;
    const std::vector<int> codes = qb_test::run_in_children(2, [](int index) {
        foundation::clock::set_source(nullptr);  // real waits between real processes
        if (index == 0) {
            for (int i = 0; i < ROUNDS; ++i) {
                ConnectionState edited = store::load_state("acme");
                edited.projects["L" + std::to_string(i)] = Json{{"project_id", "R"}};
                sync::save_links(edited);
            }
        } else {
            ConnectionState pass = sync::state_for("acme", "workspace_id:1");
            for (int i = 0; i < ROUNDS; ++i) {
                pass.ledger["E" + std::to_string(i)] = Json{{"remote_id", std::to_string(i)}};
                sync::_save_pass(pass);
            }
        }
        return 0;
    });
    EXPECT_EQ(codes, (std::vector<int>{0, 0}));
    const ConnectionState stored = store::load_state("acme");
    for (int i = 0; i < ROUNDS; ++i) {
        EXPECT_TRUE(stored.projects.contains("L" + std::to_string(i))) << i;
        EXPECT_TRUE(stored.ledger.contains("E" + std::to_string(i))) << i;
    }
    EXPECT_EQ(stored.links_rev, ROUNDS);
}

// An edit saves what it changed since it loaded the links, one project or category at a
// time: what another editor or a pass changed meanwhile stays.
TEST_F(SyncAccess, EditsKeepWhatOthersChangedMeanwhile) {
    ConnectionState first{.kind = "acme"};
    first.projects["P1"] = Json{{"project_id", "R1"}};
    first.projects["P2"] = Json{{"project_id", "R2"}};
    first.overhead["Admin"] = Json{{"project_id", "R5"}, {"task_id", "T5"}};
    sync::save_links(first);

    ConnectionState one = store::load_state("acme");
    ConnectionState two = store::load_state("acme");
    ConnectionState pass = sync::state_for("acme", "workspace_id:1");
    pass.projects["P4"] = Json{{"project_id", "R4"}};  // linked by a pass meanwhile
    sync::_save_pass(pass);
    one.projects.erase("P1");
    one.overhead["Admin"]["task_id"] = "T6";
    sync::save_links(one);
    two.projects["P2"] = Json{{"project_id", "R9"}};
    two.projects["P3"] = Json{{"project_id", "R3"}};
    two.internal_project_id = "R7";
    const ConnectionState out = sync::save_links(two);

    const ConnectionState stored = store::load_state("acme");
    EXPECT_EQ(stored.projects, Json::parse(R"({"P2": {"project_id": "R9"},
                                               "P4": {"project_id": "R4"},
                                               "P3": {"project_id": "R3"}})"));
    EXPECT_EQ(stored.overhead["Admin"]["task_id"], "T6");
    EXPECT_EQ(stored.internal_project_id, "R7");
    EXPECT_EQ(stored.account, "workspace_id:1");
    EXPECT_EQ(stored.links_rev, 3);
    EXPECT_EQ(out, stored);

    // Saving the returned state again after another change measures it from what it saved.
    ConnectionState again = out;
    again.projects.erase("P3");
    sync::save_links(again);
    EXPECT_FALSE(store::load_state("acme").projects.contains("P3"));
    EXPECT_TRUE(store::load_state("acme").projects.contains("P4"));
}

// Three connections screens edit links at once, a hundred edits each: none is lost.
TEST_F(SyncAccess, ThreeEditorsLoseNoEdit) {
    store::save_state(ConnectionState{.kind = "acme"});
    constexpr int EDITS = 100;
    const std::vector<int> codes = qb_test::run_in_children(3, [](int index) {
        foundation::clock::set_source(nullptr);  // real waits between real processes
        for (int i = 0; i < EDITS; ++i) {
            ConnectionState edited = store::load_state("acme");
            const std::string key = std::to_string(index) + "-" + std::to_string(i);
            if (index == 2) {
                edited.overhead["C" + key] = Json{{"project_id", "R"}, {"task_id", "T"}};
            } else {
                edited.projects["P" + key] = Json{{"project_id", "R"}};
            }
            sync::save_links(edited);
        }
        return 0;
    });
    EXPECT_EQ(codes, (std::vector<int>{0, 0, 0}));
    const ConnectionState stored = store::load_state("acme");
    EXPECT_EQ(stored.projects.size(), 2U * EDITS);
    EXPECT_EQ(stored.overhead.size(), std::size_t{EDITS});
    EXPECT_EQ(stored.links_rev, 3 * EDITS);
}

// A pass appends to its journal without the state lock while link editors of other programs
// save: none of its lines is lost, whether an editor's save comes between two appends or
// between an append and the pass's own save, and no edit is lost either.
TEST_F(SyncAccess, ALinkEditorsSavesLoseNoneOfAPasssAppends) {
    store::save_state(ConnectionState{.kind = "acme"});
    constexpr int APPENDS = 400;
    constexpr int EDITS = 100;
    const std::vector<int> codes = qb_test::run_in_children(3, [](int index) {
        foundation::clock::set_source(nullptr);  // real waits between real processes
        if (index == 0) {
            store::PassLock pass("acme");
            if (!pass.acquire()) {
                return 3;
            }
            ConnectionState state = sync::state_for("acme", "workspace_id:1");
            // A create still unanswered keeps the journal through the pass's saves.
            state.intents["open"] = Json{{"record", Json::object()}, {"marker", Json::object()}};
            state.touch("open");
            for (int i = 0; i < APPENDS; ++i) {
                const std::string id = "E" + std::to_string(i);
                state.ledger[id] = Json{{"remote_id", std::to_string(i)}};
                state.touch(id);
                store::journal_touched(state, "", i % 10 == 0);
                if (i % 100 == 49) {
                    sync::_save_pass(state);
                }
            }
            // No save after the last appends, as when a pass is killed: the journal keeps them.
            return 0;
        }
        for (int i = 0; i < EDITS; ++i) {
            ConnectionState edited = store::load_state("acme");
            edited.projects["L" + std::to_string(index) + "-" + std::to_string(i)] =
                Json{{"project_id", "R"}};
            sync::save_links(edited);
        }
        return 0;
    });
    EXPECT_EQ(codes, (std::vector<int>{0, 0, 0}));
    const ConnectionState stored = store::load_state("acme");
    EXPECT_FALSE(stored.torn);
    for (int i = 0; i < APPENDS; ++i) {
        EXPECT_TRUE(stored.ledger.contains("E" + std::to_string(i))) << i;
    }
    EXPECT_TRUE(stored.intents.contains("open"));
    EXPECT_EQ(stored.projects.size(), 2U * EDITS);
    EXPECT_EQ(stored.links_rev, 2 * EDITS);
}

// A create still unanswered stays through a link edit: the edit never drops what the journal
// keeps.
TEST_F(SyncAccess, AnEditKeepsTheUnansweredCreates) {
    ConnectionState pass{.kind = "acme"};
    pass.intents["e1"] = Json{{"record", {{"hash", "h"}}}, {"marker", Json::object()}};
    pass.touch("e1");
    store::journal_touched(pass);
    ConnectionState edited = store::load_state("acme");
    edited.projects["P1"] = Json{{"project_id", "R1"}};
    sync::save_links(edited, {{"signed_out", true}});
    EXPECT_EQ(store::load_state("acme").intents, pass.intents);
}

}  // namespace
}  // namespace connectors_test
