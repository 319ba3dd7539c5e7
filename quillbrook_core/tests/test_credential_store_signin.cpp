// Sign-in secrets: targets, the move of older token files into the Credential Manager (only
// once they read back the same), the sealed file that stands in while it fails, and the saved
// calendar sign-ins read through them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "credential_store_fakes.hpp"
#include "foundation/json.hpp"
#include "platform/dpapi.hpp"
#include "platform/wincred.hpp"
#include "qb_test/support.hpp"
#include "quillbrook_core/calendar_auth.hpp"
#include "quillbrook_core/google_calendar_auth.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace cs = quillbrook_core::credential_store;
namespace fs = std::filesystem;
using cs_test::RecordingBackend;
using foundation::Json;

namespace {

constexpr const char* kSecret = "tok-SECRET-41f9";

// A stand-in for data protection that works, so that the sealed file can be seen: a mark and
// every byte changed, never the text in the clear.
class TestSealer : public platform::dpapi::Sealer {
  public:
    std::string protect(std::string_view plain) override {
        std::string out = "SEALED:";
        for (char c : plain) {
            out.push_back(static_cast<char>(c ^ 0x5A));
        }
        return out;
    }
    std::string unprotect(std::string_view sealed) override {
        if (sealed.substr(0, 7) != "SEALED:") {
            throw std::system_error(13, platform::wincred::windows_category(), "cannot open");
        }
        std::string out;
        for (char c : sealed.substr(7)) {
            out.push_back(static_cast<char>(c ^ 0x5A));
        }
        return out;
    }
};

class SealerScope {
  public:
    SealerScope() : previous_(platform::dpapi::set_sealer(std::make_shared<TestSealer>())) {}
    ~SealerScope() { platform::dpapi::set_sealer(previous_); }
    SealerScope(const SealerScope&) = delete;
    SealerScope& operator=(const SealerScope&) = delete;

  private:
    std::shared_ptr<platform::dpapi::Sealer> previous_;
};

Json record(double expires_at, const std::string& marker = "F") {
    return Json{{"access_token", std::string(kSecret) + "-" + marker}, {"expires_at", expires_at}};
}

std::string plain_form(const Json& value) {
    return foundation::write_json(value, foundation::WriteOptions::indented());
}

std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class SignIn : public testing::Test {
  protected:
    void SetUp() override {
        cs_test::start_library();
        backend = std::make_shared<RecordingBackend>();
        scope = std::make_unique<cs_test::BackendScope>(backend);
        dir = qb_test::make_temp_dir("signin");
        token = dir / "google_token.json";
    }
    void TearDown() override {
        for (const auto& message : warnings.messages()) {
            EXPECT_EQ(message.find(kSecret), std::string::npos) << "a warning carries a secret";
        }
    }

    std::shared_ptr<RecordingBackend> backend;
    std::unique_ptr<cs_test::BackendScope> scope;
    cs_test::WarningCapture warnings;
    fs::path dir;
    fs::path token;
    const std::string T = cs::calendar_target("google");
};

}  // namespace

TEST_F(SignIn, TargetsJoinTheAppNameFamilyAndProviderUnchanged) {
    const std::string app = quillbrook_core::screenshot_memory::APP_NAME;
    EXPECT_EQ(cs::calendar_target("microsoft"), app + "/calendar/microsoft");
    EXPECT_EQ(cs::account_target("google"), app + "/account/google");
    EXPECT_EQ(cs::calendar_target(" Google "), app + "/calendar/ Google ");
}

TEST_F(SignIn, NewerComparesExpiryAsNumbers) {
    struct Case {
        const char* what;
        Json file;
        std::string stored;
        bool newer;
    };
    const Case cases[] = {
        {"equal", {{"expires_at", 100}}, R"({"expires_at": 100})", false},
        {"later", {{"expires_at", 100.5}}, R"({"expires_at": 100})", true},
        {"earlier", {{"expires_at", 99}}, R"({"expires_at": 100})", false},
        {"stored has none", {{"expires_at", 5}}, R"({"t": 1})", true},
        {"file has none", Json::object(), R"({"expires_at": 100})", false},
        {"neither has one", Json::object(), R"({})", false},
        {"null and zero count as 0", {{"expires_at", nullptr}}, R"({"expires_at": 0})", false},
        {"true counts as 1", {{"expires_at", true}}, R"({"expires_at": 0.5})", true},
        {"text reads as a number",
         {{"expires_at", " 1700000000.5 "}},
         R"({"expires_at": 1700000000})",
         true},
        {"text on the stored side", {{"expires_at", 10}}, R"({"expires_at": "20"})", false},
        {"empty text and list count as 0", {{"expires_at", ""}}, R"({"expires_at": []})", false},
        {"text that is no number", {{"expires_at", "soon"}}, R"({"expires_at": 100})", true},
        {"stored text that is no number", {{"expires_at", 1}}, R"({"expires_at": "later"})", true},
        {"a list that is not empty",
         {{"expires_at", Json::array({1})}},
         R"({"expires_at": 1})",
         true},
        {"stored text not JSON", {{"expires_at", 1}}, "{not json", true},
        {"stored JSON not an object", {{"expires_at", 1}}, "[1, 2]", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cs::_newer(c.file, c.stored), c.newer);
    }
}

TEST_F(SignIn, LoadingMovesTheTokenFileInOnlyWhenItReadsBackTheSame) {
    const std::string refused = "[WinError 5] refused write of " + T;
    const std::string unreadable = "[WinError 5] refused read of " + T;
    struct Case {
        const char* what;
        std::optional<Json> stored;  // before
        std::string file;            // bytes of the token file
        std::function<void(RecordingBackend&)> arrange;
        std::optional<Json> result;
        std::optional<Json> stored_after;  // read from the backend afterwards
        bool file_kept;
        std::vector<std::string> warnings;
    };
    const Json s100 = record(100, "S");
    const Json f100 = record(100, "F");
    const Json f200 = record(200, "F");
    const Json s_plain = Json{{"access_token", std::string(kSecret) + "-S"}};
    const Json f_plain = Json{{"access_token", std::string(kSecret) + "-F"}};
    auto none = [](RecordingBackend&) {};
    const Case cases[] = {
        {"nothing stored", std::nullopt, plain_form(f100), none, f100, f100, false, {}},
        {"stored expires as late", s100, plain_form(f100), none, s100, s100, false, {}},
        {"file expires later", s100, plain_form(f200), none, f200, f200, false, {}},
        {"stored without expiry", s_plain, plain_form(f100), none, f100, f100, false, {}},
        {"file without expiry", s100, plain_form(f_plain), none, s100, s100, false, {}},
        {"file not JSON", s100, "{not json", none, s100, s100, true, {}},
        {"file holds a list", std::nullopt, "[1, 2]", none, std::nullopt, std::nullopt, true, {}},
        {"what was stored does not read back",
         std::nullopt,
         plain_form(f100),
         [](RecordingBackend& b) { b.drop_writes = true; },
         f100,
         std::nullopt,
         true,
         {"Calendar sign-in left in its file; Credential Manager failed: what was saved didn't "
          "read back the same"}},
        {"writes refused while the file is newer",
         s100,
         plain_form(f200),
         [this](RecordingBackend& b) { b.fail("write", T); },
         s100,
         s100,
         true,
         {"Calendar sign-in left in its file; Credential Manager failed: " + refused}},
        {"nothing can be read",
         std::nullopt,
         plain_form(f100),
         [this](RecordingBackend& b) { b.fail("read", T); },
         f100,
         std::nullopt,
         true,
         {"Calendar sign-in left in its file; Credential Manager failed: " + unreadable,
          "Credential Manager couldn't be read: " + unreadable}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        backend = std::make_shared<RecordingBackend>();
        cs_test::BackendScope per_case(backend);
        cs_test::WarningCapture seen;
        if (c.stored) {
            cs::save_text(T, foundation::write_json(*c.stored), backend.get());
        }
        qb_test::write_file(token, c.file);
        c.arrange(*backend);

        EXPECT_EQ(cs::load_json(T, token), c.result);

        backend->heal();
        backend->drop_writes = false;
        const auto after = cs::load_text(T, backend.get());
        EXPECT_EQ(after ? std::optional<Json>(foundation::parse_json(*after)) : std::nullopt,
                  c.stored_after);
        EXPECT_EQ(fs::exists(token), c.file_kept);
        if (c.file_kept) {
            EXPECT_EQ(qb_test::read_file(token), c.file) << "the token file was rewritten";
        }
        EXPECT_EQ(seen.messages(), c.warnings);
        fs::remove(token);
    }
}

TEST_F(SignIn, StoredTextThatIsNoObjectReadsAsNoneAndGivesWayToAFile) {
    for (const std::string stored : {"{not json", "[1, 2]", "\"text\""}) {
        SCOPED_TRACE(stored);
        backend->inner.write(T, stored);
        EXPECT_EQ(cs::load_json(T), std::nullopt);
        // An unreadable token file is not read in its place, and stays.
        qb_test::write_file(token, "[]");
        EXPECT_EQ(cs::load_json(T, token), std::nullopt);
        EXPECT_TRUE(fs::exists(token));
        // A token file with a record counts as newer and is moved in.
        qb_test::write_file(token, plain_form(record(1)));
        EXPECT_EQ(cs::load_json(T, token), record(1));
        EXPECT_FALSE(fs::exists(token));
    }
    EXPECT_TRUE(warnings.messages().empty());
}

TEST_F(SignIn, NothingStoredAndNoFileIsNoneWithoutAWord) {
    EXPECT_EQ(cs::load_json(T), std::nullopt);
    EXPECT_EQ(cs::load_json(T, dir / "missing.json"), std::nullopt);
    EXPECT_TRUE(warnings.messages().empty());
}

TEST_F(SignIn, WhileSecretsLiveInMemoryTheTokenFileStaysTheDurableCopy) {
    auto memory = std::make_shared<cs::MemoryBackend>();
    cs_test::BackendScope in_memory(memory);
    const Json f = record(300);
    qb_test::write_file(token, plain_form(f));
    EXPECT_EQ(cs::load_json(T, token), f);
    EXPECT_TRUE(fs::exists(token));
    EXPECT_EQ(memory->read(T), std::nullopt);
}

TEST_F(SignIn, SavedRecordIsOneLineOfJsonAndReplacesTheTokenFile) {
    Json data = record(1'700'000'000.25);
    data["refresh_token"] = std::string(4000, 'r');  // long enough for several parts
    qb_test::write_file(token, plain_form(record(1)));

    EXPECT_TRUE(cs::save_json(T, data, token));
    EXPECT_EQ(cs::load_text(T, backend.get()), foundation::write_json(data));
    EXPECT_GT(cs::_parts(backend->inner.read(T)).count, 1);
    EXPECT_FALSE(fs::exists(token));
    EXPECT_EQ(cs::load_json(T, token), data);
    EXPECT_TRUE(warnings.messages().empty());
}

TEST_F(SignIn, SavingSucceedsEvenWhenTheTokenFileCannotBeRemoved) {
    fs::create_directories(token / "in-the-way");
    EXPECT_TRUE(cs::save_json(T, record(5), token));
    EXPECT_TRUE(fs::exists(token));
    EXPECT_TRUE(warnings.messages().empty());
}

TEST_F(SignIn, RefusedSaveGoesToTheSealedFileWhereSealingWorks) {
    SealerScope sealing;
    backend->fail("write", T);
    const fs::path nested = dir / "roaming" / "google_token.json";
    const Json data = record(42);

    EXPECT_FALSE(cs::save_json(T, data, nested));
    ASSERT_EQ(warnings.messages().size(), 1u);
    EXPECT_EQ(warnings.messages()[0].rfind(
                  "Calendar sign-in saved to its file; Credential Manager failed: ", 0),
              0u);
    const std::string bytes = qb_test::read_file(nested);
    EXPECT_EQ(bytes.find(kSecret), std::string::npos)
        << "the token file holds the secret in the clear";
    EXPECT_EQ(files_in(nested.parent_path()), std::vector<std::string>{"google_token.json"});
    EXPECT_EQ(cs::_read_file(nested), data);

    // The next load with a working Credential Manager moves it in.
    backend->heal();
    EXPECT_EQ(cs::load_json(T, nested), data);
    EXPECT_FALSE(fs::exists(nested));
}

TEST_F(SignIn, RefusedSaveWritesNoFileInTheClearWhereSealingIsRefused) {
    backend->fail("write", T);
    EXPECT_THROW(cs::save_json(T, record(42), token), std::system_error);
    ASSERT_EQ(warnings.messages().size(), 1u);
    EXPECT_TRUE(files_in(dir).empty());
}

TEST_F(SignIn, RefusedSaveOfAnAccountWritesNoFileAnywhere) {
    const std::string account = cs::account_target("microsoft");
    backend->fail("write", account);
    EXPECT_FALSE(cs::save_json(account, record(7)));
    ASSERT_EQ(warnings.messages().size(), 1u);
    EXPECT_EQ(warnings.messages()[0],
              "Calendar sign-in saved to its file; Credential Manager failed: [WinError 5] "
              "refused write of " +
                  account);
    EXPECT_TRUE(files_in(dir).empty());
}

TEST_F(SignIn, DeletingRemovesBothAndToleratesARefusal) {
    cs::save_json(T, record(9), token);
    qb_test::write_file(token, plain_form(record(9)));
    cs::delete_json(T, token);
    EXPECT_EQ(backend->inner.read(T), std::nullopt);
    EXPECT_FALSE(fs::exists(token));
    EXPECT_TRUE(warnings.messages().empty());

    cs::save_json(T, record(9));
    qb_test::write_file(token, plain_form(record(9)));
    backend->fail("delete", T);
    EXPECT_NO_THROW(cs::delete_json(T, token));
    EXPECT_FALSE(fs::exists(token));
    EXPECT_EQ(warnings.messages(),
              std::vector<std::string>{"Credential Manager couldn't remove a sign-in: [WinError "
                                       "5] refused delete of " +
                                       T});
}

TEST_F(SignIn, ReadFileAcceptsJsonObjectsPlainOrSealed) {
    SealerScope sealing;
    TestSealer sealer;
    const Json object = record(1);
    struct Case {
        const char* what;
        std::optional<std::string> bytes;  // nullopt: nothing there
        std::optional<Json> expected;
    };
    const Case cases[] = {
        {"missing", std::nullopt, std::nullopt},
        {"plain object", plain_form(object), object},
        {"plain object after a byte-order mark", "\xEF\xBB\xBF" + plain_form(object), object},
        {"plain list", "[1]", std::nullopt},
        {"plain text that is no JSON", "{oops", std::nullopt},
        {"bytes that are not UTF-8", "\xFF\xFE{", std::nullopt},
        {"sealed object", sealer.protect(plain_form(object)), object},
        {"sealed list", sealer.protect("[1]"), std::nullopt},
        {"sealed bytes that are not UTF-8", sealer.protect("\xFF{}"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = dir / "case.json";
        fs::remove(path);
        if (c.bytes) {
            qb_test::write_file(path, *c.bytes);
        }
        EXPECT_EQ(cs::_read_file(path), c.expected);
    }
    EXPECT_EQ(cs::_read_file(dir), std::nullopt);  // a folder
}

TEST_F(SignIn, WriteFileSealsIntoAFreshFolderAndLeavesNoTemporary) {
    {
        SealerScope sealing;
        const fs::path path = dir / "new" / "folder" / "google_token.json";
        cs::_write_file(path, record(3));
        EXPECT_EQ(files_in(path.parent_path()), std::vector<std::string>{"google_token.json"});
        EXPECT_EQ(qb_test::read_file(path).find(kSecret), std::string::npos);
        EXPECT_EQ(cs::_read_file(path), record(3));
    }
    const fs::path refused = dir / "refused.json";
    EXPECT_THROW(cs::_write_file(refused, record(3)), std::system_error);
    EXPECT_FALSE(fs::exists(refused));
}

TEST_F(SignIn, RemovingATokenFileThatResistsIsAWarning) {
    cs::_remove(dir / "missing.json");
    EXPECT_TRUE(warnings.messages().empty());
    fs::create_directories(dir / "stuck" / "inside");
    cs::_remove(dir / "stuck");
    ASSERT_EQ(warnings.messages().size(), 1u);
    EXPECT_EQ(
        warnings.messages()[0].rfind("A calendar sign-in's old file couldn't be removed: ", 0), 0u);
}

TEST_F(SignIn, SavedTokensAreTheStoredCalendarSignIns) {
    namespace sm = quillbrook_core::screenshot_memory;
    fs::create_directories(sm::CONFIG_ROOT);
    const Json microsoft = Json{{"id_token", "a.b.c"}, {"expires_at", 10}};
    qb_test::write_file(sm::MS_TOKEN_PATH, plain_form(microsoft));

    EXPECT_EQ(quillbrook_core::calendar_auth::saved_token(), microsoft);
    EXPECT_FALSE(fs::exists(sm::MS_TOKEN_PATH));
    EXPECT_EQ(backend->inner.read(cs::calendar_target("microsoft")),
              foundation::write_json(microsoft));
    EXPECT_EQ(quillbrook_core::calendar_auth::saved_token(), microsoft);

    EXPECT_EQ(quillbrook_core::google_calendar_auth::saved_token(), std::nullopt);
    const Json google = Json{{"id_token", "x.y.z"}};
    cs::save_json(cs::calendar_target("google"), google, sm::GOOGLE_TOKEN_PATH);
    EXPECT_EQ(quillbrook_core::google_calendar_auth::saved_token(), google);
}
