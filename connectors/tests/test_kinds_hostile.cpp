// Whole passes for each kind with hostile replies in place of the service's own on its create,
// its project listing and its read-back: a reply cut short, empty, null, {} or [], an HTML
// page, a byte-order mark, wrong types, ids of every wrong kind, numbers out of range, a deep
// nesting, a large body, an error object under 200, a 204, a 302, and a 400 or 401 whose text
// repeats the request. Whatever came, nothing leaves the pass but its result, no entry is marked
// removed by a reply without the service's shape, no id that is none is kept in the ledger, and
// the connection's credentials appear in no file, log or sentence.
#include <gtest/gtest.h>

#include "connectors/http.hpp"
#include "foundation/encoding.hpp"
#include "kinds_fixture.hpp"
#include "quillbrook_core/notices.hpp"

namespace connectors_test {
namespace {

using connectors::sync::SyncResult;
namespace faults = qb_test::faults;

fs::path log_path() {
    return sm::DATA_ROOT / connectors::http::ERROR_LOG;
}

// One hostile reply, made for the request it answers.
struct Shape {
    std::string name;
    std::function<Reply(const Received&)> reply;
};

Reply raw_json(const std::string& text, int status = 200) {
    return Reply::text(status, text, "application/json");
}

// The request as a debug-minded API or a proxy repeats it in its error.
Reply echo(const Received& r, int status) {
    std::string text = "Bad request " + r.method + " " + r.url() + " with";
    for (const auto& [name, value] : r.headers) {
        text += " " + name + ": " + value + ";";
    }
    return Reply::json({{"message", text}, {"error", text}}, status);
}

// The shapes every call is given.
std::vector<Shape> any_call_shapes() {
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    const std::string large = "{\"junk\": \"" + std::string(2 * 1024 * 1024, 'x') + "\"}";
    const auto fixed = [](Reply reply) { return [reply](const Received&) { return reply; }; };
    return {
        {"cut", fixed(faults::dropped())},
        {"empty", fixed(Reply::text(200, "", "application/json"))},
        {"204", fixed(Reply::empty(204))},
        {"null", fixed(raw_json("null"))},
        {"{}", fixed(Reply::json(Json::object()))},
        {"[]", fixed(Reply::json(Json::array()))},
        {"HTML", fixed(faults::html(200))},
        {"byte-order mark", fixed(faults::bom({{"id", 1001}, {"Id", "1001"}}))},
        {"wrong types", fixed(Reply::json({{"id", Json::array({1001})},
                                           {"Id", {{"value", 1001}}},
                                           {"data", "x"},
                                           {"items", 7},
                                           {"tasks", 3},
                                           {"QueryResponse", Json::array()},
                                           {"TimeActivity", 5},
                                           {"project_assignments", Json::object()},
                                           {"timeEntryId", false},
                                           {"links", "next"}}))},
        {"deep nesting", fixed(raw_json(deep))},
        {"large body", fixed(raw_json(large))},
        {"an error object under 200",
         fixed(Reply::json({{"error", {{"code", 500}, {"message", "Something went wrong"}}},
                            {"errors", {{{"detail", "Something went wrong"}}}},
                            {"message", "Something went wrong"}}))},
        {"302", fixed([] {
             Reply reply = Reply::json(Json::object(), 302);
             reply.headers = {{"Location", "https://hooks.example.com/elsewhere"}};
             return reply;
         }())},
        {"echoed request under 400", [](const Received& r) { return echo(r, 400); }},
        {"echoed request under 401", [](const Received& r) { return echo(r, 401); }},
    };
}

// Ids that are none in any service's form.
const std::vector<std::string>& bogus_ids() {
    static const std::vector<std::string> ids = {
        R"({"id": 1001})",
        "0",
        "-1",
        "1234.5",
        R"("")",
        "1e400",
        "123456789012345678901234567890",
        "null",
        "true",
        "[1001]",
        "1.2e29",
    };
    return ids;
}

// Lengths no entry has, in hours.
const std::vector<std::string>& wild_hours() {
    static const std::vector<std::string> hours = {
        "9223372036854775807", "1e400", "123456789012345678901234567890", "-5", R"("x")",
        R"({"h": 1})",
    };
    return hours;
}

// The texts the connection's credentials may take in what leaves a pass: each value of a
// credential-naming key, its base64, and each credential header value the requests carried but
// for what the connection keeps openly (BigTime's firm goes in X-Auth-Realm).
std::vector<std::string> secret_texts(const Json& credentials, const FakeService& fake) {
    std::vector<std::string> open;
    for (const auto& item : credentials.items()) {
        if (!connectors::http::names_a_credential(item.key())) {
            open.push_back(foundation::to_text(item.value()));
        }
    }
    std::vector<std::string> texts;
    auto add = [&](const std::string& text) {
        if (text.size() >= connectors::http::SECRET_MIN &&
            std::find(texts.begin(), texts.end(), text) == texts.end() &&
            std::find(open.begin(), open.end(), text) == open.end()) {
            texts.push_back(text);
        }
    };
    for (const auto& item : credentials.items()) {
        if (item.value().is_string() && connectors::http::names_a_credential(item.key())) {
            add(item.value().get<std::string>());
            add(foundation::encoding::base64_encode(item.value().get<std::string>()));
        }
    }
    for (const Received& r : fake.requests()) {
        for (const auto& [name, value] : r.headers) {
            if (connectors::http::names_a_credential(name)) {
                add(value);
                if (const std::size_t blank = value.find(' '); blank != std::string::npos) {
                    add(value.substr(blank + 1));
                }
            }
        }
    }
    return texts;
}

class Hostility {
  public:
    Hostility(FakeService& fake, const KindCase& c) : fake_(fake), c_(c) {}

    // Asserts what holds after any pass, whatever the service sent.
    void expect_clean(const SyncResult& res, const FakeService& fake) const {
        std::vector<std::pair<std::string, std::string>> places = {
            {"the result's error", res.error},
            {"the connection log", read_if(log_path())},
            {"the state file", read_if(connectors::store::_state_path(c_.kind))},
            {"the notices", Json(quillbrook_core::notices::active_notices()).dump()},
        };
        for (const std::string& note : res.notes) {
            places.emplace_back("a note", note);
        }
        for (const std::string& secret : secret_texts(c_.credentials, fake)) {
            for (const auto& [where, text] : places) {
                EXPECT_EQ(text.find(secret), std::string::npos)
                    << "a credential in " << where << ": " << text.substr(0, 400);
            }
        }
    }

    // One pass; a failure of the test (never of the program) when anything leaves it.
    SyncResult run(const Pass& pass) const {
        try {
            return pass.run();
        } catch (const std::exception& error) {
            ADD_FAILURE() << "the pass let out " << error.what();
        } catch (...) {
            ADD_FAILURE() << "the pass let out something that is no exception";
        }
        return {};
    }

    // The hostile reply takes the place's route, for the requests that are its call.
    void play(const Place& place, const std::function<Reply(const Received&)>& reply) const {
        fake_.on(place.method, place.pattern, [place, reply](const Received& r) {
            return !place.only || place.only(r) ? reply(r) : Reply::pass();
        });
    }

    // The first pass of a connection with one entry on Monday, the shape playing the place.
    SyncResult first_pass(const Pass& pass, const Place& place, const Shape& shape) const {
        play(place, shape.reply);
        pass.save_day(MON, {work("e1", MON, "site visit")});
        return run(pass);
    }

  private:
    static std::string read_if(const fs::path& path) {
        return fs::exists(path) ? qb_test::read_file(path) : std::string();
    }

    FakeService& fake_;
    const KindCase& c_;
};

// The ledger's record of the entry; null when there is none.
Json ledger_record(const std::string& kind, const std::string& entry_id) {
    const Json ledger = connectors::store::load_state(kind).ledger;
    const Json* record = foundation::find(ledger, entry_id);
    return record == nullptr ? Json() : *record;
}

TEST_P(KindPass, HostileCreatesKeepNoIdThatIsNone) {
    const KindCase& c = GetParam();
    if (!c.hostile) {
        GTEST_SKIP() << c.kind << " is not in the hostile-reply table yet";
    }
    const Hostility hostility(fake, c);
    std::vector<Shape> shapes = any_call_shapes();
    for (const std::string& id : bogus_ids()) {
        if (std::find(c.hostile->own_ids.begin(), c.hostile->own_ids.end(), id) !=
            c.hostile->own_ids.end()) {
            continue;
        }
        shapes.push_back({"created with the id " + id,
                          [&c, id](const Received&) { return raw_json(c.hostile->created(id)); }});
    }
    if (c.hostile->text_ids) {
        shapes.push_back({"created with a number for its text id",
                          [&c](const Received&) { return raw_json(c.hostile->created("7")); }});
    }
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(c.kind + ", create: " + shape.name);
        begin_again();
        const Pass pass(c);
        const SyncResult res = hostility.first_pass(pass, c.hostile->create, shape);
        const Json record = ledger_record(c.kind, "e1");
        const std::string kept =
            record.is_null() ? std::string() : connectors::store::link_value(record, "remote_id");
        if (c.hostile->reply_unread) {
            EXPECT_TRUE(kept.empty() || kept == "e1") << record.dump();
            EXPECT_EQ(res.sent, kept.empty() ? 0 : 1);
        } else {
            EXPECT_EQ(res.sent, 0);
            EXPECT_TRUE(kept.empty()) << record.dump();
        }
        EXPECT_EQ(pass.day(MON).size(), 1u);
        hostility.expect_clean(res, fake);
    }
}

TEST_P(KindPass, HostileListingsRemoveNothing) {
    const KindCase& c = GetParam();
    if (!c.hostile) {
        GTEST_SKIP() << c.kind << " is not in the hostile-reply table yet";
    }
    if (c.hostile->listing.method.empty()) {
        GTEST_SKIP() << c.kind << " lists nothing";
    }
    const Hostility hostility(fake, c);
    for (const Shape& shape : any_call_shapes()) {
        SCOPED_TRACE(c.kind + ", listing: " + shape.name);
        begin_again();
        const Pass pass(c);
        const SyncResult res = hostility.first_pass(pass, c.hostile->listing, shape);
        EXPECT_EQ(pass.day(MON).size(), 1u);
        EXPECT_TRUE(pass.removed(MON).empty());
        hostility.expect_clean(res, fake);
    }
}

TEST_P(KindPass, HostileReadBacksRemoveNothing) {
    const KindCase& c = GetParam();
    if (!c.hostile || c.hostile->read_back.method.empty()) {
        GTEST_SKIP() << c.kind << " reads nothing back";
    }
    const Hostility hostility(fake, c);
    std::vector<Shape> shapes = any_call_shapes();
    // Rows of the service's shape that do not read: their id is none, or their length no
    // entry's.
    for (const std::string& id : bogus_ids()) {
        shapes.push_back({"a row with the id " + id, [&c, id](const Received&) {
                              return raw_json(c.hostile->read_row("", id, "1.5"));
                          }});
    }
    if (c.hostile->text_ids) {
        shapes.push_back({"a row with a number for its text id", [&c](const Received&) {
                              return raw_json(c.hostile->read_row("", "7", "1.5"));
                          }});
    }
    std::string sent_id;  // the remote id of the entry sent by the first pass
    for (const std::string& hours : wild_hours()) {
        shapes.push_back({"a row of " + hours + " hours", [&c, &sent_id, hours](const Received&) {
                              return raw_json(c.hostile->read_row(sent_id, "", hours));
                          }});
    }
    for (const Shape& shape : shapes) {
        if (c.hostile->no_rows.contains(shape.name)) {
            continue;
        }
        SCOPED_TRACE(c.kind + ", read-back: " + shape.name);
        begin_again();
        const Pass pass(c);
        pass.save_day(MON, {work("e1", MON, "site visit")});
        ASSERT_EQ(hostility.run(pass).sent, 1);
        sent_id = pass.remote_of("e1");
        hostility.play(c.hostile->read_back, shape.reply);
        const SyncResult res = hostility.run(pass);
        EXPECT_EQ(pass.day(MON).size(), 1u);
        EXPECT_TRUE(pass.removed(MON).empty());
        EXPECT_TRUE(res.their_changes.empty()) << ::testing::PrintToString(res.their_changes);
        const Json record = ledger_record(c.kind, "e1");
        EXPECT_FALSE(foundation::truthy(record.value("removed", Json()))) << record.dump();
        hostility.expect_clean(res, fake);
    }
}

}  // namespace
}  // namespace connectors_test
