// A pass that outlives its connection, for each kind: while the pass's first create waits for
// the service's answer, the user removes the connection and, but in one case, connects again
// (to another account, or to the same) and the guided setup saves the links. The old pass sends
// no further create, writes nothing into the connection set up since and says so; what it sent
// is kept aside; the new connection's first pass sends every entry as its own. And a sign-in
// made while a pass runs keeps its credentials, whatever the pass renewed or learned.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "connectors/registry.hpp"
#include "connectors/secrets.hpp"
#include "connectors/sync/access.hpp"
#include "connectors/sync/pass.hpp"
#include "foundation/clock.hpp"
#include "kinds_fixture.hpp"

namespace connectors_test {
namespace {

namespace sync = connectors::sync;

// Holds the first create that reaches the service until the test lets it go.
class Gate {
  public:
    // On the server's thread, for each create: the first waits for open().
    void hold() {
        std::unique_lock lock(mutex_);
        if (std::exchange(taken_, true)) {
            return;
        }
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    bool wait_held() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return taken_; });
    }
    void open() {
        std::scoped_lock lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool taken_ = false;
    bool open_ = false;
};

// A pass on a thread of its own; at the end of the scope the gate opens and the pass ends.
class OnItsOwn {
  public:
    OnItsOwn(std::shared_ptr<Gate> gate, std::function<void()> pass)
        : gate_(std::move(gate)), thread_(std::move(pass)) {}
    ~OnItsOwn() {
        gate_->open();
        thread_.join();
    }
    OnItsOwn(const OnItsOwn&) = delete;
    OnItsOwn& operator=(const OnItsOwn&) = delete;

  private:
    std::shared_ptr<Gate> gate_;
    std::thread thread_;
};

struct Way {
    const char* name;
    bool again;          // connected again, and the links saved
    bool other_account;  // to an account that holds none of the first one's records
};

constexpr Way WAYS[] = {{"connected again to another account", true, true},
                        {"connected again to the same account", true, false},
                        {"removed only", false, false}};

std::size_t creates_received(const FakeService& fake, const Place& create) {
    std::size_t n = 0;
    for (const Received& r : fake.requests(create.method, create.pattern)) {
        n += !create.only || create.only(r) ? 1 : 0;
    }
    return n;
}

// The ledger of the state kept aside for the kind, or null when none was.
Json kept_ledger(const std::string& kind) {
    for (const fs::directory_entry& file :
         fs::directory_iterator(store::_state_path(kind).parent_path())) {
        if (file.path().filename().string().starts_with(kind + ".previous-")) {
            return foundation::parse_json(qb_test::read_file(file.path())).value("ledger", Json());
        }
    }
    return nullptr;
}

// The user removes the connection: its credentials, settings and state go. With credentials
// given, the user connects again with them (and the settings given), and the guided setup
// saves the links.
void remove_connection(const KindCase& c, const std::optional<Json>& settings,
                       const std::optional<Json>& again) {
    connectors::secrets::delete_credentials(c.kind);
    store::save_connection_settings(c.kind, std::nullopt);
    ASSERT_TRUE(store::forget_state(c.kind));
    if (!again) {
        return;
    }
    connectors::secrets::save_credentials(c.kind, *again);
    store::save_connection_settings(c.kind, settings);
    if (c.prepare) {
        c.prepare();
    } else {
        sync::save_links(store::load_state(c.kind));
    }
}

TEST_P(KindPass, APassThatOutlivesItsConnectionWritesNothingIntoTheNext) {
    const KindCase& c = GetParam();
    const Place create = c.hostile->create;
    for (const Way& way : WAYS) {
        SCOPED_TRACE(way.name);
        begin_again();
        const Pass pass(c);
        pass.save_day(MON, {work("e1", MON, "site visit")});
        pass.save_day(TUE, {work("e2", TUE, "drawings")});
        pass.save_day(WED, {work("e3", WED, "details")});
        const std::optional<Json> settings = store::connection_settings(c.kind);
        auto gate = std::make_shared<Gate>();
        fake.on(create.method, create.pattern, [create, gate](const Received& r) {
            if (!create.only || create.only(r)) {
                gate->hold();
            }
            return Reply::pass();
        });

        sync::SyncResult old;
        {
            const OnItsOwn running(gate, [&] { old = pass.run(); });
            ASSERT_TRUE(gate->wait_held());
            remove_connection(c, settings,
                              way.again ? std::optional<Json>(c.credentials) : std::nullopt);
        }

        EXPECT_EQ(creates_received(fake, create), 1U) << "a create after the connection went";
        EXPECT_NE(old.error.find(way.again ? "set up again" : "was removed"), std::string::npos)
            << old.error;
        const Json kept = kept_ledger(c.kind);
        EXPECT_TRUE(kept.is_object() && kept.contains("e1")) << kept.dump();
        if (!way.again) {
            EXPECT_FALSE(fs::exists(store::_state_path(c.kind))) << "the removal stands";
            continue;
        }
        const ConnectionState next = store::load_state(c.kind);
        EXPECT_TRUE(next.ledger.empty()) << next.ledger.json().dump();
        EXPECT_TRUE(next.intents.empty()) << next.intents.dump();
        EXPECT_TRUE(next.problems.empty()) << next.problems.dump();
        if (way.other_account) {
            std::scoped_lock lock(side->mutex);
            side->held.clear();
            side->creates = 0;
        }

        fake.clear();
        sync::SyncResult res = pass.run();
        EXPECT_EQ(res.sent, 3) << res.error;
        EXPECT_TRUE(res.error.empty()) << res.error;
        {
            std::scoped_lock lock(side->mutex);
            for (const char* id : {"e1", "e2", "e3"}) {
                EXPECT_TRUE(side->held.contains(pass.remote_of(id))) << id;
            }
            if (way.other_account) {
                EXPECT_EQ(side->creates, 3);
                EXPECT_EQ(side->held.size(), 3U);
            }
        }
        res = pass.run();
        EXPECT_EQ(res.sent + res.updated + res.deleted, 0) << res.error;
        expect_all_routed(fake);
    }
}

// A pass whose token renewal is answered after the user removed the connection and signed in
// again, for each kind that signs in through OAuth: the renewed tokens are the old sign-in's,
// and the new sign-in's credentials stay as the connections screen saved them.
TEST_P(RegisteredKind, ARenewalAnsweredAfterANewSignInLeavesTheNewCredentials) {
    const KindCase& c = *row();
    const std::string renewal = renewal_route(c.kind);
    if (renewal.empty()) {
        GTEST_SKIP() << c.kind << " signs in with a key: there is nothing to renew";
    }
    Json expired = c.credentials;
    expired["expires_at"] = 0;
    connectors::secrets::save_credentials(c.kind, expired);
    Json signed_in = c.credentials;
    signed_in["access_token"] = "at-new";
    signed_in["refresh_token"] = "rt-new";
    const std::optional<Json> settings = store::connection_settings(c.kind);
    auto gate = std::make_shared<Gate>();
    fake.on("POST", renewal, [gate](const Received&) {
        gate->hold();
        return Reply::json(
            {{"access_token", "at-old-2"}, {"refresh_token", "rt-old-2"}, {"expires_in", 3600}});
    });
    const Pass pass(c);
    pass.save_day(MON, {work("e1", MON, "site visit")});

    sync::SyncResult old;
    {
        const OnItsOwn running(gate, [&] { old = pass.run(); });
        ASSERT_TRUE(gate->wait_held());
        remove_connection(c, settings, signed_in);
    }

    EXPECT_EQ(fake.count("POST", renewal), 1U);
    EXPECT_NE(old.error.find("set up again"), std::string::npos) << old.error;
    EXPECT_EQ(connectors::secrets::load_credentials(c.kind), signed_in);
}

// The user signs in again while a pass runs, the connection kept (to another company, or the
// same): the pass, which goes on with the sign-in it started from, never writes its credentials
// over the new one. For a kind that signs in through OAuth, the sign-in comes before the pass
// renews its token, while the renewal waits for its answer, and after the renewal was stored; for
// a kind signed in with a key, another key is entered while the pass sends.
TEST_P(RegisteredKind, ASignInMadeWhileAPassRunsKeepsItsCredentials) {
    const KindCase& c = *row();
    const std::string renewal = renewal_route(c.kind);
    const connectors::base::Traits& traits =
        connectors::registry::AVAILABLE().find(c.kind)->traits();
    enum class When { before_renewal, during_renewal, after_renewal, with_key };
    std::vector<When> moments = {When::before_renewal, When::during_renewal, When::after_renewal};
    Json signed_in = c.credentials;
    if (renewal.empty()) {
        moments = {When::with_key};
        std::string entered;
        for (const connectors::base::CredentialField& field : traits.credential_fields) {
            if (entered.empty() || field.secret) {
                entered = field.key;
            }
        }
        if (entered.empty()) {
            GTEST_SKIP() << c.kind << " takes nothing the user enters";
        }
        signed_in[entered] = foundation::to_text(signed_in.value(entered, Json(""))) + "-new";
    } else {
        signed_in["access_token"] = "at-new";
        signed_in["refresh_token"] = "rt-new";
    }
    // The first request the pass makes for the kind beside the renewal: its listing, else its
    // create.
    const Place first = c.hostile && !c.hostile->listing.method.empty() ? c.hostile->listing
                        : c.hostile                                     ? c.hostile->create
                                                                        : Place{};
    if (first.method.empty()) {
        GTEST_SKIP() << c.kind << "'s row names none of its calls";
    }
    bool again = false;
    for (const When when : moments) {
        SCOPED_TRACE(when == When::before_renewal   ? "before the renewal"
                     : when == When::during_renewal ? "during the renewal"
                     : when == When::after_renewal  ? "after the renewal"
                                                    : "another key");
        if (std::exchange(again, true)) {
            begin_again();
        }
        Json started = c.credentials;
        if (when == When::before_renewal) {
            // Due only once the clock has moved on while the first request waits.
            started["expires_at"] = foundation::clock::time() + 1000;
        } else if (when != When::with_key) {
            started["expires_at"] = 0;
        }
        connectors::secrets::save_credentials(c.kind, started);
        auto gate = std::make_shared<Gate>();
        if (!renewal.empty()) {
            const bool held = when == When::during_renewal;
            fake.on("POST", renewal, [gate, held](const Received&) {
                if (held) {
                    gate->hold();
                }
                return Reply::json({{"access_token", "at-old-2"},
                                    {"refresh_token", "rt-old-2"},
                                    {"expires_in", 3600}});
            });
        }
        if (when != When::during_renewal) {
            fake.on(first.method, first.pattern, [first, gate](const Received& r) {
                if (!first.only || first.only(r)) {
                    gate->hold();
                }
                return Reply::pass();
            });
        }
        const Pass pass(c);
        pass.save_day(MON, {work("e1", MON, "site visit")});

        sync::SyncResult res;
        {
            const OnItsOwn running(gate, [&] { res = pass.run(); });
            ASSERT_TRUE(gate->wait_held());
            connectors::secrets::save_credentials(c.kind, signed_in);
            if (when == When::before_renewal) {
                clock_->advance(2000);
            }
        }

        if (!renewal.empty()) {
            EXPECT_EQ(fake.count("POST", renewal), 1U) << res.error;
        }
        EXPECT_EQ(connectors::secrets::load_credentials(c.kind), signed_in) << res.error;
    }
}

}  // namespace
}  // namespace connectors_test
