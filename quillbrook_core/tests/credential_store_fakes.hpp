// Test doubles of the credential store's tests: a backend that records every call and fails
// where told, the keyring guard, and a capture of the unit's warnings.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "credential_store/internal.hpp"
#include "foundation/crypto.hpp"
#include "foundation/text.hpp"
#include "platform/wincred.hpp"
#include "quillbrook_core/credential_store.hpp"
#include "quillbrook_core/init.hpp"

namespace cs_test {

namespace cs = quillbrook_core::credential_store;

inline bool under_keyring() {
    const char* flag = std::getenv("QB_TEST_KEYRING");
    return flag != nullptr && std::string(flag) == "1";
}

// Tests that need the Secret Service skip outside tests/support/with-keyring.sh and fail under
// it when none answers.
#define REQUIRE_KEYRING()                                                                        \
    do {                                                                                         \
        if (!cs_test::under_keyring()) {                                                         \
            GTEST_SKIP() << "needs the Secret Service: run under tests/support/with-keyring.sh"; \
        }                                                                                        \
        ASSERT_TRUE(platform::wincred::available())                                              \
            << "run under the keyring wrapper, yet no Secret Service answers";                   \
    } while (0)

// A prefix of its own for each test, so that tests sharing one keyring never meet.
inline std::string unique_target(const std::string& name) {
    return "QbCredTest/" + foundation::crypto::random_hex(8) + "/" + name;
}

// The library's start-up, as every program runs it.
inline void start_library() {
    quillbrook_core::init();
    cs::_init_backend();
}

// A backend over a MemoryBackend that records each call ("read T", "write T", "delete T",
// "list P") and fails the calls it is told to fail with an OSError.
class RecordingBackend : public cs::CredentialBackend {
  public:
    void write(const std::string& target, const std::string& text) override {
        note("write " + target);
        check("write", target);
        if (drop_writes) {
            return;
        }
        inner.write(target, text);
    }
    std::optional<std::string> read(const std::string& target) override {
        note("read " + target);
        check("read", target);
        return inner.read(target);
    }
    void delete_(const std::string& target) override {
        note("delete " + target);
        check("delete", target);
        inner.delete_(target);
    }
    std::optional<cs::Listing> list(const std::string& prefix) override {
        note("list " + prefix);
        if (!can_list) {
            return std::nullopt;
        }
        check("list", prefix);
        return inner.list(prefix);
    }

    // Fails every call of this kind ("write", "read", "delete", "list") on this name; an empty
    // name fails every call of the kind.
    void fail(const std::string& op, const std::string& name = "") {
        std::lock_guard lock(mutex_);
        failing_.insert(op + " " + name);
    }
    void heal() {
        std::lock_guard lock(mutex_);
        failing_.clear();
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void clear_calls() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }
    // How many recorded calls begin with the text.
    std::size_t count(const std::string& start) {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& call : calls_) {
            n += call.rfind(start, 0) == 0 ? 1 : 0;
        }
        return n;
    }

    cs::MemoryBackend inner;
    bool can_list = true;
    bool drop_writes = false;  // writes "succeed" but keep nothing

  private:
    void note(const std::string& call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }
    void check(const std::string& op, const std::string& name) {
        std::lock_guard lock(mutex_);
        if (failing_.count(op + " " + name) || failing_.count(op + " ")) {
            throw cs::OSError(5, "refused " + op + " of " + name);
        }
    }

    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::set<std::string> failing_;
};

// Collects the unit's warnings for the life of the object.
class WarningCapture {
  public:
    WarningCapture() {
        previous_ = cs::_set_log_sink([this](const std::string& message) {
            std::lock_guard lock(mutex_);
            messages_.push_back(message);
        });
    }
    ~WarningCapture() { cs::_set_log_sink(previous_); }
    WarningCapture(const WarningCapture&) = delete;
    WarningCapture& operator=(const WarningCapture&) = delete;

    std::vector<std::string> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> messages_;
    cs::LogSink previous_;
};

// Puts a backend in place of BACKEND for the life of the object.
class BackendScope {
  public:
    explicit BackendScope(std::shared_ptr<cs::CredentialBackend> backend)
        : previous_(cs::_set_backend(std::move(backend))) {}
    ~BackendScope() { cs::_set_backend(previous_); }
    BackendScope(const BackendScope&) = delete;
    BackendScope& operator=(const BackendScope&) = delete;

  private:
    std::shared_ptr<cs::CredentialBackend> previous_;
};

// A text of n characters mixing ASCII, two-byte, three-byte and four-byte characters (the
// last are outside the BMP: two UTF-16 units each).
inline std::string mixed_text(std::size_t n, char32_t salt = 0) {
    static const char32_t kinds[] = {U'a', U'\u00E9', U'\u20AC', U'\U0001F600', U'\U00010348'};
    std::u32string chars;
    for (std::size_t i = 0; i < n; ++i) {
        chars.push_back(kinds[i % 5] + static_cast<char32_t>((i / 5 + salt) % 7));
    }
    std::string out;
    for (char32_t c : chars) {
        foundation::text::append_utf8(out, c);
    }
    return out;
}

}  // namespace cs_test
