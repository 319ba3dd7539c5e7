// The serving loop: line framing in and out, parse errors, the bounds on a message, and a real
// pipe on which each line is answered as soon as it ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "agentport/protocol.hpp"
#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "foundation/text.hpp"

namespace {

using agentport::protocol::FdInput;
using agentport::protocol::FdOutput;
using agentport::protocol::InputStream;
using agentport::protocol::MAX_LINE_BYTES;
using agentport::protocol::OutputStream;
using agentport::protocol::Server;
using agentport::protocol::Tool;
using foundation::Json;

// Hands the input over in the given pieces, one piece per read.
class Pieces : public InputStream {
  public:
    explicit Pieces(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
    std::size_t read(char* buffer, std::size_t size) override {
        if (next_ == pieces_.size()) {
            return 0;
        }
        std::string& piece = pieces_[next_];
        const std::size_t n = std::min(size, piece.size() - offset_);
        piece.copy(buffer, n, offset_);
        offset_ += n;
        if (offset_ == piece.size()) {
            ++next_;
            offset_ = 0;
        }
        return n;
    }

  private:
    std::vector<std::string> pieces_;
    std::size_t next_ = 0;
    std::size_t offset_ = 0;
};

// Keeps every write, and counts the flushes after each.
class Recorder : public OutputStream {
  public:
    void write(std::string_view bytes) override {
        writes.emplace_back(bytes);
        ++unflushed;
    }
    void flush() override { unflushed = 0; }
    std::vector<std::string> writes;
    int unflushed = 0;
};

Server echo_server() {
    return Server("quillbrook", "Quillbrook", "1.0", "Instructions: caf\u00e9",
                  {Tool{"echo", "Echo", "Returns its arguments.", Json::object(),
                        [](const Json& args) { return args; }}},
                  {});
}

std::vector<std::string> serve(const std::vector<std::string>& pieces) {
    Server server = echo_server();
    Pieces in(pieces);
    Recorder out;
    server.serve(in, out);
    EXPECT_EQ(out.unflushed, 0) << "every reply is flushed";
    return out.writes;
}

std::string ping(int id) {
    return R"({"jsonrpc": "2.0", "id": )" + std::to_string(id) + R"(, "method": "ping"})";
}

std::string pong(int id) {
    return R"({"jsonrpc": "2.0", "id": )" + std::to_string(id) +
           R"(, "result": {}})"
           "\n";
}

const std::string PARSE_ERROR =
    R"({"jsonrpc": "2.0", "id": null, "error": {"code": -32700, "message": "Parse error"}})"
    "\n";
const std::string INVALID_REQUEST =
    R"({"jsonrpc": "2.0", "id": null, "error": {"code": -32600, "message": "Invalid request"}})"
    "\n";

TEST(Serve, LineFraming) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<std::string> replies;
    };
    const Case cases[] = {
        {"empty input", {}, {}},
        {"blank lines", {"\n   \t \n\r\n\n"}, {}},
        {"CR LF line end", {ping(1) + "\r\n"}, {pong(1)}},
        {"last line without a line feed", {ping(1) + "\n" + ping(2)}, {pong(1), pong(2)}},
        {"two lines in one read", {ping(1) + "\n" + ping(2) + "\n"}, {pong(1), pong(2)}},
        {"a line split over reads",
         {"{\"jsonrpc\": \"2.0\", \"id\"", ": 3, \"meth", "od\": \"ping\"}\n"},
         {pong(3)}},
        {"surrounding white space", {" \t" + ping(4) + " \u3000\n"}, {pong(4)}},
        {"notification, then a request",
         {R"({"jsonrpc": "2.0", "method": "ping"})"
          "\n" +
          ping(5) + "\n"},
         {pong(5)}},
        {"an open bracket alone, then a request", {"[\n" + ping(6) + "\n"}, {PARSE_ERROR, pong(6)}},
        {"plain words", {"hello there\n"}, {PARSE_ERROR}},
        {"two values on a line", {ping(1) + " " + ping(2) + "\n"}, {PARSE_ERROR}},
        {"a cut-off text",
         {R"({"jsonrpc": "2.0", "id": 1)"
          "\n"},
         {PARSE_ERROR}},
        {"a number", {"5\n"}, {INVALID_REQUEST}},
        {"a batch", {"[" + ping(1) + ", " + ping(2) + "]\n"}, {INVALID_REQUEST}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(serve(c.pieces), c.replies) << c.name;
    }

    // Byte by byte, the same replies as in one piece.
    const std::string both = ping(7) + "\n\n" + ping(8) + "\r\n";
    std::vector<std::string> bytes;
    for (const char b : both) {
        bytes.emplace_back(1, b);
    }
    EXPECT_EQ(serve(bytes), (std::vector<std::string>{pong(7), pong(8)}));
}

TEST(Serve, NumberIdsComeBackAsTheRequestWroteThem) {
    struct Case {
        std::string request;
        std::string reply;
    };
    const auto reply_with = [](const std::string& id) {
        return R"({"jsonrpc": "2.0", "id": )" + id +
               R"(, "result": {}})"
               "\n";
    };
    const auto ping_with = [](const std::string& id) {
        return R"({"jsonrpc": "2.0", "id": )" + id +
               R"(, "method": "ping"})"
               "\n";
    };
    std::vector<Case> cases;
    for (const std::string id :
         {"1e400", "-1e400", "123456789012345678901234567890", "-98765432109876543210987654321",
          "18446744073709551616", "1E2", "1.50", "-0", "0.1", "2.5e-3", "7", "-12"}) {
        cases.push_back({ping_with(id), reply_with(id)});
    }
    // The id found where it stands: after members that hold an "id" of their own, spelled with
    // an escape, or given twice (the last one counts, as for every repeated key).
    cases.push_back({R"({"jsonrpc": "2.0", "params": {"id": 5, "x": ["}", {"id": 6}]}, )"
                     R"("method": "ping",  "id"  :	1e400 })"
                     "\n",
                     reply_with("1e400")});
    cases.push_back(
        {"\xEF\xBB\xBF"
         R"({"jsonrpc": "2.0", "\u0069d": 1e400, "method": "ping"})"
         "\n",
         reply_with("1e400")});
    cases.push_back(
        {R"({"id": 1, "jsonrpc": "2.0", "method": "ping", "id": 12345678901234567890123})"
         "\n",
         reply_with("12345678901234567890123")});
    // Error replies carry it too.
    cases.push_back({R"({"jsonrpc": "1.0", "id": 1e400, "method": "ping"})"
                     "\n",
                     R"({"jsonrpc": "2.0", "id": 1e400, "error": {"code": -32600, )"
                     R"("message": "Invalid request"}})"
                     "\n"});
    cases.push_back({R"({"jsonrpc": "2.0", "id": 100000000000000000000000000001, "method": "nope"})"
                     "\n",
                     R"({"jsonrpc": "2.0", "id": 100000000000000000000000000001, "error": )"
                     R"({"code": -32601, "message": "Method not found: nope"}})"
                     "\n"});
    // Ids of other kinds come back as the same value.
    cases.push_back({ping_with(R"("a\u0062")"), reply_with(R"("ab")")});
    cases.push_back({ping_with("null"), reply_with("null")});
    cases.push_back({ping_with(R"({"n": 1})"), reply_with(R"({"n": 1})")});
    for (const Case& c : cases) {
        const std::vector<std::string> replies = serve({c.request});
        EXPECT_EQ(replies, std::vector<std::string>{c.reply}) << c.request;
    }
}

TEST(Serve, RepliesArePlainAsciiLinesAndBadBytesBecomeReplacementCharacters) {
    const std::string call =
        R"({"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": {"name": "echo", )"
        "\"arguments\": {\"text\": \"bad \xff\xfe byte, caf\xc3\xa9 \xf0\x9f\x98\x80\"}}}\n";
    const std::vector<std::string> replies = serve({call});
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(
        replies[0],
        R"({"jsonrpc": "2.0", "id": 1, "result": {"content": [{"type": "text", "text": )"
        R"("{\"text\":\"bad \\ufffd\\ufffd byte, caf\\u00e9 \\ud83d\\ude00\"}"}], )"
        R"("structuredContent": {"text": "bad \ufffd\ufffd byte, caf\u00e9 \ud83d\ude00"}, "isError": false}})"
        "\n");
    const std::vector<std::string> initialize =
        serve({R"({"jsonrpc": "2.0", "id": 2, "method": "initialize"})"
               "\n"});
    ASSERT_EQ(initialize.size(), 1u);
    EXPECT_NE(initialize[0].find(R"("instructions": "Instructions: caf\u00e9")"),
              std::string::npos);
    for (const std::string& line : {replies[0], initialize[0]}) {
        EXPECT_TRUE(foundation::text::isascii(line));
        EXPECT_EQ(line.find('\n'), line.size() - 1);
    }
}

TEST(Serve, MessagesNestedTooDeeplyAreRefused) {
    const auto nested = [](int arrays) {
        return R"({"jsonrpc": "2.0", "id": 1, "method": "ping", "params": )" +
               std::string(static_cast<std::size_t>(arrays), '[') +
               std::string(static_cast<std::size_t>(arrays), ']') + "}\n";
    };
    // The message object is the first level.
    EXPECT_EQ(serve({nested(255)}), std::vector<std::string>{pong(1)});
    EXPECT_EQ(serve({nested(256) + ping(2) + "\n"}),
              (std::vector<std::string>{PARSE_ERROR, pong(2)}));
    // Far deeper than any stack would allow recursing into.
    EXPECT_EQ(serve({std::string(1'000'000, '[') + "\n" + ping(3) + "\n"}),
              (std::vector<std::string>{PARSE_ERROR, pong(3)}));
}

TEST(Serve, LinesLongerThanTheBoundAreRefusedWithoutKeepingThem) {
    // A valid message padded to exactly the bound is still read.
    const std::string head = R"({"jsonrpc": "2.0", "id": 1, "method": "ping", "params": {"pad": ")";
    const std::string tail = R"("}})";
    const std::string exact =
        head + std::string(MAX_LINE_BYTES - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(exact.size(), MAX_LINE_BYTES);
    EXPECT_EQ(serve({exact + "\n"}), std::vector<std::string>{pong(1)});

    // One byte more, arriving in pieces, then a line of the next message: one refusal, and the
    // next line is read as its own.
    std::vector<std::string> pieces;
    const std::string longer = exact + "y";
    for (std::size_t at = 0; at < longer.size(); at += 1 << 20) {
        pieces.push_back(longer.substr(at, 1 << 20));
    }
    pieces.push_back("\n" + ping(2) + "\n");
    EXPECT_EQ(serve(pieces), (std::vector<std::string>{PARSE_ERROR, pong(2)}));
    // Without any line feed at all, the refusal comes once.
    pieces.pop_back();
    pieces.push_back(std::string(3 << 20, 'z'));
    EXPECT_EQ(serve(pieces), std::vector<std::string>{PARSE_ERROR});
}

// The loop over a real pipe: each request is answered while the client still holds back the
// next one, so nothing waits for more input.
TEST(Serve, OverAPipeEachLineIsAnsweredAsSoonAsItEnds) {
    int in[2];
    int out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    std::thread serving([&] {
        Server server = echo_server();
        FdInput input(in[0]);
        FdOutput output(out[1]);
        server.serve(input, output);
        ::close(out[1]);
    });
    const auto send = [&](const std::string& bytes) {
        ASSERT_EQ(::write(in[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    };
    std::string received;
    const auto read_line = [&] {
        while (received.find('\n') == std::string::npos) {
            char buffer[4096];
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0) {
                return std::string("(end)");
            }
            received.append(buffer, static_cast<std::size_t>(n));
        }
        const std::size_t feed = received.find('\n');
        std::string line = received.substr(0, feed + 1);
        received.erase(0, feed + 1);
        return line;
    };

    send(ping(1) + "\n");
    EXPECT_EQ(read_line(), pong(1));
    const std::string second = ping(2);
    send(second.substr(0, 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    send(second.substr(10) + "\n" + ping(3).substr(0, 5));
    EXPECT_EQ(read_line(), pong(2));
    send(ping(3).substr(5) + "\n");
    EXPECT_EQ(read_line(), pong(3));
    ::close(in[1]);
    serving.join();
    EXPECT_EQ(read_line(), "(end)");
    ::close(in[0]);
    ::close(out[0]);
}

TEST(Serve, AClientThatWentAwayEndsTheLoopWithTheFailure) {
    std::signal(SIGPIPE, SIG_IGN);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    ::close(out[0]);
    Server server = echo_server();
    Pieces in({ping(1) + "\n" + ping(2) + "\n"});
    FdOutput output(out[1]);
    EXPECT_THROW(server.serve(in, output), foundation::files::FileError);
    ::close(out[1]);
}

}  // namespace
