// The outside services of the connectors, played over real TLS on loopback: one FakeService
// answers every service host (the test certificate covers their names) through libcurl's
// connect-to mapping, routes requests by method, host and path pattern to scripted replies or
// functions of the request, plays the faults a service can show, and records every request
// whole for the test to look at.
//
//     qb_test::FakeService fake;
//     fake.on("GET", "api.harvestapp.com/v2/users/me", Reply::json({{"id", 7}}));
//     fake.on("POST", "/v2/time_entries", {faults::rate_limited("1"), Reply::json(created)});
//     fake.on("PATCH", "/v2/time_entries/{id}", [](const Received& r) { ... });
//     platform::http::ScopedTransport scope(fake.transport());
//     ... the code under test ...
//     EXPECT_EQ(fake.count("POST", "/v2/time_entries"), 2u);
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/json.hpp"
#include "platform/http.hpp"
#include "qb_test/https_server.hpp"

namespace qb_test {

using Fields = std::vector<std::pair<std::string, std::string>>;

// One request as the fake received it.
struct Received {
    std::string method;
    std::string host;    // the Host header without its port
    std::string target;  // path and query as sent
    std::string path;    // the target's path, undecoded
    Fields query;        // the query's fields in order, form-decoded
    Fields headers;      // every header field (in name order: the server sorts them)
    std::string body;
    Fields params;        // what the route's {name} segments matched, undecoded
    bool matched = true;  // false: no route took it (it was answered 404)
    // It came on a connection that had carried a request before (one the client kept alive).
    bool reused = false;

    std::string url() const { return "https://" + host + target; }
    // The header's value, its name compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    std::optional<std::string> query_value(std::string_view name) const;
    std::optional<std::string> param(std::string_view name) const;
    // The body as JSON (throws foundation::JsonError when it is not) and as form fields.
    foundation::Json json() const;
    Fields form() const;
};

// A reply, or a fault in place of one.
struct Reply {
    enum class Fault {
        none,
        dropped,     // the status line and headers, then the connection closes mid-body
        silent,      // nothing at all until the fake goes away (give the client a ShortTimeout)
        pass,        // no reply of this route: the routes added before it answer
        unanswered,  // no byte of a reply: the connection closes at once
    };

    int status = 200;
    Fields headers;
    std::string body;
    Fault fault = Fault::none;
    // Of a pass: what goes out in place of the reply of the route that answers, once it took the
    // request; none: that route's reply.
    std::shared_ptr<const Reply> instead = nullptr;

    static Reply json(const foundation::Json& value, int status = 200, Fields headers = {});
    static Reply text(int status, std::string body,
                      std::string content_type = "text/plain; charset=utf-8");
    static Reply empty(int status = 204);
    // A handler's way to leave a request to the routes added before its own.
    static Reply pass();
    // The same, with the reply given going out in place of theirs: the service did what the
    // request asked, and its answer was lost or replaced on the way (a gateway's 503, a
    // connection that closed).
    static Reply pass_then(Reply instead);
};

// The faults of a service, ready to script on any route.
namespace faults {
// 200 with a UTF-8 byte-order mark before the JSON.
Reply bom(const foundation::Json& value);
// The status with the service's own error text in a JSON body {"message": text}.
Reply status(int status, const std::string& message = "Simulated failure");
// 429 and 503, with a Retry-After header when one is given.
Reply rate_limited(std::optional<std::string> retry_after = std::nullopt);
Reply unavailable(std::optional<std::string> retry_after = std::nullopt);
// An HTML error page, as a proxy or a web server sends one.
Reply html(int status = 500);
// A reply that is not JSON: plain words under a 2xx status.
Reply not_json(int status = 200);
Reply dropped();
Reply silent();
// No byte of a reply: the connection closes as soon as the request is read.
Reply unanswered();
}  // namespace faults

class FakeService {
  public:
    using Handler = std::function<Reply(const Received&)>;

    FakeService();
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // A route for the method ("*": any) and the pattern: "/path/{id}/more", or "host/path" to
    // take only that host. "{name}" matches one segment, "*" any one segment and "**" at the
    // end the rest of the path. The route added last that matches answers.
    FakeService& on(const std::string& method, const std::string& pattern, Handler handler);
    // The replies in turn, the last one again and again.
    FakeService& on(const std::string& method, const std::string& pattern,
                    std::vector<Reply> replies);
    FakeService& on(const std::string& method, const std::string& pattern, Reply reply);

    // Every request so far, in arrival order; those a method and pattern match; how many.
    std::vector<Received> requests() const;
    std::vector<Received> requests(const std::string& method, const std::string& pattern) const;
    std::size_t count(const std::string& method, const std::string& pattern) const;
    // The requests no route took.
    std::vector<Received> unmatched() const;
    // Forgets the requests (the routes stay).
    void clear();
    // Forgets the routes and the requests.
    void drop_routes();

    // The real libcurl transport sending every host's port 443 here, trusting only the test
    // authority; with a time-out, a ShortTimeout over it (for the silent fault).
    std::shared_ptr<platform::http::Transport> transport() const;
    std::shared_ptr<platform::http::Transport> transport(double timeout_seconds) const;
    int port() const { return server_.port(); }
    // No request is being answered and no connection is open at the server.
    bool idle() const { return server_.idle(); }

  private:
    struct Route;
    void handle(const httplib::Request& request, httplib::Response& response);

    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool closing_ = false;
    std::vector<std::shared_ptr<Route>> routes_;
    std::vector<Received> received_;
    HttpsServer server_;
};

}  // namespace qb_test
