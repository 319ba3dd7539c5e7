// The webhook: events posted to a receiver of the test's own, a Python program that checks each
// signature with Python's hmac over the bytes it received; the signature against RFC 4231's
// vectors; the address check; the test event; a receiver that is gone; the failure log naming
// the host alone; one ledger per address; and every fault of the receiver over real TLS.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "connectors/registry.hpp"
#include "connectors_fixture.hpp"
#include "foundation/encoding.hpp"
#include "foundation/regex.hpp"
#include "outside/app_version.hpp"
#include "outside/user_profile.hpp"
#include "service_fixture.hpp"
#include "services/webhook/internal.hpp"
#include "services/webhook/webhook.hpp"

#ifndef QB_WEBHOOK_RECEIVER
#error "QB_WEBHOOK_RECEIVER (the test's receiver script) is not set"
#endif

namespace connectors_test {
namespace {

using connectors::base::ConnectorError;
using connectors::base::PushEntry;
using connectors::webhook::WebhookConnector;
namespace webhook = connectors::webhook;
using foundation::Date;
using foundation::LocalDateTime;

constexpr const char* SECRET = "s3cret key";
const std::string HOOK = "https://hooks.example.com/catch/4411/t0k3n-in-path";

PushEntry entry() {
    PushEntry e;
    e.date = Date(2024, 3, 15);
    e.start = LocalDateTime(2024, 3, 15, 9, 30, 0, 250000);
    e.end = LocalDateTime(2024, 3, 15, 9, 52, 30);
    e.hours = 0.375;
    e.notes = "Caf\u00e9 \u2014 5 m\u00b2 \"quoted\"";
    e.project_id = "remote-1";
    e.task_id = "remote-task";
    e.entry_id = "entry-7";
    e.project_number = "24-101";
    e.project_name = "Harbour Library";
    e.phase = "Design";
    e.activity = "Drawing";
    return e;
}

// The Python receiver, listening on 127.0.0.1 with the secret.
class Receiver {
  public:
    Receiver() {
        const std::filesystem::path dir = qb_test::make_temp_dir("receiver");
        log_ = dir / "events.jsonl";
        const std::filesystem::path port_file = dir / "port";
        pid_ = qb_test::spawn(
            {"python3", QB_WEBHOOK_RECEIVER, SECRET, log_.string(), port_file.string()});
        if (!qb_test::eventually([&] { return std::filesystem::exists(port_file); })) {
            throw std::runtime_error("the webhook receiver did not start");
        }
        port_ = std::stoi(qb_test::read_file(port_file));
    }
    ~Receiver() {
        ::kill(pid_, SIGTERM);
        qb_test::wait_child(pid_);
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // What it received so far, one record per request.
    std::vector<Json> events() const {
        std::vector<Json> out;
        if (std::filesystem::exists(log_)) {
            for (const std::string& line : foundation::text::splitlines(qb_test::read_file(log_))) {
                out.push_back(Json::parse(line));
            }
        }
        return out;
    }

  private:
    std::filesystem::path log_;
    pid_t pid_ = -1;
    int port_ = 0;
};

class WebhookTest : public FakeServiceTest {
  protected:
    static void SetUpTestSuite() { receiver_ = new Receiver(); }
    static void TearDownTestSuite() {
        delete receiver_;
        receiver_ = nullptr;
    }

    WebhookConnector connector(Json credentials) {
        return WebhookConnector(std::move(credentials), http);
    }
    // A connector for the receiver at path, with the secret written with blanks around it.
    WebhookConnector to_receiver(const std::string& path) {
        return connector({{"url", "  " + receiver_->url(path) + " "},
                          {"secret", "  " + std::string(SECRET) + " "}});
    }

    static Receiver* receiver_;
};

Receiver* WebhookTest::receiver_ = nullptr;

TEST(WebhookSignature, RFC4231TestVectors) {
    struct Case {
        std::string key;
        std::string data;
        std::string mac;
    };
    const std::vector<Case> cases = {
        {std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16"
         "\x17\x18\x19",
         std::string(50, '\xcd'),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        // The RFC gives this one cut to 128 bits.
        {std::string(20, '\x0c'), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {std::string(131, '\xaa'),
         "This is a test using a larger than block-size key and a larger than block-size data. "
         "The key needs to be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Case& c : cases) {
        const std::string signature = webhook::_signature(c.key, c.data);
        EXPECT_EQ(signature.size(), 71u);
        EXPECT_EQ(signature.substr(0, 7 + c.mac.size()), "sha256=" + c.mac) << c.data;
    }
}

TEST_F(WebhookTest, EveryEventIsSignedSoThatTheReceiverVerifiesIt) {
    const std::size_t before = receiver_->events().size();
    auto hook = to_receiver("/hooks/catch/123/abc");
    EXPECT_EQ(hook.whoami(), "Sending to 127.0.0.1");
    EXPECT_EQ(hook.create_entry(entry()), "entry-7");
    EXPECT_EQ(hook.update_entry("stale-id", entry()), std::nullopt);
    hook.delete_entry("entry-7");
    EXPECT_TRUE(hook.http->path_in_log) << "a shared client is left as it was";
    EXPECT_TRUE(hook.http->json_expected);

    std::vector<Json> events = receiver_->events();
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(before));
    ASSERT_EQ(events.size(), 4u);
    const std::vector<std::string> names = {"test", "entry.created", "entry.updated",
                                            "entry.deleted"};
    const foundation::Regex when(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$)");
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Json& e = events[i];
        SCOPED_TRACE(names[i]);
        EXPECT_TRUE(e["verified"].get<bool>()) << "Python's hmac agrees with the signature";
        EXPECT_EQ(e["signature"].get<std::string>().size(), 71u);
        EXPECT_EQ(e["path"], "/hooks/catch/123/abc") << "the address as entered, trimmed";
        EXPECT_EQ(e["event"], names[i]);
        EXPECT_EQ(e["content_type"], "application/json");
        const Json& document = e["document"];
        EXPECT_EQ(document["event"], names[i]);
        EXPECT_TRUE(when.search(document["sent_at"].get<std::string>())) << document["sent_at"];
        EXPECT_EQ(document["person"], (Json{{"name", outside::user_profile::get_user_name()}}));
        const std::string body = e["body"];
        EXPECT_TRUE(body.starts_with(
            "{\"event\": \"" + names[i] + "\", \"app\": \"Quillbrook\", \"app_version\": \"" +
            outside::app_version::APP_VERSION + "\", \"format\": 1, \"sent_at\": \""))
            << body;
    }

    // The entry as the receiver reads it, byte for byte: members in order, empty texts as null,
    // notes in UTF-8 and never null.
    const std::string created = events[1]["body"];
    EXPECT_TRUE(created.ends_with(
        R"("entry": {"id": "entry-7", "date": "2024-03-15", "start": "2024-03-15T09:30:00+01:00", )"
        R"("end": "2024-03-15T09:52:30+01:00", "hours": 0.375, "minutes": 22, )"
        R"("project_number": "24-101", "project_name": "Harbour Library", "client": null, )"
        R"("phase": "Design", "category": null, )"
        "\"notes\": \"Caf\u00e9 \u2014 5 m\u00b2 \\\"quoted\\\"\"}}"))
        << created;
    EXPECT_EQ(events[2]["document"]["entry"]["id"], "entry-7") << "the entry's own id";
    EXPECT_EQ(events[3]["document"]["entry"], (Json{{"id", "entry-7"}}));

    // The test event: a sample hour ending at this minute.
    const Json& sample = events[0]["document"]["entry"];
    EXPECT_EQ(sample["id"], "sample");
    EXPECT_EQ(sample["hours"], 1.0);
    EXPECT_NE(events[0]["body"].get<std::string>().find("\"hours\": 1.0,"), std::string::npos);
    EXPECT_EQ(sample["minutes"], 60);
    EXPECT_EQ(sample["category"], nullptr);
    EXPECT_EQ(sample["client"], "Sample Client");
    EXPECT_EQ(sample["project_number"], "24-101");
    EXPECT_EQ(sample["notes"], "A sample entry from Quillbrook, sent when you connected.");
    EXPECT_EQ(sample.back(), true) << "test comes last";
    EXPECT_EQ(sample["end"].get<std::string>().substr(17, 2), "00") << "seconds set to zero";
}

TEST_F(WebhookTest, TheTestEventJustAfterMidnightStartsTheDayBefore) {
    const qb_test::FakeClockScope clock(1'710'459'020.0);  // 2024-03-15 00:30:20 in Berlin
    to_receiver("/hooks/night").whoami();
    const Json sample = receiver_->events().back()["document"]["entry"];
    EXPECT_EQ(sample["date"], "2024-03-15");
    EXPECT_EQ(sample["start"], "2024-03-14T23:30:00+01:00");
    EXPECT_EQ(sample["end"], "2024-03-15T00:30:00+01:00");
}

TEST_F(WebhookTest, AReceiverThatIsGoneStopsThePass) {
    ConnectorError error = raised([&] { to_receiver("/missing/hook").create_entry(entry()); });
    EXPECT_EQ(error.kind, "auth");
    EXPECT_EQ(error.message,
              "Nothing answered at 127.0.0.1. Check that your flow is on, or paste its new "
              "address.");
    EXPECT_EQ(error.status, 404);
    // 410 is the client's own refusal, unchanged: each entry gets its problem and the pass goes
    // on.
    error = raised([&] { to_receiver("/gone/hook").create_entry(entry()); });
    EXPECT_EQ(error.kind, "refused");
    EXPECT_EQ(error.status, 410);

    // Over TLS: the host alone in the sentence and in the failure log; the path never.
    fake.on("POST", "hooks.example.com/**", faults::status(404, "Hook not found"));
    error = raised([&] {
        connector({{"url", "https://user:pw@Hooks.Example.com:443/catch/4411/t0k3n-in-path"}})
            .delete_entry("entry-7");
    });
    EXPECT_EQ(error.message,
              "Nothing answered at hooks.example.com. Check that your flow is on, or paste its new "
              "address.");
    fake.on("POST", "hooks.example.com/**", faults::status(401, "Bad token"));
    EXPECT_EQ(raised([&] {
                  connector({{"url", HOOK}}).create_entry(entry());
              }).message,
              "Bad token")
        << "the client's own error, unchanged";
    fake.on("POST", "hooks.example.com/**", faults::dropped());
    EXPECT_EQ(raised([&] { connector({{"url", HOOK}}).create_entry(entry()); }).kind, "network");
    const std::vector<std::string> lines = log_lines();
    const std::string local = receiver_->url("").substr(std::string("http://").size());
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "POST " + local + "  404  Not Found");
    EXPECT_EQ(lines[1], "POST " + local + "  410  Gone");
    EXPECT_EQ(lines[2], "POST Hooks.Example.com:443  404  Hook not found");
    EXPECT_EQ(lines[3], "POST hooks.example.com  401  Bad token");
    EXPECT_TRUE(lines[4].starts_with("POST hooks.example.com  offline  ")) << lines[4];
    for (const std::string& line : lines) {
        for (const char* secret : {"t0k3n", "catch", "pw", "hook "}) {
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
    }
}

TEST_F(WebhookTest, OnlyAnAddressThatKeepsTheTimePrivateIsPostedTo) {
    const std::string paste = "Paste the webhook address your automation service gave you.";
    const std::string https =
        "The webhook address must start with https:// so your time is sent "
        "privately.";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  https://hooks.example.com/Catch/A b  ", ""},
        {"HTTPS://hooks.example.com/x", ""},
        {"http://LocalHost:8080/hook", ""},
        {"HTTP://127.0.0.1:9000/hook", ""},
        {"http://[::1]:9000/hook", ""},
        {"http://127.0.0.2/hook", https},
        {"http://0.0.0.0/hook", https},
        {"http://192.168.1.20/hook", https},
        {"http://hooks.example.com/hook", https},
        {"ftp://hooks.example.com/hook", https},
        {"//hooks.example.com/hook", https},
        {"hooks.example.com/hook", paste},
        {"", paste},
        {"   ", paste},
        {"https://", paste},
        {"https://[::1/hook", paste},
    };
    for (const auto& [url, message] : cases) {
        SCOPED_TRACE(url);
        if (message.empty()) {
            EXPECT_EQ(webhook::_check_url(url), foundation::text::strip(url));
            continue;
        }
        const ConnectorError error = raised([&url = url] { webhook::_check_url(url); });
        EXPECT_EQ(error.kind, "auth");
        EXPECT_EQ(error.message, message);
        EXPECT_FALSE(error.status.has_value());
    }
    EXPECT_EQ(raised([&] { connector(Json::object()).whoami(); }).message, paste);
    EXPECT_EQ(raised([&] {
                  connector({{"url", "http://hooks.example.com/x"}}).create_entry(entry());
              }).message,
              https);
    EXPECT_TRUE(fake.requests().empty()) << "nothing sent";

    for (const auto& [url, host] : std::vector<std::pair<const char*, const char*>>{
             {" https://user:pw@Hooks.Example.COM:8443/x ", "hooks.example.com"},
             {"http://[::1]:9000/", "::1"},
             {"https://[::1/x", ""},
             {"not an address", ""}}) {
        EXPECT_EQ(webhook::host_of(url), host) << url;
    }
    fake.on("POST", "hooks.example.com/**", Reply::empty());
    EXPECT_EQ(connector({{"url", "https://user:pw@Hooks.Example.COM/x"}}).whoami(),
              "Sending to hooks.example.com");
}

TEST_F(WebhookTest, UnsignedWithoutASecretAndTheSameBytesOnARetry) {
    fake.on("POST", "hooks.example.com/**", Reply::json({{"status", "success"}}));
    for (const Json& credentials : {Json{{"url", HOOK}}, Json{{"url", HOOK}, {"secret", ""}},
                                    Json{{"url", HOOK}, {"secret", "   "}}}) {
        fake.clear();
        connector(credentials).create_entry(entry());
        EXPECT_FALSE(fake.requests()[0].header("X-Quillbrook-Signature").has_value());
        EXPECT_EQ(fake.requests()[0].header("X-Quillbrook-Event"), "entry.created");
        EXPECT_EQ(fake.requests()[0].url(), HOOK);
    }

    fake.clear();
    fake.on("POST", "hooks.example.com/**",
            {faults::rate_limited("2"), faults::unavailable("1"), Reply::text(202, "ok")});
    // Two tries at most: the second answer is the error.
    EXPECT_EQ(raised([&] {
                  connector({{"url", HOOK}, {"secret", SECRET}}).update_entry("x", entry());
              }).kind,
              "rate_limited");
    const std::vector<Received> sent = fake.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].body, sent[1].body);
    EXPECT_EQ(sent[0].header("X-Quillbrook-Signature"), sent[1].header("X-Quillbrook-Signature"));
    EXPECT_EQ(sent[0].header("X-Quillbrook-Signature"), webhook::_signature(SECRET, sent[0].body));
    EXPECT_EQ(sleeps, std::vector<double>{2.0});
}

TEST_F(WebhookTest, EachAddressHasItsOwnLedger) {
    const std::string first = connector({{"url", HOOK}, {"secret", "a"}}).account_key();
    EXPECT_TRUE(first.starts_with("url:"));
    EXPECT_EQ(first.size(), 20u);
    EXPECT_EQ(first.find("t0k3n"), std::string::npos) << "the address itself is never the key";
    EXPECT_EQ(connector({{"url", "  " + HOOK + " "}, {"secret", "b"}}).account_key(), first)
        << "the same address, another secret: the same connection";
    EXPECT_NE(connector({{"url", HOOK + "-new"}}).account_key(), first);
    EXPECT_EQ(connector(Json::object()).account_key(), "");
    EXPECT_EQ(connector({{"url", "  "}}).account_key(), "");

    const auto made = connectors::registry::make_connector("webhook", {{"url", HOOK}}, http);
    EXPECT_NE(dynamic_cast<WebhookConnector*>(made.get()), nullptr);
    EXPECT_EQ(made->account_key(), first);
    EXPECT_TRUE(made->list_projects().empty());
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(WebhookTest, AReceiverRepeatingTheRequestNeverShowsTheAddressOrTheSignature) {
    const std::string url = "https://kim:hunter2@hooks.example.com/catch/4411/t0k3n-in-path?k=v9x";
    fake.on("POST", "hooks.example.com/**", [](const Received& r) {
        std::string text = "Bad request POST " + r.url() + " with";
        for (const auto& [name, value] : r.headers) {
            text += " " + name + ": " + value + ";";
        }
        return Reply::json({{"message", text + " from kim:hunter2"}}, 400);
    });
    const ConnectorError error = raised([&] {
        connector({{"url", url}, {"secret", SECRET}}).create_entry(entry());
    });
    const std::string signature = *fake.requests().at(0).header("X-Quillbrook-Signature");
    for (const std::string& shown : {error.message, qb_test::read_file(log_path())}) {
        for (const std::string& secret :
             {std::string("t0k3n-in-path"), std::string("k=v9x"), std::string("hunter2"),
              foundation::encoding::base64_encode("kim:hunter2"), signature, signature.substr(7)}) {
            EXPECT_EQ(shown.find(secret), std::string::npos) << secret << " in " << shown;
        }
    }
    EXPECT_NE(error.message.find("hooks.example.com"), std::string::npos) << error.message;
    EXPECT_NE(error.message.find("[redacted]"), std::string::npos) << error.message;
}

TEST_F(WebhookTest, EveryFaultOfTheReceiver) {
    std::vector<FaultCase> cases = create_fault_cases(Reply::empty(200));
    for (FaultCase& c : cases) {
        // Whatever a 2xx reply holds, the event was delivered.
        if (c.name == "byte-order mark" || c.name == "not JSON") {
            c.kind.clear();
        }
        if (c.name == "404") {
            c.kind = "auth";
            c.message =
                "Nothing answered at hooks.example.com. Check that your flow is on, or paste its "
                "new address.";
        }
    }
    auto hook = connector({{"url", HOOK}, {"secret", SECRET}});
    expect_faults(fake, "POST", "hooks.example.com/**", cases,
                  [&] { EXPECT_EQ(hook.create_entry(entry()), "entry-7"); });
}

}  // namespace
}  // namespace connectors_test
