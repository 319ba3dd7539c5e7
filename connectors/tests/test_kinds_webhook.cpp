// The webhook's row: a receiver that holds no records of its own, only events. Its side keeps
// what the events say the receiver's end now holds: an entry created, changed, deleted. As a
// receiver should, it takes a repeated event of one entry id as that one entry, so the tables'
// count of copies holds for the webhook too: an event sent again is no duplicate.
#include "connectors/registry.hpp"
#include "kinds_fixture.hpp"

namespace connectors_test {
namespace {

class ReceiverSide : public ServiceSide {
  public:
    std::string note_of(const Json& record) const override { return record.value("notes", ""); }

    std::vector<std::string> created_ids;  // of every entry.created event, repeats included
    int drop_replies = 0;                  // events taken whose answers are lost next
};

std::unique_ptr<ServiceSide> serve_webhook(FakeService& fake) {
    auto side = std::make_unique<ReceiverSide>();
    ReceiverSide* s = side.get();
    fake.on("POST", "hooks.example.com/catch/4411/t0k3n", [s](const Received& r) {
        std::scoped_lock lock(s->mutex);
        const Json event = r.json();
        const Json& entry = event["entry"];
        const std::string id = entry.value("id", "");
        const std::string name = event.value("event", "");
        if (name == "entry.created") {
            s->take(entry, id);
            s->created_ids.push_back(id);
        } else if (name == "entry.updated") {
            s->held[id] = entry;
        } else if (name == "entry.deleted") {
            s->held.erase(id);
        }
        if (s->drop_replies > 0) {
            --s->drop_replies;
            return qb_test::faults::dropped();
        }
        return Reply::text(200, "Accepted");
    });
    return side;
}

const KindCase WEBHOOK{
    .kind = "webhook",
    .credentials = {{"url", "https://hooks.example.com/catch/4411/t0k3n"},
                    {"secret", "s3cret key"}},
    .serve = serve_webhook,
    .hostile = Hostile{.create = {"POST", "hooks.example.com/catch/4411/t0k3n"},
                       .listing = {},
                       .created = [](const std::string& id) { return R"({"id": )" + id + "}"; },
                       .reply_unread = true}};

INSTANTIATE_TEST_SUITE_P(Webhook, KindPass, ::testing::Values(kind_row(WEBHOOK)));

class WebhookPass : public KindPass {};

// An event whose answer was lost is sent again at the next pass, under the same entry id,
// rather than held back for good: the receiver cannot be asked whether it took it.
TEST_P(WebhookPass, AnEventWhoseAnswerWasLostIsSentAgain) {
    EXPECT_TRUE(connectors::registry::AVAILABLE().find("webhook")->traits().at_least_once);
    auto& receiver = static_cast<ReceiverSide&>(*side);
    Pass pass(GetParam());
    pass.save_day(MON, {work("e1", MON, "drawings")});
    {
        std::scoped_lock lock(receiver.mutex);
        receiver.drop_replies = 1;
    }
    connectors::sync::SyncResult res = pass.run();
    EXPECT_EQ(res.sent, 0);
    EXPECT_FALSE(res.error.empty());
    EXPECT_TRUE(store::load_state("webhook").intents.contains("e1"));

    res = pass.run();
    EXPECT_TRUE(res.error.empty()) << res.error;
    EXPECT_EQ(res.sent, 1);
    EXPECT_EQ(res.problems, 0);
    const ConnectionState state = store::load_state("webhook");
    EXPECT_TRUE(state.problems.empty());
    EXPECT_TRUE(state.intents.empty());
    EXPECT_EQ(pass.remote_of("e1"), "e1");
    std::scoped_lock lock(receiver.mutex);
    EXPECT_EQ(receiver.created_ids, (std::vector<std::string>{"e1", "e1"}));
    EXPECT_EQ(receiver.held.size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(Webhook, WebhookPass, ::testing::Values(WEBHOOK));

}  // namespace
}  // namespace connectors_test
