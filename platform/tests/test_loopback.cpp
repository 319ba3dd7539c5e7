// The loopback listener with real sockets: exact reply bytes, requests that do not count, a
// connection that never speaks, and the ways a wait ends.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/loopback.hpp"
#include "qb_test/https_server.hpp"
#include "qb_test/support.hpp"

namespace lb = platform::loopback;

namespace {

using qb_test::connect_loopback;
using qb_test::loopback_exchange;

lb::Answer page(bool done) {
    lb::Answer answer;
    answer.reply.headers = {{"Server", "Test/1.0"}, {"Content-Type", "text/html; charset=utf-8"}};
    answer.reply.body = "<p>done</p>";
    answer.done = done;
    return answer;
}

}  // namespace

TEST(LoopbackListener, ServesUntilTheHandlerIsDoneWhileAnIdleConnectionWaits) {
    lb::Listener listener;
    ASSERT_GT(listener.port(), 0);
    // A browser may open a connection it never uses; it must not hold up the others.
    const int idle = connect_loopback(listener.port());
    ASSERT_GE(idle, 0);
    std::string stray_reply, real_reply;
    std::thread browser([&] {
        stray_reply =
            loopback_exchange(listener.port(), "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n");
        real_reply = loopback_exchange(listener.port(),
                                       "GET /?code=abc&state=s1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                       "User-Agent: Test\r\n\r\n");
    });
    std::vector<lb::Request> seen;
    const bool done = listener.serve(
        [&](const lb::Request& request) {
            seen.push_back(request);
            return page(request.target.find("state=s1") != std::string::npos);
        },
        30.0);
    browser.join();
    ::close(idle);

    EXPECT_TRUE(done);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, "/favicon.ico");
    EXPECT_EQ(seen[1].method, "GET");
    EXPECT_EQ(seen[1].target, "/?code=abc&state=s1");
    EXPECT_EQ(seen[1].version, "HTTP/1.1");
    ASSERT_EQ(seen[1].headers.size(), 2u);
    EXPECT_EQ(seen[1].headers[1], (std::pair<std::string, std::string>("User-Agent", "Test")));
    const std::string expected =
        "HTTP/1.0 200 OK\r\nServer: Test/1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
        "<p>done</p>";
    EXPECT_EQ(stray_reply, expected);
    EXPECT_EQ(real_reply, expected);
}

TEST(LoopbackListener, AnswersGarbageWithoutTheHandler) {
    lb::Listener listener;
    std::string reply;
    std::thread client([&] {
        reply = loopback_exchange(listener.port(), "hello there\r\n\r\n");
        loopback_exchange(listener.port(), "GET / HTTP/1.1\r\n\r\n");
    });
    int calls = 0;
    EXPECT_TRUE(listener.serve(
        [&](const lb::Request&) {
            ++calls;
            return page(true);
        },
        30.0));
    client.join();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(reply.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << reply;
}

TEST(LoopbackListener, TheWaitEndsAtItsTimeOnTheClockOrWhenStopped) {
    {
        qb_test::FakeClockScope clock;
        lb::Listener listener;
        std::thread mover([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            clock.advance(301);
        });
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(listener.serve([](const lb::Request&) { return page(true); }, 300.0));
        mover.join();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
    {
        lb::Listener listener;
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            listener.stop();
        });
        EXPECT_FALSE(listener.serve([](const lb::Request&) { return page(true); }, 300.0));
        stopper.join();
    }
    {
        lb::Listener listener;
        const std::uint16_t port = listener.port();
        listener.close();
        EXPECT_FALSE(listener.serve([](const lb::Request&) { return page(true); }, 300.0));
        EXPECT_EQ(loopback_exchange(port, "GET / HTTP/1.1\r\n\r\n"), "(refused)");
    }
}
