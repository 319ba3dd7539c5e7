// Connector credentials in a real Secret Service (this program runs under
// tests/support/with-keyring.sh): round trips, what reads as nothing, long maps in parts,
// deletion, and one target per kind and application name.
#include <gtest/gtest.h>

#include <cstdlib>

#include "connectors/secrets.hpp"
#include "foundation/crypto.hpp"
#include "platform/wincred.hpp"
#include "quillbrook_core/credential_store.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "secrets/internal.hpp"

namespace {

using foundation::Json;
namespace cs = quillbrook_core::credential_store;
namespace secrets = connectors::secrets;

class KeyringSecrets : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* keyring = std::getenv("QB_TEST_KEYRING");
        if (keyring == nullptr || std::string(keyring) != "1") {
            GTEST_SKIP() << "needs the Secret Service: run under tests/support/with-keyring.sh";
        }
        quillbrook_core::init();
        ASSERT_TRUE(platform::wincred::available()) << "under the keyring wrapper, yet no "
                                                       "Secret Service answers";
        ASSERT_EQ(secrets::BACKEND(), nullptr) << "the credential store's own: the keyring";
    }
    // A kind of this test's own, so that runs sharing a keyring never meet.
    std::string kind(const std::string& name) const { return name + "-" + suffix_; }

  private:
    std::string suffix_ = foundation::crypto::random_hex(8);
};

TEST_F(KeyringSecrets, AMapComesBackAsItWasSaved) {
    const std::string k = kind("harvest");
    EXPECT_EQ(secrets::load_credentials(k), Json::object()) << "never saved";
    const Json creds = {{"token", "t-\u00e9\U0001F511"},
                        {"account_id", "12 34"},
                        {"expires_at", 1714550400.5},
                        {"flags", {true, nullptr}},
                        {"nested", {{"z", 1}, {"a", 2}}}};
    secrets::save_credentials(k, creds);
    EXPECT_EQ(secrets::load_credentials(k), creds);
    EXPECT_EQ(foundation::write_json(secrets::load_credentials(k)), foundation::write_json(creds))
        << "key order kept";
    const std::optional<std::string> stored = cs::load_text(secrets::_target(k));
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->find("\"t-\\u00e9\\ud83d\\udd11\""), std::string::npos) << *stored;
    EXPECT_EQ(stored->find('\n'), std::string::npos);

    secrets::save_credentials(k, {{"token", "only"}});
    EXPECT_EQ(secrets::load_credentials(k), (Json{{"token", "only"}})) << "replaced, not merged";
    secrets::delete_credentials(k);
    EXPECT_EQ(secrets::load_credentials(k), Json::object());
    EXPECT_NO_THROW(secrets::delete_credentials(k)) << "deleting what is not there";
}

TEST_F(KeyringSecrets, ALongMapIsKeptInParts) {
    const std::string k = kind("quickbooks");
    Json creds = Json::object();
    for (int i = 0; i < 40; ++i) {
        creds["key" + std::to_string(i)] = std::string(100, static_cast<char>('a' + i % 26));
    }
    secrets::save_credentials(k, creds);
    EXPECT_EQ(secrets::load_credentials(k), creds);
    secrets::delete_credentials(k);
}

TEST_F(KeyringSecrets, WhatIsNoJsonObjectReadsAsNothing) {
    const std::string k = kind("xero");
    for (const char* text : {"null", "[]", "42", "\"text\"", "not json", "{\"a\": "}) {
        cs::save_text(secrets::_target(k), text);
        EXPECT_EQ(secrets::load_credentials(k), Json::object()) << text;
    }
    secrets::delete_credentials(k);
}

TEST_F(KeyringSecrets, EachKindAndApplicationNameHasItsOwnTarget) {
    const std::string a = kind("quickbooks");
    const std::string b = kind("xero");
    EXPECT_EQ(secrets::_target(a), "QuillbrookTest/connector/" + a);
    secrets::save_credentials(a, {{"token", "qb"}});
    secrets::save_credentials(b, {{"token", "xe"}});
    EXPECT_EQ(secrets::load_credentials(a)["token"], "qb");
    EXPECT_EQ(secrets::load_credentials(b)["token"], "xe");

    namespace sm = quillbrook_core::screenshot_memory;
    ::setenv("QUILLBROOK_APP_NAME", "QuillbrookOther", 1);
    sm::_fix_constants();
    EXPECT_EQ(secrets::_target(a), "QuillbrookOther/connector/" + a);
    EXPECT_EQ(secrets::load_credentials(a), Json::object());
    ::setenv("QUILLBROOK_APP_NAME", "QuillbrookTest", 1);
    sm::_fix_constants();
    EXPECT_EQ(secrets::load_credentials(a)["token"], "qb");
    secrets::delete_credentials(a);
    secrets::delete_credentials(b);
}

TEST(MemorySecrets, AMemoryBackendHandedInKeepsThemInMemory) {
    quillbrook_core::init();
    auto memory = std::make_shared<secrets::MemoryBackend>();
    const auto previous = secrets::_set_backend(memory);
    secrets::save_credentials("avaza", {{"token", "m"}});
    EXPECT_EQ(memory->items().at(secrets::_target("avaza")), R"({"token": "m"})");
    EXPECT_EQ(secrets::load_credentials("avaza")["token"], "m");
    secrets::_set_backend(previous);
    EXPECT_EQ(secrets::load_credentials("avaza"), Json::object());
}

}  // namespace
