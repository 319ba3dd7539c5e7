// Whole passes for each service kind: the first creates, the second sends nothing, an edit
// updates and a deletion deletes at the service (or asks the user to, where the kind cannot
// delete), the office's removal reaches the day file where the kind reads back, and no entry
// reaches the service twice.
#include <gtest/gtest.h>

#include <set>

#include "connectors/registry.hpp"
#include "connectors/sync/access.hpp"
#include "connectors/sync/pass.hpp"
#include "kinds_fixture.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/notices.hpp"
#include "secrets/internal.hpp"

namespace connectors_test {

namespace sync = connectors::sync;
namespace tb = quillbrook_core::time_blocks;

void KindPass::SetUp() {
    StateTest::SetUp();
    memory_ = std::make_shared<connectors::secrets::MemoryBackend>();
    previous_ = connectors::secrets::_set_backend(memory_);
    scope_ = std::make_unique<platform::http::ScopedTransport>(fake.transport());
    const KindCase& c = GetParam();
    connectors::secrets::save_credentials(c.kind, c.credentials);
    Json settings = {{"since", "2025-03-03"}, {"auto_add", false}};
    for (const auto& item : c.settings.items()) {
        settings[item.key()] = item.value();
    }
    store::save_connection_settings(c.kind, settings);
    side = c.serve(fake);
    if (c.prepare) {
        c.prepare();
    }
}

void KindPass::TearDown() {
    scope_.reset();
    connectors::secrets::_set_backend(previous_);
    StateTest::TearDown();
}

namespace {

const Date MON(2025, 3, 3), TUE(2025, 3, 4), WED(2025, 3, 5);

class Pass {
  public:
    explicit Pass(const KindCase& c) : kind_(c.kind), held_id_(c.held_id) {
        pd::Project p{.number = PROJECT_NUMBER, .name = PROJECT_NAME};
        p.client = CLIENT_NAME;
        projects_.push_back(p);
    }
    sync::SyncResult run() const {
        return sync::sync_connection(
            kind_, projects_, {.now = LocalDateTime::fromisoformat("2025-03-05T18:00:00")});
    }
    void save_day(const Date& day, const std::vector<TimeEntry>& entries) const {
        std::set<std::string> ids;
        for (const TimeEntry& e : tb::load_entries_for_date(day, projects_)) {
            ids.insert(e.entry_id);
        }
        tb::save_entries_for_date(day, entries, ids);
    }
    std::vector<TimeEntry> day(const Date& d) const { return tb::load_entries_for_date(d, projects_); }
    std::vector<TimeEntry> removed(const Date& d) const {
        return tb::load_removed_entries(d, projects_);
    }
    // The id the service holds a local entry's record under, by the remote id the ledger
    // holds for it ("" when none).
    std::string remote_of(const std::string& entry_id) const {
        const Json ledger = store::load_state(kind_).ledger;
        const Json* record = foundation::find(ledger, entry_id);
        const std::string remote = record == nullptr ? "" : store::link_value(*record, "remote_id");
        return held_id_ && !remote.empty() ? held_id_(remote) : remote;
    }

  private:
    std::string kind_;
    std::function<std::string(const std::string&)> held_id_;
    std::vector<pd::Project> projects_;
};

TimeEntry work(const std::string& id, const Date& day, const std::string& note) {
    const std::string d = day.isoformat();
    return entry({id, d + "T09:00:00", d + "T10:30:00", PROJECT_NUMBER, std::nullopt, std::nullopt,
                  note});
}

// The requests of the fake that would change what the service holds.
std::size_t writes(const FakeService& fake) {
    std::size_t n = 0;
    for (const Received& r : fake.requests()) {
        n += r.method != "GET" ? 1 : 0;
    }
    return n;
}

bool has_notice(const std::string& key) {
    for (const Json& notice : quillbrook_core::notices::active_notices()) {
        if (notice.value("key", "") == key) {
            return true;
        }
    }
    return false;
}

// Every request of the passes reached a route the row plays: a connector that shrugs off a 404
// must not hide a call the row forgot.
void expect_all_routed(const FakeService& fake) {
    for (const Received& r : fake.unmatched()) {
        ADD_FAILURE() << "no route for " << r.method << " " << r.url();
    }
}

}  // namespace

TEST_P(KindPass, WholePassesEndToEnd) {
    const KindCase& c = GetParam();
    const Pass pass(c);
    pass.save_day(MON, {work("e1", MON, "site visit")});
    pass.save_day(TUE, {work("e2", TUE, "drawings")});
    pass.save_day(WED, {work("e3", WED, "details")});

    sync::SyncResult res = pass.run();
    ASSERT_EQ(res.sent, 3) << res.error << " " << ::testing::PrintToString(res.notes);
    EXPECT_EQ(res.problems, 0);
    {
        std::scoped_lock lock(side->mutex);
        EXPECT_EQ(side->creates, 3);
        EXPECT_EQ(side->held.size(), 3U);
        for (const char* id : {"e1", "e2", "e3"}) {
            EXPECT_TRUE(side->held.contains(pass.remote_of(id))) << id;
        }
    }

    // Nothing changed: nothing is written at the service.
    expect_all_routed(fake);
    fake.clear();
    res = pass.run();
    EXPECT_EQ(res.sent + res.updated + res.deleted, 0) << res.error;
    EXPECT_TRUE(res.error.empty()) << res.error;
    EXPECT_EQ(writes(fake), 0U);

    // An edit updates the record the service holds; a deletion deletes it.
    const std::string e3 = pass.remote_of("e3");
    pass.save_day(TUE, {work("e2", TUE, "drawings and details")});
    pass.save_day(WED, {});
    res = pass.run();
    EXPECT_EQ(res.updated, 1) << res.error;
    EXPECT_EQ(res.deleted, 1) << res.error;
    {
        std::scoped_lock lock(side->mutex);
        const auto e2 = side->held.find(pass.remote_of("e2"));
        ASSERT_NE(e2, side->held.end());
        EXPECT_EQ(side->note_of(e2->second), "drawings and details");
        if (connectors::registry::AVAILABLE().find(c.kind)->traits().can_delete) {
            EXPECT_FALSE(side->held.contains(e3));
            EXPECT_EQ(side->held.size(), 2U);
        } else {
            // A service that lets no app delete time keeps the record: the user is asked to
            // delete it there.
            EXPECT_TRUE(side->held.contains(e3));
            EXPECT_TRUE(has_notice("connector:" + c.kind + ":delete:e3"));
        }
    }

    // Where the kind reads back, the office's removal at the service reaches the day file.
    if (connectors::registry::AVAILABLE().find(c.kind)->traits().can_read_back) {
        {
            std::scoped_lock lock(side->mutex);
            side->held.erase(pass.remote_of("e1"));
        }
        res = pass.run();
        EXPECT_EQ(res.their_changes.size(), 1U) << res.error;
        EXPECT_TRUE(pass.day(MON).empty());
        EXPECT_EQ(pass.removed(MON).size(), 1U);
    }

    // And then all is up to date, with every entry created once.
    expect_all_routed(fake);
    fake.clear();
    res = pass.run();
    EXPECT_EQ(res.sent + res.updated + res.deleted, 0) << res.error;
    EXPECT_EQ(writes(fake), 0U);
    expect_all_routed(fake);
    std::scoped_lock lock(side->mutex);
    EXPECT_EQ(side->creates, 3);
}

}  // namespace connectors_test
