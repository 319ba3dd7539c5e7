// One connection's whole pass end to end: a connector of a made-up service written on the
// framework's base class speaks to FakeService over real TLS through the HTTPS client, and the
// pass refreshes, links, plans, sends, reads back, applies the office's changes, puts back
// locked entries and saves; faults mid-pass leave a state from which the next pass completes
// without sending anything twice.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "connectors/http.hpp"
#include "connectors/secrets.hpp"
#include "connectors/sync/pass.hpp"
#include "platform/http.hpp"
#include "qb_test/fake_service.hpp"
#include "ledger_service.hpp"
#include "quillbrook_core/notices.hpp"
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
        return sync::sync_connection(
            "acme", projects,
            {.connector = connector.get(), .now = LocalDateTime::fromisoformat(now)});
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
        return entry({id, d + "T09:00:00", d + "T10:30:00", "P1", std::nullopt, std::nullopt,
                      note});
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
        office_notice = office_notice || n["key"].get<std::string>().starts_with("connector:acme:office:");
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
                                "Put back P1 Smith on Tue Mar 4: This time is already on a Acme "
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
    fake.on("POST", "api.harvestapp.com/v2/time_entries",
            [&](const Received& r) -> Reply {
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
