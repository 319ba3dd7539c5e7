// A service's own API description as the judge of the requests our connectors send: Prism
// (@stoplight/prism-cli, pinned in tests/e2e/node) runs as a validating mock on 127.0.0.1, and a
// FakeService route hands it each request as the connector sent it through libcurl and TLS,
// with the description's base path taken off (Prism does not mount the path of its servers).
//
//     qb_test::Prism prism(qb_test::api_description("harvest/harvest-openapi.yaml"), "/v2");
//     prism.serve(fake, "api.harvestapp.com");     // every request under /v2 on that host
//     ... the connector sends its requests ...
//     EXPECT_TRUE(prism.all_ok()) << prism.report();
//
// A request fails the check when Prism answers 400 or 422, or lists a violation whose location
// begins with "request" in its sl-violations header; violations of Prism's own example replies
// are not ours and are passed over. Starting Prism takes a few seconds (the large Xero
// accounting description about twenty): start one per test program.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "qb_test/fake_service.hpp"

namespace qb_test {

// A copy of a service's API description kept in tests/e2e/apis (see its SOURCES.md), by its
// path there ("harvest/harvest-openapi.yaml").
std::filesystem::path api_description(const std::string& relative);

// What Prism made of one request.
struct PrismCheck {
    std::string method;
    std::string path;  // as Prism saw it: without the base path
    int status = 0;
    std::vector<std::string> violations;  // of the request: "location: message"

    bool ok() const;
    std::string describe() const;
};

class Prism {
  public:
    // Starts Prism on the description and waits until it listens; throws std::runtime_error
    // with Prism's own output when it does not come up.
    Prism(std::filesystem::path description, std::string base_path);
    // Starts Prism on each (description, base path) at once, then waits until all listen: the
    // several files of one service start in the time of one. The Prisms end with the thread that
    // called this (as with the constructor), so call it from the test's own thread.
    static std::vector<std::unique_ptr<Prism>> start_together(
        const std::vector<std::pair<std::filesystem::path, std::string>>& descriptions);
    // Ends the Prism process this object started.
    ~Prism();
    Prism(const Prism&) = delete;
    Prism& operator=(const Prism&) = delete;

    int port() const { return port_; }

    // Hands the request to Prism and gives Prism's reply; the check is kept.
    Reply forward(const Received& request);
    // Routes every method under the base path on the host to forward().
    void serve(FakeService& fake, const std::string& host);

    std::vector<PrismCheck> checks() const;
    void clear();
    // Whether every request so far passed, and a line for each that did not.
    bool all_ok() const;
    std::string report() const;

  private:
    struct Deferred {};
    // Starts the process without waiting for it.
    Prism(std::filesystem::path description, std::string base_path, Deferred);
    // Picks a free port and starts Prism on it, its output in log_.
    void launch();
    void wait_until_listening();

    std::filesystem::path description_;
    std::string base_path_;
    std::filesystem::path log_;
    pid_t pid_ = -1;
    int port_ = 0;
    int port_taken_ = 0;  // times the chosen port was taken before Prism bound it
    mutable std::mutex mutex_;
    std::vector<PrismCheck> checks_;
};

}  // namespace qb_test
