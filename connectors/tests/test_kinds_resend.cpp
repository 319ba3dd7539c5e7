// Creates the service took whose answer never reached the pass, for each registered kind that
// can look for a create's record (drawn from the registry: a new kind is in the table by itself,
// or skipped saying why): a kept-alive connection that closes before any byte of the reply (libcurl
// would send the create again on a new one), and a server error after the service took it (a
// gateway's 5xx, a 503 asking to wait). The service holds each entry once; the pass keeps the
// entry's intent, and the next pass finds the record instead of sending it again. A 429 made
// nothing: it is tried again after its wait.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>

#include "connectors/registry.hpp"
#include "connectors/sync/pass.hpp"
#include "kinds_fixture.hpp"

namespace connectors_test {
namespace {

namespace sync = connectors::sync;
namespace faults = qb_test::faults;

bool can_look(const KindCase& c) {
    return connectors::registry::AVAILABLE().find(c.kind)->traits().can_find_created;
}

// Why the table cannot play the kind's creates; empty when it can.
std::string cannot_serve(const KindCase& c) {
    if (!can_look(c)) {
        return c.kind + " cannot look for a create's record: it delivers at least once";
    }
    if (!c.hostile) {
        return c.kind + "'s row names no create call (its hostile places)";
    }
    return {};
}

bool is_create(const Place& create, const Received& r) {
    return !create.only || create.only(r);
}

std::size_t creates_received(const FakeService& fake, const Place& create) {
    std::size_t n = 0;
    for (const Received& r : fake.requests(create.method, create.pattern)) {
        n += is_create(create, r) ? 1 : 0;
    }
    return n;
}

// No note is held twice at the service. The caller holds the side's mutex.
void expect_no_record_twice(const ServiceSide& side) {
    std::map<std::string, int> notes;
    for (const auto& [id, record] : side.held) {
        EXPECT_EQ(++notes[side.note_of(record)], 1) << side.note_of(record) << " is held twice";
    }
}

// Each entry made once at the service, under the remote id the ledger keeps, and no intent left.
void expect_each_made_once(const KindCase& c, const Pass& pass, ServiceSide& side,
                           const std::vector<std::string>& ids) {
    EXPECT_TRUE(store::load_state(c.kind).intents.empty());
    std::scoped_lock lock(side.mutex);
    EXPECT_EQ(side.creates, static_cast<int>(ids.size()));
    EXPECT_EQ(side.held.size(), ids.size());
    expect_no_record_twice(side);
    for (const std::string& id : ids) {
        EXPECT_TRUE(side.held.contains(pass.remote_of(id))) << id;
    }
}

TEST_P(RegisteredKind, ACreateWhoseKeptConnectionClosesUnansweredIsMadeOnce) {
    const KindCase& c = *row();
    if (const std::string why = cannot_serve(c); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const Place create = c.hostile->create;
    // The first create that comes on a kept-alive connection is taken, and the connection
    // closes before any byte of the answer.
    const auto dropped = std::make_shared<std::atomic<int>>(0);
    fake.on(create.method, create.pattern, [create, dropped](const Received& r) {
        if (!r.reused || !is_create(create, r) || dropped->exchange(1) != 0) {
            return Reply::pass();
        }
        return Reply::pass_then(faults::unanswered());
    });
    const Pass pass(c);
    pass.save_day(MON, {work("e1", MON, "site visit")});
    pass.save_day(TUE, {work("e2", TUE, "drawings")});
    pass.save_day(WED, {work("e3", WED, "details")});

    sync::SyncResult res = pass.run();
    ASSERT_EQ(dropped->load(), 1) << "no create came on a kept-alive connection";
    EXPECT_LT(res.sent, 3);
    EXPECT_FALSE(res.error.empty()) << "a pass whose create went unanswered is not clean";
    EXPECT_FALSE(store::load_state(c.kind).intents.empty())
        << "the entry may be at the service: its intent stays";
    {
        std::scoped_lock lock(side->mutex);
        expect_no_record_twice(*side);
    }

    res = pass.run();
    EXPECT_TRUE(res.error.empty()) << res.error;
    expect_each_made_once(c, pass, *side, {"e1", "e2", "e3"});
    expect_all_routed(fake);
}

TEST_P(RegisteredKind, ACreateAnsweredWithAServerErrorIsLookedForAndARateLimitTriedAgain) {
    const KindCase& c = *row();
    if (const std::string why = cannot_serve(c); !why.empty()) {
        GTEST_SKIP() << why;
    }
    struct Case {
        const char* name;
        Reply reply;
        bool taken;            // the service took the create before the reply came
        std::size_t requests;  // the creates the service received in the first pass
    };
    const std::vector<Case> cases = {
        {"500", faults::status(500), true, 1},
        {"a gateway's 502 page", faults::html(502), true, 1},
        {"503", faults::unavailable(), true, 1},
        {"503 asking to wait", faults::unavailable("0"), true, 1},
        {"429 asking to wait", faults::rate_limited("0"), false, 2},
    };
    const Place create = c.hostile->create;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        begin_again();
        const auto answered = std::make_shared<std::atomic<int>>(0);
        fake.on(create.method, create.pattern, [create, answered, k](const Received& r) {
            if (!is_create(create, r) || answered->exchange(1) != 0) {
                return Reply::pass();
            }
            return k.taken ? Reply::pass_then(k.reply) : k.reply;
        });
        const Pass pass(c);
        pass.save_day(MON, {work("e1", MON, "site visit")});

        sync::SyncResult res = pass.run();
        EXPECT_EQ(creates_received(fake, create), k.requests);
        if (k.taken) {
            EXPECT_EQ(res.sent, 0);
            EXPECT_FALSE(res.error.empty());
            EXPECT_TRUE(store::load_state(c.kind).intents.contains("e1"))
                << "the entry may be at the service: its intent stays";
            res = pass.run();
            EXPECT_TRUE(res.error.empty()) << res.error;
            EXPECT_EQ(creates_received(fake, create), k.requests) << "found, not sent again";
        } else {
            EXPECT_EQ(res.sent, 1) << res.error;
        }
        expect_each_made_once(c, pass, *side, {"e1"});
        expect_all_routed(fake);
    }
}

}  // namespace
}  // namespace connectors_test
