// The user's identity words, firm labels from addresses and names, and the firm name.
#include "appdata_fixture.hpp"
#include "credential_store/internal.hpp"
#include "foundation/encoding.hpp"
#include "foundation/json.hpp"
#include "quillbrook_core/credential_store.hpp"
#include "screenshot_memory/internal.hpp"

namespace appdata_test {
namespace {

using foundation::Json;
namespace cs = quillbrook_core::credential_store;

class IdentityTest : public AppDataTest {
  protected:
    void SetUp() override {
        AppDataTest::SetUp();
        previous_backend_ = cs::_set_backend(std::make_shared<cs::MemoryBackend>());
    }
    void TearDown() override {
        cs::_set_backend(previous_backend_);
        AppDataTest::TearDown();
    }

    void store(const Json& prefs) { write(sm::PREFS_PATH, foundation::write_json(prefs)); }
    Json stored() { return sm::load_prefs(); }

    // An identity token whose claims segment is the given text, base64url without padding.
    static std::string token_with(const std::string& claims) {
        return "header." + foundation::encoding::base64url_encode(claims, false) + ".signature";
    }
    static void save_sign_in(const std::string& provider, const std::string& id_token) {
        ASSERT_TRUE(cs::save_json(cs::calendar_target(provider), {{"id_token", id_token}}));
    }

    std::shared_ptr<cs::CredentialBackend> previous_backend_;
};

// ---- Labels from addresses -----------------------------------------------------------------

struct EmailCase {
    std::optional<std::string> address;
    std::optional<std::string> label;
};

TEST(FirmLabelFromEmail, ChoosesTheLabelThatNamesTheFirm) {
    const std::vector<EmailCase> cases = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"no-at-sign.example.com", std::nullopt},
        {"  Jo@Acme.COM  ", "acme"},
        {"a@b@acme.com", "acme"},
        {"jo@acme..com.", "acme"},
        {"jo@localhost", std::nullopt},
        {"jo@gmail.com", std::nullopt},
        {"jo@ab.com", std::nullopt},
        {"jo@abc.com", "abc"},
        {"jo@contoso.onmicrosoft.com", "contoso"},
        {"jo@onmicrosoft.com", "onmicrosoft"},
        {"jo@acme.co.uk", "acme"},
        {"jo@co.uk", std::nullopt},
        {"jo@com.au", "com"},
        {"jo@mail.acme.com", "acme"},
        {"jo@eu.mail.acme.co.uk", "acme"},
        {"jo@yahoo.co.uk", std::nullopt},
        {"jo@t-online.de", std::nullopt},
        {"jo@\u00e9t\u00e9.fr", "\u00e9t\u00e9"},  // three characters, though more bytes
    };
    for (const EmailCase& c : cases) {
        EXPECT_EQ(sm::firm_label_from_email(c.address), c.label) << c.address.value_or("(none)");
    }
}

// ---- Labels from names ---------------------------------------------------------------------

TEST(FirmLabelsFromName, SqueezesTheNameAndTrimsLegalSuffixes) {
    const std::vector<std::pair<std::optional<std::string>, std::vector<std::string>>> cases = {
        {std::nullopt, {}},
        {"", {}},
        {"&-!", {}},
        {"Smith Partners", {"smithpartners"}},
        {"W1 W2 Co. Ltd", {"w1w2", "w1w2coltd"}},
        {"LLC", {"llc"}},
        {"Acme Inc Design", {"acmeincdesign"}},
        {"A.B.C. Architects", {"abcarchitects"}},
        {"Caf\u00e9 M\u00fcller GmbH", {"cafmller", "cafmllergmbh"}},
        {"Studio 9, Inc.", {"studio9", "studio9inc"}},
    };
    for (const auto& [name, labels] : cases) {
        EXPECT_EQ(sm::firm_labels_from_name(name), labels) << name.value_or("(none)");
    }
}

// ---- Identity words ------------------------------------------------------------------------

TEST_F(IdentityTest, IdentityWordsAreMergedLowerCasedAndSorted) {
    EXPECT_TRUE(sm::get_user_identity_words().empty());
    sm::update_user_identity_words({});
    EXPECT_EQ(stored(), Json({{"user_identity_words", Json::array()}}));

    sm::update_user_identity_words({"Smith", "JO", "smith"});
    sm::update_user_identity_words({"\u00c9mile", "jo"});
    EXPECT_EQ(sm::get_user_identity_words(),
              (std::vector<std::string>{"jo", "smith", "\u00e9mile"}));

    RenameSpy spy;
    sm::update_user_identity_words({"SMITH"});
    EXPECT_EQ(spy.calls(), 0);
}

TEST_F(IdentityTest, StoredIdentityWordsAreReadAsStored) {
    store({{"user_identity_words", {"Zed", "", 3, "Zed"}}});
    EXPECT_EQ(sm::get_user_identity_words(), (std::vector<std::string>{"Zed", "", "Zed"}));
}

// ---- Firm labels ---------------------------------------------------------------------------

TEST_F(IdentityTest, UpdatingFirmLabelsMergesAndSkipsUselessAddresses) {
    write(sm::PREFS_PATH, "{broken");
    sm::update_user_firm_labels({"jo@gmail.com", "x@outlook.com"});
    // Nothing to add: the preferences were not even read.
    EXPECT_FALSE(sm::prefs_unreadable());
    EXPECT_EQ(clock_->sleeps(), 0);
    fs::remove(sm::PREFS_PATH);

    store({{"user_firm_labels", "not a list"}});
    sm::update_user_firm_labels({"jo@zeta.com", "al@acme.co.uk"});
    EXPECT_EQ(stored(), Json({{"user_firm_labels", {"acme", "zeta"}}}));

    RenameSpy spy;
    sm::update_user_firm_labels({"someone@ACME.com"});
    EXPECT_EQ(spy.calls(), 0);
}

TEST_F(IdentityTest, FirmLabelsAreDerivedFromSignInsUntilAListIsStored) {
    EXPECT_TRUE(sm::get_user_firm_labels().empty());
    EXPECT_FALSE(fs::exists(sm::PREFS_PATH));

    save_sign_in("microsoft",
                 token_with(R"({"email": "jo@acme.com", "preferred_username": "jo@acme.com"})"));
    save_sign_in("google", token_with(R"({"email": "jo@gmail.com", "upn": "j@beta.org"})"));
    EXPECT_EQ(
        sm::_saved_token_addresses(),
        (std::vector<std::string>{"jo@acme.com", "jo@acme.com", "jo@gmail.com", "j@beta.org"}));
    EXPECT_EQ(sm::get_user_firm_labels(), (std::vector<std::string>{"acme", "beta"}));
    EXPECT_EQ(stored(), Json({{"user_firm_labels", {"acme", "beta"}}}));

    store({{"user_firm_labels", Json::array({"", 5, "kept"})}});
    EXPECT_EQ(sm::get_user_firm_labels(), std::vector<std::string>{"kept"});
    store({{"user_firm_labels", Json::array()}});
    EXPECT_TRUE(sm::get_user_firm_labels().empty());
    EXPECT_EQ(stored(), Json({{"user_firm_labels", Json::array()}}));
}

TEST_F(IdentityTest, DerivedLabelsAreNotStoredOverAnUnreadableDocument) {
    save_sign_in("microsoft", token_with(R"({"email": "jo@acme.com"})"));
    write(sm::PREFS_PATH, "{broken");
    EXPECT_EQ(sm::get_user_firm_labels(), std::vector<std::string>{"acme"});
    EXPECT_EQ(read(sm::PREFS_PATH), "{broken");
    EXPECT_EQ(names_in(sm::CONFIG_ROOT), std::vector<std::string>{"prefs.json"});
}

TEST_F(IdentityTest, ClaimsSegmentsArePaddedToWholeGroups) {
    // Claims of 3n, 3n+1 and 3n+2 bytes give segments that leave 0, 2 and 3 characters over.
    for (const std::string& padding : {std::string(""), std::string(" "), std::string("  ")}) {
        std::string claims = R"({"email": "a@acme.com"})";  // 23 bytes
        claims += std::string(1, ' ') + padding;            // 24, 25, 26
        save_sign_in("microsoft", token_with(claims));
        EXPECT_EQ(sm::_saved_token_addresses(), std::vector<std::string>{"a@acme.com"})
            << claims.size() << " bytes";
    }
    // A segment that leaves one character over cannot be decoded.
    const std::string segment =
        foundation::encoding::base64url_encode(R"({"email": "a@acme.com"} )", false) + "A";
    save_sign_in("microsoft", "h." + segment + ".s");
    EXPECT_TRUE(sm::_saved_token_addresses().empty());
}

TEST_F(IdentityTest, ABadSignInAddsNothingAndTheOtherIsStillRead) {
    const std::vector<std::string> bad_tokens = {
        "",
        "one-segment",
        "h.!!!.s",
        "h." + foundation::encoding::base64url_encode("\xff\xfe", false) + ".s",
        token_with("not json"),
        token_with("[\"a@acme.com\"]"),
        token_with(R"({"email": "", "upn": null, "preferred_username": false})"),
    };
    save_sign_in("google", token_with(R"({"upn": "g@gamma.com"})"));
    for (const std::string& bad : bad_tokens) {
        save_sign_in("microsoft", bad);
        EXPECT_EQ(sm::_saved_token_addresses(), std::vector<std::string>{"g@gamma.com"}) << bad;
    }
    ASSERT_TRUE(cs::save_json(cs::calendar_target("microsoft"), {{"id_token", 42}}));
    EXPECT_EQ(sm::_saved_token_addresses(), std::vector<std::string>{"g@gamma.com"});
}

// ---- Firm name -----------------------------------------------------------------------------

TEST_F(IdentityTest, FirmNameIsCollapsedCutAndRemovedWhenBlank) {
    EXPECT_EQ(sm::get_own_firm_name(), "");
    sm::set_firm_name("  Smith \t and\n  Partners ");
    EXPECT_EQ(stored(), Json({{"firm_name", "Smith and Partners"}}));
    EXPECT_EQ(sm::get_own_firm_name(), "Smith and Partners");
    EXPECT_EQ(sm::get_firm_name(), "Smith and Partners");

    for (const std::optional<std::string>& blank :
         {std::optional<std::string>(), std::optional<std::string>(" \u3000 ")}) {
        sm::set_firm_name("Acme");
        RenameSpy spy;
        sm::set_firm_name(blank);
        EXPECT_EQ(spy.calls(), 2);  // still saved, and kept as the reading last made
        EXPECT_EQ(stored(), Json::object());
    }
}

TEST_F(IdentityTest, ALongFirmNameKeepsItsFirst120Characters) {
    // 119 characters, a blank, then more: the cut falls just after the blank.
    const std::string head = std::string(100, 'a') + std::string(19, 'b');
    sm::set_firm_name(head + " tail words");
    EXPECT_EQ(stored()["firm_name"], head + " ");
    EXPECT_EQ(sm::get_own_firm_name(), head);
    EXPECT_EQ(sm::get_firm_name(), head);

    std::string wide;
    for (int i = 0; i < 130; ++i) {
        wide += "\u00e9";
    }
    sm::set_firm_name(wide);
    EXPECT_EQ(stored()["firm_name"].get<std::string>().size(), 240u);  // 120 two-byte characters
}

TEST_F(IdentityTest, OwnFirmNameIsTheStoredTextAndNothingElse) {
    // A number is no name: told as a value not taken, and not used.
    store({{"firm_name", 1042}});
    EXPECT_EQ(sm::get_own_firm_name(), "");
    store({{"firm_name", "  Acme  "}});
    EXPECT_EQ(sm::get_own_firm_name(), "Acme");
    store({{"firm_name", nullptr}});
    EXPECT_EQ(sm::get_own_firm_name(), "");
}

}  // namespace
}  // namespace appdata_test
