// One connection's whole pass end to end: a connector of a made-up service written on the
// framework's base class speaks to FakeService over real TLS through the HTTPS client, and the
// pass refreshes, links, plans, sends, reads back, applies the office's changes, puts back
// locked entries and saves; faults mid-pass (one by one and in groups) and passes killed at a
// random point leave a state from which the next pass completes without sending anything twice.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "connectors/http.hpp"
#include "connectors/secrets.hpp"
#include "connectors/sync/access.hpp"
#include "connectors/sync/pass.hpp"
#include "file_credentials.hpp"
#include "foundation/files.hpp"
#include "ledger_service.hpp"
#include "platform/http.hpp"
#include "qb_test/fake_service.hpp"
#include "qb_test/support.hpp"
#include "quillbrook_core/notices.hpp"
#include "secrets/internal.hpp"
#include "sync/internal.hpp"
#include "sync_fixture.hpp"

namespace connectors_test {
namespace {

namespace sync = connectors::sync;
namespace tb = quillbrook_core::time_blocks;
namespace http = connectors::http;

using ledger_service::LedgerConnector;
using ledger_service::LedgerService;
using qb_test::FakeService;
using qb_test::Received;
using qb_test::Reply;

class SyncPass : public StateTest {
  protected:
    void SetUp() override {
        StateTest::SetUp();
        memory_ = std::make_shared<connectors::secrets::MemoryBackend>();
        previous_ = connectors::secrets::_set_backend(memory_);
        scope_ = std::make_unique<platform::http::ScopedTransport>(fake.transport());
        client = std::make_shared<http::JsonHttp>(
            http::Transport(), [this](double seconds) { sleeps.push_back(seconds); });
        connector = std::make_unique<LedgerConnector>(client);
        store::save_connection_settings("acme", Json{{"since", "2025-03-03"}, {"auto_add", false}});
        projects = {pd::Project{.number = "P1", .name = "Smith"}};
    }
    void TearDown() override {
        scope_.reset();
        connectors::secrets::_set_backend(previous_);
        StateTest::TearDown();
    }
    sync::SyncResult pass(const std::string& now = "2025-03-05T18:00:00") {
        return pass_of(*connector, now);
    }
    sync::SyncResult pass_of(LedgerConnector& c, const std::string& now = "2025-03-05T18:00:00") {
        return sync::sync_connection("acme", projects,
                                     {.connector = &c, .now = LocalDateTime::fromisoformat(now)});
    }
    // The local id of every entry the service took, sorted.
    std::vector<std::string> taken() {
        std::scoped_lock lock(service.mutex);
        std::vector<std::string> ids = service.created;
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    void save_day(const Date& day, const std::vector<TimeEntry>& entries) {
        std::set<std::string> ids;
        for (const TimeEntry& e : tb::load_entries_for_date(day, projects)) {
            ids.insert(e.entry_id);
        }
        tb::save_entries_for_date(day, entries, ids);
    }
    TimeEntry work(const std::string& id, const Date& day, const std::string& note = "drawings") {
        const std::string d = day.isoformat();
        return entry(
            {id, d + "T09:00:00", d + "T10:30:00", "P1", std::nullopt, std::nullopt, note});
    }

    FakeService fake;
    LedgerService service{fake};
    std::shared_ptr<http::JsonHttp> client;
    std::unique_ptr<LedgerConnector> connector;
    std::vector<double> sleeps;
    std::vector<pd::Project> projects;

  private:
    std::shared_ptr<connectors::secrets::MemoryBackend> memory_;
    std::shared_ptr<connectors::secrets::CredentialBackend> previous_;
    std::unique_ptr<platform::http::ScopedTransport> scope_;
};

const Date MON(2025, 3, 3), TUE(2025, 3, 4), WED(2025, 3, 5);

TEST_F(SyncPass, WholePassesEndToEnd) {
    save_day(MON, {work("e1", MON)});
    save_day(TUE, {work("e2", TUE)});
    save_day(WED, {work("e3", WED)});

    // First pass: the list is fetched, P1 linked to R1 by its code, all three created.
    sync::SyncResult res = pass();
    EXPECT_EQ(res.summary("Acme"), "Acme: 3 sent") << res.error;
    {
        std::scoped_lock lock(service.mutex);
        EXPECT_EQ(service.created, (std::vector<std::string>{"e1", "e2", "e3"}));
        EXPECT_EQ(service.held["h1"]["minutes"], 90);
    }
    ConnectionState state = store::load_state("acme");
    EXPECT_EQ(state.account, "account_id:77");
    EXPECT_EQ(state.projects["P1"]["project_id"], "R1");
    EXPECT_EQ(state.last_summary, "Acme: 3 sent");

    // Nothing changed: nothing sent.
    fake.clear();
    res = pass();
    EXPECT_EQ(res.summary("Acme"), "Acme: up to date");
    EXPECT_EQ(fake.count("POST", "/v2/time_entries"), 0U);
    EXPECT_EQ(fake.count("PATCH", "/v2/time_entries/{id}"), 0U);
    EXPECT_EQ(fake.count("GET", "/v2/projects"), 0U);  // fetched this very hour

    // An edit updates; a deletion deletes.
    save_day(TUE, {work("e2", TUE, "drawings and details")});
    save_day(WED, {});
    res = pass();
    EXPECT_EQ(res.updated, 1);
    EXPECT_EQ(res.deleted, 1);
    {
        std::scoped_lock lock(service.mutex);
        EXPECT_EQ(service.held["h2"]["notes"], "drawings and details");
        EXPECT_FALSE(service.held.contains("h3"));
        // The office removes e1 and edits and bills e2 at the service.
        service.held.erase("h1");
        service.held["h2"]["notes"] = "office words";
        service.held["h2"]["minutes"] = 60;
        service.held["h2"]["is_billed"] = true;
    }
    res = pass();
    EXPECT_EQ(res.their_changes,
              (std::vector<std::string>{"P1 Smith, Mon Mar 3: removed in Acme",
                                        "P1 Smith, Tue Mar 4: changed in Acme"}));
    EXPECT_TRUE(tb::load_entries_for_date(MON, projects).empty());
    EXPECT_EQ(tb::load_removed_entries(MON, projects).size(), 1U);
    const TimeEntry e2 = tb::load_entries_for_date(TUE, projects).at(0);
    EXPECT_EQ(e2.note, "office words");
    EXPECT_EQ(e2.end, at("2025-03-04T10:00:00"));
    EXPECT_EQ(e2.extra["locked_why"], "invoiced");
    bool office_notice = false;
    for (const Json& n : quillbrook_core::notices::active_notices()) {
        office_notice =
            office_notice || n["key"].get<std::string>().starts_with("connector:acme:office:");
    }
    EXPECT_TRUE(office_notice);
    {
        std::scoped_lock lock(service.mutex);
        EXPECT_EQ(service.created.size(), 3U);  // e1 is not sent again
    }

    // The user edits the invoiced entry: it is put back, nothing goes to the service.
    fake.clear();
    TimeEntry mine = e2;
    mine.note = "my version";
    save_day(TUE, {mine});
    res = pass();
    EXPECT_EQ(res.put_back, (std::vector<std::string>{
                                "Put back P1 Smith on Tue Mar 4: This time is already on an Acme "
                                "invoice, so it can only be changed there."}));
    EXPECT_EQ(tb::load_entries_for_date(TUE, projects).at(0).note, "office words");
    EXPECT_EQ(fake.count("PATCH", "/v2/time_entries/{id}"), 0U);
    std::scoped_lock lock(service.mutex);
    EXPECT_EQ(service.created.size(), 3U);
}

// Faults in the middle of passes: each leaves a state from which the next pass completes, and
// no entry reaches the service twice.
TEST_F(SyncPass, FaultsMidPass) {
    save_day(MON, {work("a", MON), entry({"b", "2025-03-03T11:00:00", "2025-03-03T12:00:00", "P1"}),
                   entry({"c", "2025-03-03T13:00:00", "2025-03-03T14:00:00", "P1"})});
    // The third call (the second create) is refused as signed out.
    int posts = 0;
    fake.on("POST", "api.harvestapp.com/v2/time_entries", [&](const Received& r) -> Reply {
        std::scoped_lock lock(service.mutex);
        if (++posts == 2) {
            return qb_test::faults::status(401, "Token expired");
        }
        return service.take(r);
    });
    sync::SyncResult res = pass();
    EXPECT_TRUE(res.auth_failed);
    EXPECT_EQ(res.waiting, 2);
    EXPECT_EQ(store::load_state("acme").ledger.size(), 1U);  // the checkpoint saved the first
    bool sign_in = false;
    for (const Json& n : quillbrook_core::notices::active_notices()) {
        sign_in = sign_in || n["key"] == "connector:acme:sign-in";
    }
    EXPECT_TRUE(sign_in);

    // 429 with Retry-After, then a dropped connection, then a 500.
    int more = 0;
    fake.on("POST", "api.harvestapp.com/v2/time_entries", [&](const Received& r) -> Reply {
        std::scoped_lock lock(service.mutex);
        ++more;
        if (more == 1) {
            return qb_test::faults::rate_limited("2");
        }
        if (more == 3) {
            return qb_test::faults::dropped();
        }
        return service.take(r);
    });
    res = pass();
    EXPECT_EQ(sleeps, std::vector<double>{2.0});
    EXPECT_FALSE(res.auth_failed);
    EXPECT_EQ(res.sent, 1);
    EXPECT_EQ(res.waiting, 1);
    EXPECT_FALSE(res.error.empty());

    res = pass();
    EXPECT_EQ(res.sent, 1) << res.error;
    EXPECT_EQ(res.waiting, 0);
    EXPECT_FALSE(res.auth_failed);
    std::vector<std::string> created;
    {
        std::scoped_lock lock(service.mutex);
        created = service.created;
    }
    std::sort(created.begin(), created.end());
    EXPECT_EQ(created, (std::vector<std::string>{"a", "b", "c"}));
    res = pass();
    EXPECT_EQ(res.summary("Acme"), "Acme: up to date");
}

// A grouped create whose answer is short, or fails for one entry: the entries answered for
// are recorded, the one that is not keeps its intent (and a problem where the connector
// answered for it), and the next pass looks for it at the service before it sends it again,
// so that each entry is made there once.
struct GroupedFault {
    const char* name;
    int short_by = 0;
    bool names_entries = false;
    bool failing_b = false;
    bool failing_takes = false;
    int problems = 0;  // after the first pass

    friend void PrintTo(const GroupedFault& fault, std::ostream* out) { *out << fault.name; }
};

class SyncPassGrouped : public SyncPass, public testing::WithParamInterface<GroupedFault> {};

TEST_P(SyncPassGrouped, TheNextPassMakesEachEntryOnce) {
    const GroupedFault& fault = GetParam();
    LedgerConnector grouped(client, Json{{"account_id", "77"}}, true);
    save_day(MON, {work("a", MON), entry({"b", "2025-03-03T11:00:00", "2025-03-03T12:00:00", "P1"}),
                   entry({"c", "2025-03-03T13:00:00", "2025-03-03T14:00:00", "P1"})});
    {
        std::scoped_lock lock(service.mutex);
        service.short_by = fault.short_by;
        service.names_entries = fault.names_entries;
        service.failing_takes = fault.failing_takes;
        if (fault.failing_b) {
            service.failing = {"b"};
        }
    }
    sync::SyncResult res = pass_of(grouped);
    EXPECT_EQ(res.sent, 2) << res.error;
    EXPECT_EQ(res.problems, fault.problems);
    ConnectionState state = store::load_state("acme");
    EXPECT_EQ(state.ledger.size(), 2U);
    const std::string missing = fault.failing_b ? "b" : "c";
    EXPECT_FALSE(state.ledger.contains(missing));
    EXPECT_TRUE(state.intents.contains(missing));
    for (const auto& item : state.ledger.items()) {
        // Matched to the right entries: each ledger record names the service's entry of its id.
        std::scoped_lock lock(service.mutex);
        EXPECT_EQ(service.held.at(item.value()["remote_id"].get<std::string>())["local_id"],
                  item.key());
    }

    {
        std::scoped_lock lock(service.mutex);
        service.short_by = 0;
        service.failing.clear();
    }
    res = pass_of(grouped);
    EXPECT_EQ(res.sent, 1) << res.error;
    EXPECT_EQ(res.problems, 0);
    EXPECT_TRUE(res.error.empty()) << res.error;
    EXPECT_EQ(taken(), (std::vector<std::string>{"a", "b", "c"}));
    state = store::load_state("acme");
    EXPECT_FALSE(state.intents.contains(missing));
    ASSERT_TRUE(state.ledger.contains(missing));
    {
        std::scoped_lock lock(service.mutex);
        EXPECT_EQ(
            service.held.at(state.ledger[missing]["remote_id"].get<std::string>())["local_id"],
            missing);
    }
    EXPECT_EQ(pass_of(grouped).summary("Acme"), "Acme: up to date");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SyncPassGrouped,
    testing::Values(GroupedFault{.name = "ShortByOne", .short_by = 1},
                    GroupedFault{.name = "ShortByOneNamed",
                                 .short_by = 1,
                                 .names_entries = true,
                                 .problems = 1},
                    GroupedFault{.name = "A500NotTaken", .failing_b = true, .problems = 1},
                    GroupedFault{.name = "A500TakenAllTheSame",
                                 .failing_b = true,
                                 .failing_takes = true,
                                 .problems = 1}),
    [](const testing::TestParamInfo<GroupedFault>& info) { return info.param.name; });

// Passes killed with SIGKILL at a random request (before the service takes it, or after it
// took an entry and before its answer is read), ten in a row, then a clean pass: no entry made
// twice at the service, every entry made, and no local entry lost or changed.
TEST_F(SyncPass, KilledPassesThenACleanOne) {
    const auto backend = std::make_shared<FileBackend>(qb_test::make_temp_dir("credentials"));
    const auto before = connectors::secrets::_set_backend(backend);
    connectors::secrets::save_credentials("acme", Json{{"account_id", "77"}});
    std::vector<TimeEntry> mon, tue;
    for (int i = 0; i < 6; ++i) {
        const std::string from = "T" + std::to_string(10 + i) + ":00:00";
        const std::string to = "T" + std::to_string(10 + i) + ":45:00";
        mon.push_back(
            entry({"m" + std::to_string(i), "2025-03-03" + from, "2025-03-03" + to, "P1"}));
        tue.push_back(
            entry({"t" + std::to_string(i), "2025-03-04" + from, "2025-03-04" + to, "P1"}));
    }
    save_day(MON, mon);
    save_day(TUE, tue);
    auto rows = [this] {
        std::vector<Json> out;
        for (const Date& day : {MON, TUE}) {
            for (const TimeEntry& e : tb::load_entries_for_date(day, projects)) {
                out.push_back(e.to_dict());
            }
        }
        return out;
    };
    const std::vector<Json> local = rows();
    ASSERT_EQ(local.size(), 12U);

    const unsigned seed = std::random_device{}();
    std::printf("KilledPassesThenACleanOne seed %u\n", seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    int killed = 0;
    for (int round = 0; round < 10; ++round) {
        // Early in a pass: its first requests are the project list or the read-back, then the
        // creates (and the finds of those an earlier pass may have made), a few at a time.
        const int at = std::uniform_int_distribution<int>(1, 4)(random);
        const bool after_taking = std::uniform_int_distribution<int>(0, 1)(random) == 1;
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(go[1]);
            char byte = 0;
            if (::read(go[0], &byte, 1) != 1) {
                ::_exit(3);
            }
            auto http = std::make_shared<http::JsonHttp>(http::Transport(), [](double) {});
            LedgerConnector own(http, connectors::secrets::load_credentials("acme"));
            const sync::SyncResult got = sync::sync_connection(
                "acme", projects,
                {.connector = &own, .now = LocalDateTime::fromisoformat("2025-03-05T18:00:00")});
            ::_exit(got.error.empty() ? 0 : 4);
        }
        ::close(go[0]);
        {
            std::scoped_lock lock(service.mutex);
            service.watch = [&, count = 0](const std::string& stage) mutable {
                count += stage == "asked" ? 1 : 0;
                // Killed at that request, or at the first create taken from it on.
                if ((stage == "taken") != after_taking ||
                    (after_taking ? count < at : count != at)) {
                    return false;
                }
                ::kill(child, SIGKILL);
                return true;
            };
        }
        ASSERT_EQ(::write(go[1], "g", 1), 1);
        ::close(go[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        {
            std::scoped_lock lock(service.mutex);
            service.watch = nullptr;
        }
        // The server's threads are done with the killed pass's connections before the next
        // fork, so that no lock one of them holds is copied into the child held.
        ASSERT_TRUE(qb_test::eventually([&] { return fake.idle(); }));
        if (WIFSIGNALED(status)) {
            ASSERT_EQ(WTERMSIG(status), SIGKILL);
            ++killed;
        } else {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
    }
    EXPECT_GT(killed, 0);
    std::printf("KilledPassesThenACleanOne: %d of 10 passes killed\n", killed);

    LedgerConnector clean(client, connectors::secrets::load_credentials("acme"));
    const sync::SyncResult res = pass_of(clean);
    EXPECT_TRUE(res.error.empty()) << res.error;
    EXPECT_EQ(res.waiting, 0);
    EXPECT_EQ(res.problems, 0);
    EXPECT_EQ(taken(), (std::vector<std::string>{"m0", "m1", "m2", "m3", "m4", "m5", "t0", "t1",
                                                 "t2", "t3", "t4", "t5"}));
    EXPECT_EQ(store::load_state("acme").ledger.size(), 12U);
    EXPECT_EQ(rows(), local);
    EXPECT_EQ(pass_of(clean).summary("Acme"), "Acme: up to date");
    connectors::secrets::_set_backend(before);
}

// A pass whose create went out but whose answer was lost keeps its intent; a later pass was
// killed half-way through a journal line. The pass after it sends each entry once, reads all
// its record back, and says which file did not read and what it did.
TEST_F(SyncPass, ACutJournalLineThenAPass) {
    save_day(MON,
             {work("e1", MON), entry({"e2", "2025-03-03T11:00:00", "2025-03-03T12:00:00", "P1"})});
    ASSERT_EQ(pass().sent, 2);
    save_day(TUE, {entry({"e3", "2025-03-04T09:00:00", "2025-03-04T10:00:00", "P1"}),
                   entry({"e4", "2025-03-04T11:00:00", "2025-03-04T12:00:00", "P1"})});
    {
        std::scoped_lock lock(service.mutex);
        service.watch = [](const std::string& stage) { return stage == "taken"; };
    }
    sync::SyncResult res = pass();  // e3 taken, its answer lost: the pass stops
    {
        std::scoped_lock lock(service.mutex);
        service.watch = nullptr;
    }
    ASSERT_EQ(res.sent, 0);
    ASSERT_TRUE(store::load_state("acme").intents.contains("e3"));
    const fs::path journal = fs::path(state_file("acme")).replace_extension(".journal");
    const std::string cut = "{\"entry\":\"e4\",\"intent\":{\"record\":{\"ha";
    write(journal, read(journal) + cut);  // as a pass killed in the middle of a line left it

    res = pass();
    EXPECT_TRUE(res.error.empty()) << res.error;
    EXPECT_EQ(res.sent, 2);  // e3 found at the service, e4 looked for and sent
    EXPECT_EQ(taken(), (std::vector<std::string>{"e1", "e2", "e3", "e4"}));
    ASSERT_EQ(res.notes.size(), 1U);
    EXPECT_NE(res.notes[0].find("(acme.journal) couldn't be read"), std::string::npos)
        << res.notes[0];
    std::string copy;
    for (const std::string& name : folder_names()) {
        copy = name.starts_with("unreadable-acme-") ? name : copy;
    }
    ASSERT_FALSE(copy.empty());
    EXPECT_NE(res.notes[0].find(copy), std::string::npos);
    EXPECT_TRUE(read(sm::STATE_ROOT / "connections" / copy).ends_with(cut));
    EXPECT_NE(read(state_log()).find("acme.journal: 1 line cannot be read"), std::string::npos);

    const ConnectionState state = store::load_state("acme");
    EXPECT_FALSE(state.torn);
    EXPECT_EQ(state.ledger.size(), 4U);
    EXPECT_TRUE(state.intents.empty());
    res = pass();
    EXPECT_EQ(res.summary("Acme"), "Acme: up to date") << res.error;
    EXPECT_EQ(taken().size(), 4U);
}

// An entry held back because the service holds its lost create's record twice, then deleted
// here: the pass deletes nothing at the service for it, drops its intent and says so, and
// looks it up no more. A day whose file does not read hides no deletion: its held entry stays.
TEST_F(SyncPass, AHeldEntryDeletedHereDeletesNothingThere) {
    save_day(MON, {work("e1", MON)});
    {
        std::scoped_lock lock(service.mutex);
        service.watch = [](const std::string& stage) { return stage == "taken"; };
    }
    pass();  // e1 taken, its answer lost
    {
        std::scoped_lock lock(service.mutex);
        service.watch = nullptr;
        ASSERT_EQ(service.held.size(), 1U);
        Json copy = service.held.begin()->second;
        copy["id"] = "h9";
        service.held["h9"] = copy;  // another program's copy
    }
    sync::SyncResult res = pass();
    EXPECT_EQ(res.problems, 1) << res.error;
    EXPECT_EQ(store::load_state("acme").problems["e1"].value("reason", ""),
              sync::_unsure_reason("Acme", 2));

    const fs::path day_file = tb::LOG_DIR / "entries_2025-03-03.json";
    const std::string whole = read(day_file);
    write(day_file, "[{\"entry_id\": ");  // cut short by another program
    res = pass();
    EXPECT_TRUE(store::load_state("acme").intents.contains("e1")) << "not gone: unread";
    write(day_file, whole);

    save_day(MON, {});
    res = pass();
    EXPECT_TRUE(res.error.empty()) << res.error;
    EXPECT_EQ(res.sent + res.deleted, 0);
    EXPECT_TRUE(store::load_state("acme").intents.empty());
    ASSERT_EQ(res.notes.size(), 1U) << ::testing::PrintToString(res.notes);
    EXPECT_EQ(res.notes[0],
              "An entry for Mon Mar 3 that Quillbrook was holding back, since Acme may already "
              "hold it, was deleted in Quillbrook. Quillbrook deleted nothing at Acme for it: it "
              "couldn't prove which record there, if any, is the entry's. If its time is there "
              "and shouldn't be, remove it at Acme too.");
    {
        std::scoped_lock lock(service.mutex);
        EXPECT_EQ(service.held.size(), 2U);
    }
    fake.clear();
    res = pass();
    EXPECT_EQ(res.summary("Acme"), "Acme: up to date") << res.error;
    for (const Received& r : fake.requests("GET", "/v2/time_entries")) {
        EXPECT_FALSE(r.query_value("local_id")) << "looked up again";
    }
}

// Entries of the day, one a few minutes after the other from 07:00, each two minutes long.
std::vector<TimeEntry> many_entries(const Date& day, int count) {
    std::vector<TimeEntry> entries;
    for (int i = 0; i < count; ++i) {
        char from[16], to[16];
        std::snprintf(from, sizeof from, "T%02d:%02d:00", 7 + i * 3 / 60, i * 3 % 60);
        std::snprintf(to, sizeof to, "T%02d:%02d:00", 7 + i * 3 / 60, i * 3 % 60 + 2);
        entries.push_back(
            entry({"m" + std::to_string(i), day.isoformat() + from, day.isoformat() + to, "P1",
                   std::nullopt, std::nullopt, "sheet " + std::to_string(i)}));
    }
    return entries;
}

// A pass of 200 creates of a kind that can look a lost create up puts the intents of each 25 on
// the disk together: a flush per batch and the save's own, not one per create.
TEST_F(SyncPass, APassOf200CreatesFlushesItsIntentsOncePerBatch) {
    save_day(MON, many_entries(MON, 200));
    const std::uint64_t before = foundation::files::disk_syncs();
    const sync::SyncResult res = pass();
    const std::uint64_t flushes = foundation::files::disk_syncs() - before;
    ASSERT_EQ(res.sent, 200) << res.error;
    EXPECT_GE(flushes, 200U / 25U);
    EXPECT_LE(flushes, 200U / 25U + 4U);
    EXPECT_EQ(taken().size(), 200U);
}

// A pass killed after a batch's intents reached the disk and before all of its creates went out
// leaves those intents to the next pass, which looks each up and sends what was never made, once.
// The kill is played by what no step of a pass catches, thrown as the third create is about to
// go out: the pass ends there without another write, as a killed one does.
TEST_F(SyncPass, AKillBetweenABatchsFlushAndItsCreatesSendsEachEntryOnce) {
    save_day(MON, many_entries(MON, 6));
    struct Killed {};
    class Dying : public LedgerConnector {
      public:
        using LedgerConnector::LedgerConnector;

      protected:
        std::string make_entry(const connectors::base::PushEntry& e) override {
            if (++creates_ == 3) {
                throw Killed{};
            }
            return LedgerConnector::make_entry(e);
        }

      private:
        int creates_ = 0;
    };
    Dying dying(client);
    EXPECT_THROW(pass_of(dying), Killed);
    const ConnectionState killed = store::load_state("acme");
    EXPECT_EQ(killed.ledger.size(), 2U);
    EXPECT_EQ(killed.intents.size(), 4U);  // the third's and those never sent, all on the disk

    fake.clear();
    const sync::SyncResult res = pass();
    EXPECT_TRUE(res.error.empty()) << res.error;
    EXPECT_EQ(res.sent, 4);
    EXPECT_EQ(taken(), (std::vector<std::string>{"m0", "m1", "m2", "m3", "m4", "m5"}));
    std::size_t lookups = 0;
    for (const Received& r : fake.requests()) {
        lookups += r.method == "GET" && r.query_value("local_id") ? 1 : 0;
    }
    EXPECT_EQ(lookups, 4U);  // each intent looked up once
    const ConnectionState after = store::load_state("acme");
    EXPECT_EQ(after.ledger.size(), 6U);
    EXPECT_TRUE(after.intents.empty());
}

// The disk fills up in the middle of passes (the test's child may write files of a few hundred
// bytes to a few kilobytes): appends are cut short, the intent that did not reach the disk
// stops the sending, the save fails. Each pass after it, with room again, sends every entry
// once and reads every record.
TEST_F(SyncPass, AFullDiskThenAPassSendsEachEntryOnce) {
    std::vector<std::string> made;
    for (int round = 0; round < 8; ++round) {
        std::vector<TimeEntry> day = tb::load_entries_for_date(TUE, projects);
        for (int i = 0; i < 3; ++i) {
            const std::string at = std::to_string(10 + round) + ":" + std::to_string(10 * i + 10);
            made.push_back("f" + std::to_string(round) + "-" + std::to_string(i));
            day.push_back(
                entry({made.back(), "2025-03-04T" + at + ":00", "2025-03-04T" + at + ":05", "P1",
                       std::nullopt, std::nullopt, "round " + std::to_string(round)}));
        }
        save_day(TUE, day);
        const rlim_t room = 120 + 310 * static_cast<rlim_t>(round);
        ASSERT_TRUE(qb_test::eventually([&] { return fake.idle(); }));
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);  // a write past the room fails as on a full disk
            const rlimit limit{room, room};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            try {
                auto http = std::make_shared<http::JsonHttp>(http::Transport(), [](double) {});
                LedgerConnector own(http);
                pass_of(own);
                ::_exit(0);
            } catch (...) {
                ::_exit(5);  // the save failed, as it should on a full disk
            }
        }
        const int code = qb_test::wait_child(child);
        ASSERT_TRUE(code == 0 || code == 5) << "round " << round << ": " << code;

        const sync::SyncResult res = pass();
        EXPECT_TRUE(res.error.empty()) << "round " << round << ": " << res.error;
        std::vector<std::string> expected = made;
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(taken(), expected) << "round " << round << ", room " << room;
        const ConnectionState state = store::load_state("acme");
        EXPECT_EQ(state.ledger.size(), made.size()) << "round " << round;
        EXPECT_TRUE(state.intents.empty()) << "round " << round;
    }
}

// The state file turns unreadable while a pass sends: the pass's save is dropped, and its
// result says so. What it sent is in the journal, which a later pass reads once the file
// reads again: nothing goes twice.
TEST_F(SyncPass, APassWhoseSaveWasDroppedSaysSo) {
    save_day(MON, {work("e1", MON)});
    ASSERT_EQ(pass().sent, 1);
    const std::string file = read(state_file("acme"));
    save_day(TUE,
             {work("e2", TUE), entry({"e3", "2025-03-04T11:00:00", "2025-03-04T12:00:00", "P1"})});
    {
        std::scoped_lock lock(service.mutex);
        service.watch = [](const std::string& stage) {
            if (stage == "taken") {
                write(state_file("acme"), "{\"ledger\": [");
            }
            return false;
        };
    }
    sync::SyncResult res = pass();
    {
        std::scoped_lock lock(service.mutex);
        service.watch = nullptr;
    }
    EXPECT_EQ(res.sent, 2);
    EXPECT_EQ(res.error,
              "acme.json can't be read just now, so Quillbrook couldn't save its record of what "
              "it sent. It keeps that record beside the file and will save it once the file "
              "reads again.");
    EXPECT_EQ(read(state_file("acme")), "{\"ledger\": [");

    write(state_file("acme"), file);
    res = pass();
    EXPECT_EQ(res.summary("Acme"), "Acme: up to date") << res.error;
    EXPECT_EQ(taken(), (std::vector<std::string>{"e1", "e2", "e3"}));
}

// A pass reads its state under the state lock: a link editor's save that holds the lock (and
// may fold the journal) ends before the pass reads and begins to append, so nothing goes out
// meanwhile.
TEST_F(SyncPass, APassReadsItsStateOnceAnEditorsSaveLetsGo) {
    save_day(MON, {work("e1", MON)});
    std::promise<void> held;
    std::atomic<std::size_t> sent_while_held{1};
    std::thread editor([&] {
        store::StateLock lock("acme");
        held.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        sent_while_held = fake.requests().size();
    });
    held.get_future().wait();
    const sync::SyncResult res = pass();
    editor.join();
    EXPECT_EQ(sent_while_held.load(), 0U);
    EXPECT_EQ(res.error, "");
    EXPECT_EQ(res.sent, 1);
}

// A state the last release wrote has no identity: the first pass gives it one, on the disk
// before anything goes out, so that links saved while that pass sends are the same
// connection's: the pass's record is saved with them, and nothing goes twice.
TEST_F(SyncPass, AStateOfTheLastReleaseGetsItsIdentityFromItsFirstPass) {
    save_day(MON, {work("e1", MON)});
    ASSERT_EQ(pass().sent, 1);
    Json data = foundation::parse_json(read(state_file("acme")));
    ASSERT_TRUE(data.contains("connection_id"));
    data.erase("connection_id");
    write(state_file("acme"),
          foundation::write_json(data, foundation::WriteOptions::indented(true)));

    save_day(TUE, {work("e2", TUE)});
    std::string identity_while_sending;
    {
        std::scoped_lock lock(service.mutex);
        service.watch = [&](const std::string& stage) {
            if (stage == "taken" && identity_while_sending.empty()) {
                ConnectionState edited = store::load_state("acme");
                identity_while_sending = edited.connection_id + "-";
                edited.projects["P9"] = Json{{"project_id", "R9"}};
                sync::save_links(edited);
            }
            return false;
        };
    }
    sync::SyncResult res = pass();
    {
        std::scoped_lock lock(service.mutex);
        service.watch = nullptr;
    }
    EXPECT_EQ(res.sent, 1);
    EXPECT_TRUE(res.error.empty()) << res.error;
    const ConnectionState state = store::load_state("acme");
    EXPECT_EQ(state.connection_id.size(), 32U);
    EXPECT_EQ(identity_while_sending, state.connection_id + "-");
    EXPECT_TRUE(state.ledger.contains("e1") && state.ledger.contains("e2"));
    EXPECT_TRUE(state.projects.contains("P9"));
    EXPECT_EQ(pass().summary("Acme"), "Acme: up to date");
    EXPECT_EQ(taken(), (std::vector<std::string>{"e1", "e2"}));
}

// While a pass lists the projects (and has learned an id of the sign-in it started from), the
// user removes the connection and sets it up again with the same key; then the service refuses
// the pass's sign-in. The pass's save finds the connection set up since, and the credentials
// stay as the new one saved them.
TEST_F(SyncPass, ARefusedSignInAfterTheConnectionWasSetUpAgainLeavesItsCredentials) {
    const Json set_up_again = {{"account_id", "77"}, {"user_id", "u-new"}};
    class Learning : public LedgerConnector {
      public:
        Learning(std::shared_ptr<http::JsonHttp> client, Json credentials, Json again)
            : LedgerConnector(std::move(client), std::move(credentials)),
              again_(std::move(again)) {}
        std::vector<connectors::base::RemoteProject> list_projects() override {
            credentials["user_id"] = "u-old";
            credentials_changed = true;
            if (!store::forget_state("acme")) {
                throw std::runtime_error("the connection could not be removed");
            }
            connectors::secrets::save_credentials("acme", again_);
            sync::save_links(ConnectionState{.kind = "acme"});
            throw connectors::base::ConnectorError("auth", "Sign in to Acme again.");
        }

      private:
        Json again_;
    };
    connectors::secrets::save_credentials("acme", Json{{"account_id", "77"}});
    sync::save_links(ConnectionState{.kind = "acme"});
    Learning learning(client, connectors::secrets::load_credentials("acme"), set_up_again);
    const sync::SyncResult res = pass_of(learning);
    EXPECT_TRUE(res.auth_failed);
    EXPECT_NE(res.error.find("set up again"), std::string::npos) << res.error;
    EXPECT_EQ(connectors::secrets::load_credentials("acme"), set_up_again);
}

TEST_F(SyncPass, CannotStart) {
    store::save_connection_settings("acme", std::nullopt);
    EXPECT_EQ(pass(), sync::SyncResult{.error = "Not connected."});
    store::save_connection_settings("acme", Json::object());
    EXPECT_EQ(pass(), sync::SyncResult{.error = "Not connected."});
    store::save_connection_settings("acme", Json{{"since", "2025-03-03"}});
    write(state_file("acme"), "{\"ledger\": [");
    EXPECT_EQ(pass(), (sync::SyncResult{.error = "Quillbrook couldn't read its record of what "
                                                 "was sent. It will try again."}));
    EXPECT_EQ(read(state_file("acme")), "{\"ledger\": [");
    EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace connectors_test
