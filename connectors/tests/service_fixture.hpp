// What the tests of the service connectors share: a fixture on a fake clock, the error a call
// raises, the requests in the order they came, the entry the sync engine hands over, and every
// fault a service can show with the ConnectorError each must give and the requests the one call
// may make.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "connectors_fixture.hpp"
#include "foundation/time.hpp"

namespace connectors_test {

using connectors::base::ConnectorError;
using connectors::base::PushEntry;
using foundation::LocalDateTime;

// 2024-05-01 08:00 UTC, a Wednesday in Berlin summer time.
inline constexpr double NOW = 1'714'550'400.0;

// A FakeServiceTest whose clock stands at NOW (the tokens' expiries count from it).
class ServiceTest : public FakeServiceTest {
  protected:
    void SetUp() override {
        FakeServiceTest::SetUp();
        clock_ = std::make_unique<qb_test::FakeClockScope>(NOW);
    }
    void TearDown() override {
        clock_.reset();
        FakeServiceTest::TearDown();
    }

    std::unique_ptr<qb_test::FakeClockScope> clock_;
};

// The ConnectorError the call raises; a failure of the test (and an error of kind "none") when
// it raises none.
inline ConnectorError raised(const std::function<void()>& call) {
    try {
        call();
        ADD_FAILURE() << "no ConnectorError";
    } catch (const ConnectorError& error) {
        return error;
    }
    return ConnectorError("none", "none");
}

// "METHOD path" of every request so far, "METHOD hostpath" with the host.
inline std::vector<std::string> sent(const FakeService& fake, bool with_host = false) {
    std::vector<std::string> out;
    for (const Received& r : fake.requests()) {
        out.push_back(r.method + " " + (with_host ? r.host : std::string()) + r.path);
    }
    return out;
}

// A confirmed local entry as the sync engine hands it over.
inline PushEntry push_entry(const LocalDateTime& start, const LocalDateTime& end,
                            const std::string& project_id, const std::string& task_id,
                            const std::string& notes = "Design review") {
    PushEntry e;
    e.date = start.date();
    e.start = start;
    e.end = end;
    e.hours = (end - start).total_seconds() / 3600.0;
    e.notes = notes;
    e.project_id = project_id;
    e.task_id = task_id;
    e.entry_id = "local-1";
    return e;
}

// An entry of 09:00 to 10:30 on Wednesday 1 May 2024 (Berlin summer time, UTC+2).
inline PushEntry push_entry(const std::string& project_id, const std::string& task_id = "") {
    return push_entry({2024, 5, 1, 9}, {2024, 5, 1, 10, 30}, project_id, task_id);
}

// Entries in New York on either side of both daylight-saving changes of 2024 and across each
// (the night of 10 March loses an hour, that of 3 November gains one), with the instants the
// service must see. Run them under qb_test::TzScope("America/New_York").
struct DstCase {
    LocalDateTime start, end;
    const char* utc_start;
    const char* utc_end;
    std::int64_t ms_start;
    int seconds;  // the time that really passes
};

inline const std::vector<DstCase>& dst_cases() {
    static const std::vector<DstCase> cases = {
        {{2024, 3, 9, 9},
         {2024, 3, 9, 17},
         "2024-03-09T14:00:00Z",
         "2024-03-09T22:00:00Z",
         1709992800000,
         8 * 3600},
        {{2024, 3, 10, 1, 30},
         {2024, 3, 10, 3, 30},
         "2024-03-10T06:30:00Z",
         "2024-03-10T07:30:00Z",
         1710052200000,
         3600},
        {{2024, 3, 11, 9},
         {2024, 3, 11, 17},
         "2024-03-11T13:00:00Z",
         "2024-03-11T21:00:00Z",
         1710162000000,
         8 * 3600},
        {{2024, 11, 2, 9},
         {2024, 11, 2, 17},
         "2024-11-02T13:00:00Z",
         "2024-11-02T21:00:00Z",
         1730552400000,
         8 * 3600},
        {{2024, 11, 3, 0, 30},
         {2024, 11, 3, 2, 30},
         "2024-11-03T04:30:00Z",
         "2024-11-03T07:30:00Z",
         1730608200000,
         3 * 3600},
        {{2024, 11, 4, 9},
         {2024, 11, 4, 17},
         "2024-11-04T14:00:00Z",
         "2024-11-04T22:00:00Z",
         1730728800000,
         8 * 3600},
    };
    return cases;
}

// One fault every service is tested with, as the service plays it on a route.
struct FaultCase {
    std::string name;
    std::vector<Reply> replies;
    std::string kind;     // empty: the call succeeds
    std::string message;  // the sentence, or its beginning when it ends in "..."
    std::optional<int> status;
    std::size_t sends;  // the requests the one call makes (two only after a named wait)
    bool silent = false;
};

inline std::vector<FaultCase> fault_cases() {
    const std::string offline = "Couldn't reach the server (...";
    return {
        {"401", {faults::status(401, "Invalid token")}, "auth", "Invalid token", 401, 1},
        {"403", {faults::status(403, "No access")}, "refused", "No access", 403, 1},
        {"404", {faults::status(404, "Not found")}, "not_found", "Not found", 404, 1},
        {"409", {faults::status(409, "Conflict")}, "refused", "Conflict", 409, 1},
        {"422", {faults::status(422, "Invalid entry")}, "refused", "Invalid entry", 422, 1},
        {"429 without a wait",
         {faults::rate_limited()},
         "rate_limited",
         "Too many requests",
         429,
         1},
        {"429 with Retry-After twice",
         {faults::rate_limited("1"), faults::rate_limited("1")},
         "rate_limited",
         "Too many requests",
         429,
         2},
        {"500", {faults::status(500, "Oops")}, "network", "Oops", 500, 1},
        {"503", {faults::unavailable()}, "network", "Service unavailable", 503, 1},
        {"HTML error page", {faults::html(502)}, "network", "HTTP 502", 502, 1},
        {"byte-order mark", {faults::bom({{"id", 1}})}, "network", offline, 200, 1},
        {"not JSON", {faults::not_json()}, "network", offline, 200, 1},
        {"dropped", {faults::dropped()}, "network", offline, std::nullopt, 1},
        {"silent", {faults::silent()}, "network", offline, std::nullopt, 1, true},
    };
}

// The same, and a 429 and a 503 that name a wait followed by the route's successful reply: the
// call then succeeds after its one retry.
inline std::vector<FaultCase> fault_cases(const Reply& ok) {
    std::vector<FaultCase> cases = fault_cases();
    cases.push_back({"429 with a wait, then done", {faults::rate_limited("1"), ok}, "", "", {}, 2});
    cases.push_back({"503 with a wait, then done", {faults::unavailable("1"), ok}, "", "", {}, 2});
    return cases;
}

// The same for a create, which goes out once: a 503 that names a wait is not tried again (the
// service behind may have taken the create), and the call fails with it.
inline std::vector<FaultCase> create_fault_cases(const Reply& ok) {
    std::vector<FaultCase> cases = fault_cases(ok);
    for (FaultCase& c : cases) {
        if (c.name == "503 with a wait, then done") {
            c = {"503 with a wait", c.replies, "rate_limited", "Service unavailable", 503, 1};
        }
    }
    return cases;
}

// Plays each case on the route (the other routes answer as the test set them up) and makes the
// call once for it: the call fails with the case's kind, sentence and status (or succeeds when
// the case names no kind), after exactly the case's number of requests to the route; a retried
// request sends the very same bytes again.
inline void expect_faults(FakeService& fake, const std::string& method, const std::string& pattern,
                          const std::vector<FaultCase>& cases, const std::function<void()>& call) {
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        fake.on(method, pattern, c.replies);
        fake.clear();
        std::optional<platform::http::ScopedTransport> impatient;
        if (c.silent) {
            impatient.emplace(fake.transport(1.0));
        }
        try {
            call();
            EXPECT_EQ(c.kind, "") << "the call succeeded";
        } catch (const ConnectorError& error) {
            EXPECT_EQ(error.kind, c.kind);
            if (c.message.ends_with("...")) {
                EXPECT_TRUE(error.message.starts_with(c.message.substr(0, c.message.size() - 3)))
                    << error.message;
            } else {
                EXPECT_EQ(error.message, c.message);
            }
            EXPECT_EQ(error.status, c.status);
        }
        const std::vector<Received> sent = fake.requests(method, pattern);
        EXPECT_EQ(sent.size(), c.sends) << "nothing sent twice";
        if (sent.size() == 2) {
            EXPECT_EQ(sent[0].target, sent[1].target);
            EXPECT_EQ(sent[0].body, sent[1].body);
        }
    }
}

// Every fault of the table on the route.
inline void expect_faults(FakeService& fake, const std::string& method, const std::string& pattern,
                          const std::function<void()>& call) {
    expect_faults(fake, method, pattern, fault_cases(), call);
}

// Every fault of the table on the route, where overrides (fault name -> what this service makes
// of it instead; the fault's replies kept when the override names none) do not say otherwise.
inline void expect_faults(FakeService& fake, const std::string& method, const std::string& pattern,
                          const std::function<void()>& call,
                          const std::map<std::string, FaultCase>& overrides) {
    std::vector<FaultCase> cases = fault_cases();
    for (FaultCase& c : cases) {
        if (const auto found = overrides.find(c.name); found != overrides.end()) {
            std::vector<Reply> replies = std::move(c.replies);
            c = found->second;
            c.name = found->first;
            if (c.replies.empty()) {
                c.replies = std::move(replies);
            }
        }
    }
    expect_faults(fake, method, pattern, cases, call);
}

// One reply of the listing a create's record is looked for in, and what the look gives: the
// record, none, records it cannot tell apart, or (unreadable) a network error with the
// sentence of a partial listing.
struct FoundCase {
    std::string name;
    Reply reply;
    connectors::base::Found found;
    bool unreadable = false;
    std::unordered_set<std::string> taken = {};  // the ledger's ids, given to the look
};

// Plays each case on the route and looks: the id or none as the case says, or the error with
// the sentence; then hands the look's request on the route to check.
inline void expect_found(
    FakeService& fake, const std::string& method, const std::string& pattern,
    const std::vector<FoundCase>& cases,
    const std::function<connectors::base::Found(const std::unordered_set<std::string>& taken)>&
        find,
    const std::string& unreadable, const std::function<void(const Received&)>& check = {}) {
    for (const FoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        fake.on(method, pattern, c.reply);
        fake.clear();
        if (c.unreadable) {
            // Not knowing is never "not there": a create would be made twice.
            const ConnectorError error = raised([&] { find(c.taken); });
            EXPECT_EQ(error.kind, "network");
            EXPECT_EQ(error.message, unreadable);
        } else {
            EXPECT_EQ(find(c.taken), c.found);
        }
        if (check) {
            check(fake.requests(method, pattern).at(0));
        }
    }
}

// A reply not of the service's shape on one route of the project listing: the projects the
// listing still gives, and the words it names the route's rows by.
struct OddListing {
    std::string route;  // a pattern of FakeService::on
    Reply reply;
    std::size_t projects;
    std::string words;
};

// Plays each case over the routes of a whole listing (set up by whole, once before each case):
// the listing is partial and says so, naming the service and the rows; then, whole again, it
// says nothing.
inline void expect_partial_listings(FakeService& fake, connectors::base::Connector& connector,
                                    const std::vector<OddListing>& cases,
                                    const std::function<void()>& whole) {
    for (const OddListing& c : cases) {
        SCOPED_TRACE(c.route + " " + c.reply.body);
        whole();
        fake.on("GET", c.route, c.reply);
        EXPECT_EQ(connector.list_projects().size(), c.projects);
        EXPECT_EQ(connector.partial_listing,
                  connector.label() + " sent a page of " + c.words +
                      " that Quillbrook couldn't read, so the list is partial.");
    }
    whole();
    connector.list_projects();
    EXPECT_EQ(connector.partial_listing, "");
}

}  // namespace connectors_test
