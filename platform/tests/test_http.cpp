// The libcurl backend of the HTTPS client against real TLS servers on loopback: what goes out,
// what comes back, and each way of not getting a reply.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http.hpp"
#include "qb_test/https_server.hpp"
#include "qb_test/support.hpp"

namespace http = platform::http;
using Kind = http::TransportError::Kind;

namespace {

http::Request get(const std::string& url) {
    http::Request request;
    request.url = url;
    return request;
}

// The kind of the TransportError that sending the request raises.
Kind failure_kind(http::Transport& transport, const http::Request& request) {
    try {
        transport.send(request);
    } catch (const http::TransportError& e) {
        const std::string host = request.url.substr(8, request.url.find('/', 8) - 8);
        EXPECT_EQ(std::string(e.what()).rfind("Could not reach " + host + ": ", 0), 0u) << e.what();
        return e.kind();
    }
    ADD_FAILURE() << "a reply came back";
    return Kind::other;
}

// A port on 127.0.0.1 where nothing listens.
int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The method and the Content-Length the request came with ("none" without one).
std::string method_and_length(const httplib::Request& req) {
    return req.method + " " +
           (req.has_header("Content-Length") ? req.get_header_value("Content-Length") : "none");
}

http::CurlTransport transport_to(int port, bool trust_test_authority = true) {
    http::CurlOptions options;
    options.connect_to = {"graph.microsoft.com:443:127.0.0.1:" + std::to_string(port),
                          "example.org:443:127.0.0.1:" + std::to_string(port)};
    if (trust_test_authority) {
        options.ca_file = qb_test::test_certificates().ca_file;
    }
    return http::CurlTransport(options);
}

}  // namespace

TEST(HttpsClient, SendsMethodHeadersAndBodyAndReturnsTheWholeReply) {
    qb_test::HttpsServer service;
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> seen_headers;
    std::string seen_body, seen_host, seen_query;
    service.server().Post("/v1.0/echo", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        for (const auto& [name, value] : req.headers) {
            seen_headers.emplace_back(name, value);
        }
        seen_body = req.body;
        seen_host = req.get_header_value("Host");
        seen_query = req.get_param_value("q");
        res.set_header("X-Reply", "yes");
        res.set_content("{\"ok\": true}", "application/json");
    });
    auto transport = service.transport();
    http::Request request;
    request.method = "POST";
    request.url = "https://graph.microsoft.com/v1.0/echo?q=a%20b";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                       {"Authorization", "Bearer t0k"}};
    request.body = "a=1&b=x+y";
    const http::Response response = transport->send(request);

    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.reason, "OK");
    EXPECT_EQ(response.body, "{\"ok\": true}");
    EXPECT_EQ(response.header("x-REPLY"), "yes");
    EXPECT_EQ(response.header("Content-Type"), "application/json");
    EXPECT_FALSE(response.header("X-Missing"));
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen_body, "a=1&b=x+y");
    EXPECT_EQ(seen_host, "graph.microsoft.com");
    EXPECT_EQ(seen_query, "a b");
    auto value_of = [&](const std::string& name) {
        for (const auto& [key, value] : seen_headers) {
            if (key == name) {
                return value;
            }
        }
        return std::string("(absent)");
    };
    EXPECT_EQ(value_of("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(value_of("Authorization"), "Bearer t0k");
    EXPECT_EQ(value_of("Expect"), "(absent)");
}

TEST(HttpsClient, AnEmptyBodyIsSentAsOneOfLengthZeroWhereTheMethodTakesOne) {
    qb_test::HttpsServer service;
    std::mutex mutex;
    std::vector<std::string> lengths;
    auto record = [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        lengths.push_back(method_and_length(req));
        res.set_content("{}", "application/json");
    };
    service.server().Put("/t", record);
    service.server().Patch("/t", record);
    service.server().Post("/t", record);
    service.server().Delete("/t", record);
    service.server().Get("/t", record);
    auto transport = service.transport();
    for (const char* method : {"PUT", "PATCH", "POST", "DELETE", "GET"}) {
        http::Request request = get("https://graph.microsoft.com/t");
        request.method = method;
        request.timeout_seconds = 3;
        EXPECT_EQ(transport->send(request).status, 200) << method;
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(lengths,
              (std::vector<std::string>{"PUT 0", "PATCH 0", "POST 0", "DELETE none", "GET none"}));
}

TEST(HttpsClient, AnErrorStatusIsAReplyAndRaiseForStatusCarriesIt) {
    qb_test::HttpsServer service;
    service.server().Get("/v1.0/denied", [](const httplib::Request&, httplib::Response& res) {
        res.status = 401;
        res.set_content("{\"error\": {\"code\": \"InvalidAuthenticationToken\"}}",
                        "application/json");
    });
    service.server().Get("/v1.0/moved", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("https://graph.microsoft.com/v1.0/denied");
    });
    auto transport = service.transport();

    const http::Response denied = transport->send(get("https://graph.microsoft.com/v1.0/denied"));
    EXPECT_EQ(denied.status, 401);
    EXPECT_EQ(denied.reason, "Unauthorized");
    try {
        http::raise_for_status(denied);
        FAIL() << "no HttpError";
    } catch (const http::HttpError& e) {
        EXPECT_EQ(e.status(), 401);
        EXPECT_EQ(e.reason(), "Unauthorized");
        EXPECT_EQ(e.body(), "{\"error\": {\"code\": \"InvalidAuthenticationToken\"}}");
        EXPECT_STREQ(e.what(), "HTTP Error 401: Unauthorized");
    }

    // Redirects are not followed: the 302 itself comes back.
    const http::Response moved = transport->send(get("https://graph.microsoft.com/v1.0/moved"));
    EXPECT_EQ(moved.status, 302);
    EXPECT_EQ(moved.header("Location"), "https://graph.microsoft.com/v1.0/denied");
}

TEST(HttpsClient, ErrorBodyLimitKeepsOnlyTheStartOfAnErrorReply) {
    qb_test::HttpsServer service;
    const std::string big(1 << 20, 'x');
    service.server().Get("/v1.0/big-error", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content(big, "text/plain");
    });
    service.server().Get("/v1.0/big-ok", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(big, "text/plain");
    });
    auto transport = service.transport();
    http::Request request = get("https://graph.microsoft.com/v1.0/big-error");
    request.error_body_limit = 65536;
    const http::Response cut = transport->send(request);
    EXPECT_EQ(cut.status, 500);
    EXPECT_EQ(cut.body.size(), 65536u);
    EXPECT_TRUE(cut.body_truncated);

    request.url = "https://graph.microsoft.com/v1.0/big-ok";
    const http::Response whole = transport->send(request);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body.size(), big.size());
    EXPECT_FALSE(whole.body_truncated);

    request.url = "https://graph.microsoft.com/v1.0/big-error";
    request.error_body_limit.reset();
    EXPECT_EQ(transport->send(request).body.size(), big.size());
}

TEST(HttpsClient, EachWayOfNotGettingAReplyIsATransportError) {
    qb_test::HttpsServer service;
    service.server().Get("/v1.0/ok", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{}", "application/json");
    });
    // Refused: nothing listens on the port.
    {
        auto transport = transport_to(closed_port());
        EXPECT_EQ(failure_kind(transport, get("https://graph.microsoft.com/v1.0/ok")),
                  Kind::connect);
    }
    // The certificate is not signed by a trusted authority, or names another host.
    {
        auto untrusting = transport_to(service.port(), false);
        EXPECT_EQ(failure_kind(untrusting, get("https://graph.microsoft.com/v1.0/ok")), Kind::tls);
        auto trusting = transport_to(service.port());
        EXPECT_EQ(failure_kind(trusting, get("https://example.org/v1.0/ok")), Kind::tls);
        EXPECT_EQ(trusting.send(get("https://graph.microsoft.com/v1.0/ok")).status, 200);
    }
    // The server takes the connection and drops it at once.
    {
        qb_test::RawListener dropper(qb_test::RawListener::Mode::drop);
        auto transport = transport_to(dropper.port());
        const Kind kind = failure_kind(transport, get("https://graph.microsoft.com/v1.0/ok"));
        EXPECT_TRUE(kind == Kind::tls || kind == Kind::dropped) << static_cast<int>(kind);
    }
}

TEST(HttpsClient, AReplyCutOffHalfWayIsDropped) {
    qb_test::HttpsServer service;
    service.server().Get("/v1.0/half", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(1000, "application/json",
                                 [](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset > 0) {
                                         return false;  // breaks the connection
                                     }
                                     sink.write("{\"value\": [", 11);
                                     return true;
                                 });
    });
    auto transport = service.transport();
    EXPECT_EQ(failure_kind(*transport, get("https://graph.microsoft.com/v1.0/half")),
              Kind::dropped);
}

TEST(HttpsClient, ASilentServerTimesOutAtTheConnectionAndWhileWaitingForTheReply) {
    // Silent before the TLS handshake.
    {
        qb_test::RawListener silent(qb_test::RawListener::Mode::silent);
        auto inner = std::make_shared<http::CurlTransport>(transport_to(silent.port()));
        qb_test::ShortTimeout transport(inner, 1.0);
        EXPECT_EQ(failure_kind(transport, get("https://graph.microsoft.com/v1.0/ok")),
                  Kind::timeout);
    }
    // Connected, request sent, no reply. The handler's state outlives the server, whose
    // threads may still be waking from the wait when the test ends.
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    qb_test::HttpsServer service;
    service.server().Get("/v1.0/slow", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return release; });
        res.set_content("{}", "application/json");
    });
    service.server().Get("/v1.0/next", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("next", "text/plain");
    });
    qb_test::ShortTimeout transport(service.transport(), 1.0);
    EXPECT_EQ(failure_kind(transport, get("https://graph.microsoft.com/v1.0/slow")), Kind::timeout);
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    // The connection that waited is not used again: the late reply is never taken for the
    // next request's.
    EXPECT_EQ(transport.send(get("https://graph.microsoft.com/v1.0/next")).body, "next");
}

// libcurl comes with the client's own library, opened by the first request: in a fresh process,
// a transport that has sent nothing maps neither, and one reply over TLS later both are mapped.
TEST(HttpsClient, LibcurlIsMappedOnlyOnceARequestIsSent) {
    const auto maps = [] { return qb_test::read_file("/proc/self/maps"); };
    const auto sends_through_the_opened_library = [&] {
        http::CurlTransport idle;
        const std::string before = maps();
        if (before.find("libcurl") != std::string::npos ||
            before.find("libplatform_http") != std::string::npos) {
            return 1;
        }
        qb_test::HttpsServer service;
        service.server().Get("/t", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("up", "text/plain");
        });
        if (service.transport()->send(get("https://graph.microsoft.com/t")).body != "up") {
            return 2;
        }
        const std::string after = maps();
        if (after.find("libcurl") == std::string::npos ||
            after.find("libplatform_http") == std::string::npos) {
            return 3;
        }
        return 0;
    };
    const qb_test::FreshProcessDeathTests fresh;
    EXPECT_EXIT(std::_Exit(sends_through_the_opened_library()), testing::ExitedWithCode(0), "");
}

TEST(HttpsClient, RefusesAddressesThatAreNotHttp) {
    http::CurlTransport transport;
    EXPECT_THROW(transport.send(get("ftp://graph.microsoft.com/x")), std::invalid_argument);
    EXPECT_THROW(transport.send(get("not a url")), std::invalid_argument);
}

TEST(HttpsClient, ServesSeveralThreadsAtOnce) {
    qb_test::HttpsServer service;
    service.server().Get("/v1.0/n", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.get_param_value("i"), "text/plain");
    });
    auto transport = service.transport();
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&, i] {
            const auto reply =
                transport->send(get("https://graph.microsoft.com/v1.0/n?i=" + std::to_string(i)));
            if (reply.body == std::to_string(i)) {
                ++right;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(right.load(), 6);
}

// The requests of a process to one host go over one kept-alive connection, whichever transport
// object sends them, and nothing one request set is left on it for the next.
TEST(HttpsClient, RequestsToOneHostShareOneConnectionAndNothingCarriesOver) {
    qb_test::HttpsServer service;
    service.server().set_keep_alive_max_count(100);  // as a real service allows
    std::mutex mutex;
    std::vector<std::string> seen;
    auto record = [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        seen.push_back(method_and_length(req) + " [" + req.body + "]" +
                       (req.has_header("X-Once") ? " X-Once" : ""));
        res.set_content("reply to " + req.method, "text/plain");
    };
    service.server().Get("/t", record);  // HEAD too
    service.server().Post("/t", record);
    service.server().Put("/t", record);
    service.server().Delete("/t", record);
    struct Case {
        const char* method;
        std::string body;
        http::Headers headers;
        std::string body_back;
        std::string seen;
    };
    const std::vector<Case> cases = {
        {"POST", "a=1", {{"X-Once", "1"}}, "reply to POST", "POST 3 [a=1] X-Once"},
        {"HEAD", "", {}, "", "HEAD none []"},
        {"GET", "", {}, "reply to GET", "GET none []"},
        {"PUT", "", {}, "reply to PUT", "PUT 0 []"},
        {"POST", "b", {}, "reply to POST", "POST 1 [b]"},
        {"DELETE", "", {}, "reply to DELETE", "DELETE none []"},
        {"GET", "", {}, "reply to GET", "GET none []"},
    };
    const auto first = service.transport();
    const auto second = service.transport();
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        http::Request request = get("https://graph.microsoft.com/t");
        request.method = c.method;
        request.body = c.body;
        request.headers = c.headers;
        const http::Response response = (i % 2 == 0 ? first : second)->send(request);
        EXPECT_EQ(response.status, 200) << i;
        EXPECT_EQ(response.body, c.body_back) << i;
        expected.push_back(c.seen);
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(service.connections(), 1);
}

// A connection carries only requests made under the rules it was verified and routed under:
// another authority file, the system's authorities or another mapping of the host each open
// one of their own.
TEST(HttpsClient, RequestsUnderOtherRulesDoNotShareAConnection) {
    qb_test::HttpsServer service;
    qb_test::HttpsServer other;
    service.server().Get("/who", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("service", "text/plain");
    });
    other.server().Get("/who", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("other", "text/plain");
    });
    const http::Request who = get("https://graph.microsoft.com/who");
    const auto trusting = service.transport();
    EXPECT_EQ(trusting->send(who).body, "service");

    http::CurlOptions system_store;
    system_store.connect_to = service.connect_to();
    http::CurlTransport untrusting(system_store);
    EXPECT_EQ(failure_kind(untrusting, who), Kind::tls);

    http::CurlOptions copied = system_store;
    copied.ca_file = qb_test::make_temp_dir("ca") / "copy.pem";
    qb_test::write_file(*copied.ca_file, qb_test::read_file(qb_test::test_certificates().ca_file));
    EXPECT_EQ(http::CurlTransport(copied).send(who).body, "service");
    EXPECT_EQ(service.connections(), 3);

    EXPECT_EQ(other.transport()->send(who).body, "other");
    EXPECT_EQ(trusting->send(who).body, "service");
    EXPECT_EQ(service.connections(), 3);
    EXPECT_EQ(other.connections(), 1);
}

// A kept connection the server has closed since is no failure: the next request goes out on a
// new one.
TEST(HttpsClient, AKeptConnectionTheServerClosedIsReplacedByANewOne) {
    qb_test::HttpsServer service;
    service.server().set_keep_alive_timeout(1);
    service.server().Get("/t", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("up", "text/plain");
    });
    const auto transport = service.transport();
    EXPECT_EQ(transport->send(get("https://graph.microsoft.com/t")).body, "up");
    // The server's thread is done with the connection once it has closed it.
    ASSERT_TRUE(qb_test::eventually([&] { return service.idle(); }));
    EXPECT_EQ(transport->send(get("https://graph.microsoft.com/t")).body, "up");
    EXPECT_EQ(service.connections(), 2);
}

// A request that goes out once is never sent again beneath its sender. The server here takes
// each such request that comes on a kept-alive connection and then drops the connection without
// a byte of the reply: libcurl would send it again on a new connection, and the server would
// take it twice. That is refused, and the exchange fails as dropped; a request without the rule
// keeps libcurl's second try. Bodies of each kind: a POST's, none (a POST whose fields are in
// its address) and a PUT's.
TEST(HttpsClient, ARequestThatGoesOutOnceIsNotSentAgainOnANewConnection) {
    qb_test::HttpsServer service;
    std::mutex mutex;
    std::vector<std::string> taken;
    auto take = [&](const httplib::Request& req, httplib::Response& res) {
        const bool kept = service.note_request(req) > 0;
        if (req.method != "GET") {
            std::lock_guard lock(mutex);
            taken.push_back(req.method + " [" + req.body + "]");
            if (kept) {
                service.drop_connection(req);
                return;
            }
        }
        res.set_content("taken", "text/plain");
    };
    service.server().Get("/t", take);
    service.server().Post("/t", take);
    service.server().Put("/t", take);
    const auto transport = service.transport();
    for (const bool once : {false, true}) {
        for (const auto& [method, body] : std::vector<std::pair<std::string, std::string>>{
                 {"POST", R"({"hours": 1.5})"}, {"POST", ""}, {"PUT", "hours=1.5"}}) {
            SCOPED_TRACE(method + " [" + body + "]" + (once ? " once" : ""));
            {
                std::lock_guard lock(mutex);
                taken.clear();
            }
            // A connection kept alive for the request to go out on.
            ASSERT_EQ(transport->send(get("https://graph.microsoft.com/t")).body, "taken");
            http::Request request = get("https://graph.microsoft.com/t");
            request.method = method;
            request.body = body;
            request.send_once = once;
            const std::string sent = method + " [" + body + "]";
            if (once) {
                EXPECT_EQ(failure_kind(*transport, request), Kind::dropped);
                std::lock_guard lock(mutex);
                EXPECT_EQ(taken, std::vector<std::string>{sent});
            } else {
                EXPECT_EQ(transport->send(request).body, "taken");
                std::lock_guard lock(mutex);
                EXPECT_EQ(taken, (std::vector<std::string>{sent, sent}));
            }
        }
    }
}

// Nor does such a request go out on a connection idle for 3 seconds or more, which a server
// may be closing just then; other requests still take it.
TEST(HttpsClient, ARequestThatGoesOutOnceLeavesALongIdleConnectionAlone) {
    qb_test::HttpsServer service;
    service.server().Get("/t", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("up", "text/plain");
    });
    service.server().Post("/t", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("taken", "text/plain");
    });
    // Two connections, each kept by a transport of its own (a copy of the authority file gives
    // the second its own).
    const auto plain = service.transport();
    http::CurlOptions copied;
    copied.connect_to = service.connect_to();
    copied.ca_file = qb_test::make_temp_dir("ca") / "copy.pem";
    qb_test::write_file(*copied.ca_file, qb_test::read_file(qb_test::test_certificates().ca_file));
    http::CurlTransport once_transport(copied);
    http::Request once = get("https://graph.microsoft.com/t");
    once.method = "POST";
    once.send_once = true;
    ASSERT_EQ(plain->send(get("https://graph.microsoft.com/t")).body, "up");
    ASSERT_EQ(once_transport.send(once).body, "taken");
    ASSERT_EQ(service.connections(), 2);
    // Straight after, the request goes out on the kept connection.
    ASSERT_EQ(once_transport.send(once).body, "taken");
    EXPECT_EQ(service.connections(), 2);

    std::this_thread::sleep_for(std::chrono::milliseconds(3100));
    EXPECT_EQ(plain->send(get("https://graph.microsoft.com/t")).body, "up");
    EXPECT_EQ(service.connections(), 2);
    EXPECT_EQ(once_transport.send(once).body, "taken");
    EXPECT_EQ(service.connections(), 3);
}

// A forked process sends on connections of its own: those it was born with are its parent's,
// whose next request still goes out on the one it kept.
TEST(HttpsClient, AForkedProcessLeavesItsParentsConnectionsAlone) {
    qb_test::HttpsServer service;
    service.server().Get("/t", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("up", "text/plain");
    });
    const auto transport = service.transport();
    const http::Request up = get("https://graph.microsoft.com/t");
    ASSERT_EQ(transport->send(up).body, "up");
    const std::vector<int> codes =
        qb_test::run_in_children(1, [&](int) { return transport->send(up).body == "up" ? 0 : 2; });
    EXPECT_EQ(codes, std::vector<int>{0});
    EXPECT_EQ(service.connections(), 2);
    EXPECT_EQ(transport->send(up).body, "up");
    EXPECT_EQ(service.connections(), 2);
}

TEST(HttpsClient, TheFakeRecordsRequestsAndAnswersFromItsHandler) {
    http::FakeTransport fake([](const http::Request& r) {
        if (r.url.find("down") != std::string::npos) {
            throw http::TransportError(Kind::connect, "Could not reach down");
        }
        http::Response response;
        response.status = 200;
        response.body = r.body;
        return response;
    });
    http::ScopedTransport scope(std::shared_ptr<http::FakeTransport>(&fake, [](auto*) {}));
    http::Request request = get("https://up/");
    request.body = "hello";
    EXPECT_EQ(http::transport()->send(request).body, "hello");
    EXPECT_THROW(http::transport()->send(get("https://down/")), http::TransportError);
    ASSERT_EQ(fake.requests().size(), 2u);
    EXPECT_EQ(fake.requests()[0].url, "https://up/");
}
