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
#include "sync/internal.hpp"

namespace connectors_test {

namespace sync = connectors::sync;
namespace tb = quillbrook_core::time_blocks;
using connectors::base::Found;

void KindPass::SetUp() {
    StateTest::SetUp();
    memory_ = std::make_shared<connectors::secrets::MemoryBackend>();
    previous_ = connectors::secrets::_set_backend(memory_);
    scope_ = std::make_unique<platform::http::ScopedTransport>(fake.transport());
    serve_row();
}

void KindPass::begin_again() {
    clock_.reset();
    fake.drop_routes();
    side.reset();
    StateTest::SetUp();
    serve_row();
}

void KindPass::serve_row() {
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

// The requests of the fake that would change what the service holds.
std::size_t writes(const FakeService& fake) {
    std::size_t n = 0;
    for (const Received& r : fake.requests()) {
        n += r.method != "GET" ? 1 : 0;
    }
    return n;
}

// The entry e1 on Monday as the pass sent it: its ledger record, a connector made afresh from
// the stored credentials, and the entry as that connector is given it.
struct Sent {
    Json record;
    std::unique_ptr<connectors::base::Connector> connector;
    connectors::base::PushEntry entry;
};

Sent sent_e1(const std::string& kind, const Pass& pass) {
    const ConnectionState state = store::load_state(kind);
    const Json& record = state.ledger["e1"];
    return {record,
            connectors::registry::make_connector(kind, connectors::secrets::load_credentials(kind)),
            sync::_push(pass.day(MON).at(0), store::link_value(record, "project_id"),
                        store::link_value(record, "task_id"), &state)};
}

bool has_notice(const std::string& key) {
    for (const Json& notice : quillbrook_core::notices::active_notices()) {
        if (notice.value("key", "") == key) {
            return true;
        }
    }
    return false;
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

// Where the kind can look for a create's record (a reply lost, a pass killed), the marker of
// an entry sent finds the record its create made; the service holding none gives none; and a
// listing that does not read says so, never "not there".
TEST_P(KindPass, ACreatesRecordIsFoundByItsMarker) {
    const KindCase& c = GetParam();
    if (!connectors::registry::AVAILABLE().find(c.kind)->traits().can_find_created) {
        GTEST_SKIP() << c.kind << " cannot look for a create's record";
    }
    const Pass pass(c);
    pass.save_day(MON, {work("e1", MON, "site visit")});
    ASSERT_EQ(pass.run().sent, 1);
    const auto [record, connector, sent] = sent_e1(c.kind, pass);
    fake.clear();
    const Json marker = connector->create_marker(sent);
    // A marker may ask what the create's body asks (BQE CORE the activity it takes), and
    // changes nothing.
    EXPECT_EQ(writes(fake), 0U) << "a marker is made without a write";
    EXPECT_EQ(connector->find_created(marker, {}),
              Found::ours(store::link_value(record, "remote_id")));

    {
        std::scoped_lock lock(side->mutex);
        side->held.clear();
    }
    EXPECT_EQ(connector->find_created(marker, {}), Found::absent());

    if (c.hostile && !c.hostile->found.method.empty()) {
        const Place& found = c.hostile->found;
        fake.on(found.method, found.pattern, [found](const Received& r) {
            return !found.only || found.only(r) ? Reply::json({{"unexpected", true}})
                                                : Reply::pass();
        });
        EXPECT_THROW(connector->find_created(marker, {}), connectors::base::ConnectorError);
    }
    expect_all_routed(fake);
}

// A lookup takes only the connected user's own record: a colleague's of the same day, project,
// task, length and note is none of ours, even the newer one, where the kind's lookup reads a
// listing that holds everyone's.
TEST_P(KindPass, ALookupPassesOverAColleaguesRecord) {
    const KindCase& c = GetParam();
    if (!c.colleague) {
        GTEST_SKIP() << c.kind << "'s row lists no colleague's records to a lookup";
    }
    const Pass pass(c);
    pass.save_day(MON, {work("e1", MON, "site visit")});
    ASSERT_EQ(pass.run().sent, 1);
    const auto [record, connector, sent] = sent_e1(c.kind, pass);
    const Json marker = connector->create_marker(sent);
    const std::string ours = pass.remote_of("e1");
    {
        std::scoped_lock lock(side->mutex);
        c.colleague(*side, side->held.at(ours));
    }
    EXPECT_EQ(connector->find_created(marker, {}),
              Found::ours(store::link_value(record, "remote_id")))
        << "ours, beside a colleague's newer one";
    {
        std::scoped_lock lock(side->mutex);
        side->held.erase(ours);
    }
    EXPECT_EQ(connector->find_created(marker, {}), Found::absent()) << "a colleague's alone";
    expect_all_routed(fake);
}

}  // namespace connectors_test
