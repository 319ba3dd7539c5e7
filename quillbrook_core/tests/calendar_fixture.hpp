// What the calendar tests share: a fresh library state per test (sign-ins removed, fresh
// preferences, a fake clock, the browser and clipboard recorded), the outside services played
// over real TLS on loopback with every request kept, and small builders of identity tokens.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "credential_store/internal.hpp"
#include "foundation/encoding.hpp"
#include "foundation/errors.hpp"
#include "foundation/json.hpp"
#include "platform/browser.hpp"
#include "platform/clipboard.hpp"
#include "platform/http.hpp"
#include "qb_test/https_server.hpp"
#include "qb_test/support.hpp"
#include "quillbrook_core/calendar_auth.hpp"
#include "quillbrook_core/credential_store.hpp"
#include "quillbrook_core/google_calendar_auth.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace calendar_test {

namespace fs = std::filesystem;
namespace cs = quillbrook_core::credential_store;
namespace sm = quillbrook_core::screenshot_memory;
using foundation::Json;

inline constexpr double NOW = 1'714'550'400.0;  // 2024-05-01 08:00:00 UTC

// An identity token with the claims (header and signature are not read).
inline std::string id_token(const Json& claims) {
    return "eyJhbGciOiJub25lIn0." +
           foundation::encoding::base64url_encode(foundation::write_json(claims), false) + ".sig";
}

// The form fields of a body, in order.
inline std::vector<std::pair<std::string, std::string>> form_of(const std::string& body) {
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t start = 0;
    while (start <= body.size() && !body.empty()) {
        std::size_t end = body.find('&', start);
        if (end == std::string::npos) {
            end = body.size();
        }
        const std::string field = body.substr(start, end - start);
        const std::size_t eq = field.find('=');
        fields.emplace_back(foundation::encoding::url_decode_form(field.substr(0, eq)),
                            eq == std::string::npos
                                ? std::string()
                                : foundation::encoding::url_decode_form(field.substr(eq + 1)));
        start = end + 1;
    }
    return fields;
}

inline std::string field(const std::vector<std::pair<std::string, std::string>>& fields,
                         const std::string& key) {
    for (const auto& [name, value] : fields) {
        if (name == key) {
            return value;
        }
    }
    return "(absent)";
}

using qb_test::TzScope;

// One request as the service saw it.
struct Seen {
    std::string method;
    std::string host;
    std::string path;
    std::string target;  // path and query as sent
    std::string body;
    std::string authorization;
    std::string prefer;
    std::string content_type;
};

// The outside services over TLS, with the system's HTTPS client aimed at them.
class Services {
  public:
    using Handler = std::function<void(const Seen&, httplib::Response&)>;

    Services() : scope_(https_.transport()) {}

    void on_post(const std::string& path, Handler handler) {
        https_.server().Post(path, wrap(std::move(handler)));
    }
    void on_get(const std::string& path, Handler handler) {
        https_.server().Get(path, wrap(std::move(handler)));
    }

    std::vector<Seen> requests() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::vector<Seen> requests(const std::string& path) const {
        std::vector<Seen> matching;
        for (const Seen& s : requests()) {
            if (s.path == path) {
                matching.push_back(s);
            }
        }
        return matching;
    }

  private:
    httplib::Server::Handler wrap(Handler handler) {
        return [this, handler](const httplib::Request& req, httplib::Response& res) {
            Seen seen{req.method,
                      req.get_header_value("Host"),
                      req.path,
                      req.target,
                      req.body,
                      req.get_header_value("Authorization"),
                      req.get_header_value("Prefer"),
                      req.get_header_value("Content-Type")};
            {
                std::lock_guard lock(mutex_);
                seen_.push_back(seen);
            }
            handler(seen, res);
        };
    }

    qb_test::HttpsServer https_;
    platform::http::ScopedTransport scope_;
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
};

inline void json_reply(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(foundation::write_json(body), "application/json");
}

// A backend that hands every call to the one it wraps, failing writes (or reads too) with the
// Credential Manager's error while told to.
class FailingBackend : public cs::CredentialBackend {
  public:
    explicit FailingBackend(std::shared_ptr<cs::CredentialBackend> inner)
        : inner_(std::move(inner)) {}
    bool fail_writes = true;
    void write(const std::string& target, const std::string& text) override {
        if (fail_writes) {
            throw cs::OSError(5, "CredWrite failed for " + target);
        }
        inner_->write(target, text);
    }
    std::optional<std::string> read(const std::string& target) override {
        return inner_->read(target);
    }
    void delete_(const std::string& target) override { inner_->delete_(target); }
    std::optional<cs::Listing> list(const std::string& prefix) override {
        return inner_->list(prefix);
    }

  private:
    std::shared_ptr<cs::CredentialBackend> inner_;
};

// Installs a FailingBackend over the process's backend for the life of the object.
class RefusingStore {
  public:
    RefusingStore()
        : backend_(std::make_shared<FailingBackend>(cs::BACKEND())),
          previous_(cs::_set_backend(backend_)) {}
    ~RefusingStore() { cs::_set_backend(previous_); }
    FailingBackend& backend() { return *backend_; }
    RefusingStore(const RefusingStore&) = delete;
    RefusingStore& operator=(const RefusingStore&) = delete;

  private:
    std::shared_ptr<FailingBackend> backend_;
    std::shared_ptr<cs::CredentialBackend> previous_;
};

// Tests that need the Secret Service skip outside tests/support/with-keyring.sh.
inline bool under_keyring() {
    const char* flag = std::getenv("QB_TEST_KEYRING");
    return flag != nullptr && std::string(flag) == "1";
}

// Every calendar test starts signed out of everything, with fresh preferences, a fake clock at
// NOW, and the browser and the clipboard recorded instead of used.
class CalendarTest : public ::testing::Test {
  protected:
    void SetUp() override {
        quillbrook_core::init();
        if (!under_keyring()) {
            GTEST_SKIP() << "needs the Secret Service: run under tests/support/with-keyring.sh";
        }
        clean();
        clock_ = std::make_unique<qb_test::FakeClockScope>(NOW);
        previous_opener_ = platform::browser::set_opener([this](const std::string& url) {
            std::lock_guard lock(mutex_);
            opened_.push_back(url);
            return on_open_ ? on_open_(url) : true;
        });
        previous_writer_ = platform::clipboard::set_writer([this](const std::string& text, double) {
            std::lock_guard lock(mutex_);
            clipboard_.push_back(text);
            return true;
        });
    }

    void TearDown() override {
        if (!under_keyring()) {
            return;
        }
        platform::browser::set_opener(previous_opener_);
        platform::clipboard::set_writer(previous_writer_);
        clock_.reset();
        clean();
    }

    static void clean() {
        namespace ms = quillbrook_core::calendar_auth;
        namespace google = quillbrook_core::google_calendar_auth;
        ms::sign_out();
        ms::account_sign_out();
        google::sign_out();
        google::account_sign_out();
        std::error_code ignored;
        fs::remove(sm::PREFS_PATH, ignored);
        fs::remove(sm::MS_TOKEN_PATH, ignored);
        fs::remove(sm::GOOGLE_TOKEN_PATH, ignored);
        fs::remove_all(sm::GOOGLE_CLIENT_CONFIG_PATH, ignored);
    }

    std::vector<std::string> opened() {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    std::vector<std::string> clipboard() {
        std::lock_guard lock(mutex_);
        return clipboard_;
    }
    // What the recorded browser does with an address (runs on the sign-in's thread).
    void on_open(std::function<bool(const std::string&)> action) {
        std::lock_guard lock(mutex_);
        on_open_ = std::move(action);
    }
    qb_test::FakeClockScope& clock() { return *clock_; }

  private:
    std::unique_ptr<qb_test::FakeClockScope> clock_;
    platform::browser::Opener previous_opener_;
    platform::clipboard::Writer previous_writer_;
    std::mutex mutex_;
    std::vector<std::string> opened_;
    std::vector<std::string> clipboard_;
    std::function<bool(const std::string&)> on_open_;
};

// Collects a sign-in's status texts.
struct Texts {
    std::vector<std::string> seen;
    std::function<void(const std::string&)> callback() {
        return [this](const std::string& text) { seen.push_back(text); };
    }
};

}  // namespace calendar_test
