// The webhook's row: a receiver that holds no records of its own, only events. Its side keeps
// what the events say the receiver's end now holds: an entry created, changed, deleted.
#include "kinds_fixture.hpp"

namespace connectors_test {
namespace {

class ReceiverSide : public ServiceSide {
  public:
    std::string note_of(const Json& record) const override { return record.value("notes", ""); }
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
        } else if (name == "entry.updated") {
            s->held[id] = entry;
        } else if (name == "entry.deleted") {
            s->held.erase(id);
        }
        return Reply::text(200, "Accepted");
    });
    return side;
}

INSTANTIATE_TEST_SUITE_P(
    Webhook, KindPass,
    ::testing::Values(KindCase{
        .kind = "webhook",
        .credentials = {{"url", "https://hooks.example.com/catch/4411/t0k3n"},
                        {"secret", "s3cret key"}},
        .serve = serve_webhook,
        .hostile = Hostile{.create = {"POST", "hooks.example.com/catch/4411/t0k3n"},
                           .listing = {},
                           .created = [](const std::string& id) { return R"({"id": )" + id + "}"; },
                           .reply_unread = true}}));

}  // namespace
}  // namespace connectors_test
