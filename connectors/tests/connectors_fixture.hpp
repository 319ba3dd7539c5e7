// What the connector tests share: the library started once, connector credentials in memory
// (unless a test wants the real keyring), a fresh failure log, the services played by a
// FakeService over real TLS, and a test connector written on the base class.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "connectors/base.hpp"
#include "connectors/http.hpp"
#include "connectors/oauth.hpp"
#include "connectors/secrets.hpp"
#include "found_printer.hpp"
#include "foundation/json.hpp"
#include "foundation/text.hpp"
#include "oauth/internal.hpp"
#include "platform/http.hpp"
#include "qb_test/fake_service.hpp"
#include "qb_test/support.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "secrets/internal.hpp"

namespace connectors_test {

namespace fs = std::filesystem;
using foundation::Json;
using qb_test::FakeService;
using qb_test::Received;
using qb_test::Reply;
namespace faults = qb_test::faults;

inline fs::path log_path() {
    return quillbrook_core::screenshot_memory::DATA_ROOT / connectors::http::ERROR_LOG;
}

// The failure log's lines, without their time stamps.
inline std::vector<std::string> log_lines() {
    std::vector<std::string> lines;
    if (!fs::exists(log_path())) {
        return lines;
    }
    for (const std::string& line : foundation::text::splitlines(qb_test::read_file(log_path()))) {
        lines.push_back(line.size() > 21 ? line.substr(21) : line);
    }
    return lines;
}

// A connector of a service made up for the tests, signing in through OAuth with a broker.
inline const connectors::base::Traits& test_traits() {
    static const connectors::base::Traits traits = [] {
        connectors::base::Traits t;
        t.kind = "testservice";
        t.label = "Test Service";
        t.oauth = connectors::oauth::OAuthConfig{
            .authorize_url = "https://login.xero.com/authorize",
            .token_url = "https://identity.xero.com/connect/token",
            .client_id = "client-1",
            .scopes = {"read", "write"},
        };
        return t;
    }();
    return traits;
}

class TestConnector : public connectors::base::Connector {
  public:
    explicit TestConnector(Json credentials,
                           std::shared_ptr<connectors::http::JsonHttp> http = nullptr)
        : Connector(test_traits(), std::move(credentials), std::move(http)) {}
};

// A fresh library state per test: credentials in memory, no failure log, no discovery cache.
class ConnectorsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        quillbrook_core::init();
        memory_ = std::make_shared<connectors::secrets::MemoryBackend>();
        previous_ = connectors::secrets::_set_backend(memory_);
        std::error_code ignored;
        fs::remove(log_path(), ignored);
        fs::remove(fs::path(log_path()) += ".old", ignored);
        connectors::oauth::_forget_discovered();
        // The build's own broker address, which the test certificate covers.
        ::unsetenv("QUILLBROOK_SIGNIN_SERVER");
        connectors::oauth::_fix_signin_server();
    }
    void TearDown() override { connectors::secrets::_set_backend(previous_); }

    std::shared_ptr<connectors::secrets::MemoryBackend> memory_;
    std::shared_ptr<connectors::secrets::CredentialBackend> previous_;
};

// ConnectorsTest with a FakeService installed as the process's transport, and a client whose
// waits are recorded instead of slept.
class FakeServiceTest : public ConnectorsTest {
  protected:
    void SetUp() override {
        ConnectorsTest::SetUp();
        scope_ = std::make_unique<platform::http::ScopedTransport>(fake.transport());
        http = std::make_shared<connectors::http::JsonHttp>(
            connectors::http::Transport(), [this](double seconds) { sleeps.push_back(seconds); });
    }
    void TearDown() override {
        scope_.reset();
        ConnectorsTest::TearDown();
    }

    FakeService fake;
    std::shared_ptr<connectors::http::JsonHttp> http;
    std::vector<double> sleeps;

  private:
    std::unique_ptr<platform::http::ScopedTransport> scope_;
};

}  // namespace connectors_test
