// What the service connectors' tests share: the error an operation raises, the requests in
// the order they came, and every fault a service can show played on the one route an operation
// writes to (the error kind and sentence the operation raises, and how often the route was
// asked: once, twice for the one retry the service asked for, never more).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "connectors_fixture.hpp"

namespace connectors_test {

// The ConnectorError the operation raises; a test failure when it raises none.
inline connectors::base::ConnectorError error_of(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const connectors::base::ConnectorError& error) {
        return error;
    }
    ADD_FAILURE() << "no ConnectorError";
    return connectors::base::ConnectorError("none", "none");
}

// "METHOD path" of every request so far, "METHOD hostpath" with the host.
inline std::vector<std::string> sent(const FakeService& fake, bool with_host = false) {
    std::vector<std::string> out;
    for (const Received& r : fake.requests()) {
        out.push_back(r.method + " " + (with_host ? r.host : std::string()) + r.path);
    }
    return out;
}

struct FaultCase {
    std::string name;
    std::vector<Reply> replies;
    std::string kind;     // empty: the operation succeeds
    std::string message;  // the whole sentence; one ending in "(" is its beginning
    std::size_t sends = 1;
    bool silent = false;  // played with a client that gives up after a second
};

// ok is the route's successful reply, given after a wait the service asked for.
inline std::vector<FaultCase> fault_cases(const Reply& ok) {
    return {
        {"byte-order mark",
         {faults::bom(ok.body.empty() ? Json::object() : Json::parse(ok.body))},
         "network",
         "Couldn't reach the server ("},
        {"401", {faults::status(401)}, "auth", "Simulated failure"},
        {"403", {faults::status(403)}, "refused", "Simulated failure"},
        {"404", {faults::status(404)}, "not_found", "Simulated failure"},
        {"409", {faults::status(409)}, "refused", "Simulated failure"},
        {"422", {faults::status(422)}, "refused", "Simulated failure"},
        {"429 without a wait", {faults::rate_limited()}, "rate_limited", "Too many requests"},
        {"429 with a wait, then done", {faults::rate_limited("1"), ok}, "", "", 2},
        {"500", {faults::status(500)}, "network", "Simulated failure"},
        {"503", {faults::unavailable()}, "network", "Service unavailable"},
        {"503 with a wait, then done", {faults::unavailable("1"), ok}, "", "", 2},
        {"an HTML page", {faults::html(502)}, "network", "HTTP 502"},
        {"not JSON", {faults::not_json()}, "network", "Couldn't reach the server ("},
        {"a dropped connection", {faults::dropped()}, "network", "Couldn't reach the server ("},
        {"a silent server", {faults::silent()}, "network", "Couldn't reach the server (", 1, true},
    };
}

// Plays each case on method and pattern (the other routes answer as the test set them up) and
// runs the operation. A retried request sends the very same bytes again.
inline void expect_faults(FakeService& fake, const std::string& method, const std::string& pattern,
                          const std::vector<FaultCase>& cases,
                          const std::function<void()>& operation) {
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        fake.clear();
        fake.on(method, pattern, c.replies);
        std::unique_ptr<platform::http::ScopedTransport> quick;
        if (c.silent) {
            quick = std::make_unique<platform::http::ScopedTransport>(fake.transport(1.0));
        }
        try {
            operation();
            EXPECT_EQ(c.kind, "") << "the operation succeeded";
        } catch (const connectors::base::ConnectorError& error) {
            EXPECT_EQ(error.kind, c.kind);
            if (!c.message.empty() && c.message.back() == '(') {
                EXPECT_TRUE(error.message.starts_with(c.message)) << error.message;
            } else {
                EXPECT_EQ(error.message, c.message);
            }
        }
        const std::vector<Received> sent = fake.requests(method, pattern);
        EXPECT_EQ(sent.size(), c.sends);
        if (sent.size() == 2) {
            EXPECT_EQ(sent[0].target, sent[1].target);
            EXPECT_EQ(sent[0].body, sent[1].body);
        }
    }
}

}  // namespace connectors_test
