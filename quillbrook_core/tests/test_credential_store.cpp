// The credential backends: the Credential Manager backend over a scripted table of calls,
// both backends behind one set of cases (the Credential Manager one against a real Secret
// Service), and the choice of the default backend.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "credential_store_fakes.hpp"
#include "foundation/errors.hpp"
#include "foundation/text.hpp"
#include "qb_test/support.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace wc = platform::wincred;
namespace cs = quillbrook_core::credential_store;
using cs_test::RecordingBackend;

namespace {

// ---- A scripted Credential Manager ----------------------------------------------------------

struct Scripted {
    wc::DWORD fail_with = 0;  // the code every call fails with; 0: calls succeed
    // What CredWriteW was given, copied out.
    wc::CREDENTIALW written{};
    std::u16string written_target;
    std::u16string written_user;
    std::string written_blob;
    bool blob_pointer_null = true;
    wc::DWORD write_flags = 99;
    int writes = 0;
    // What CredReadW hands back, and what CredEnumerateW lists.
    std::string read_blob;
    struct Listed {
        std::u16string target;
        wc::DWORD type;
        std::uint64_t ticks;
    };
    std::vector<Listed> listed;
    std::u16string enumerate_filter;
    std::set<void*> live_buffers;
    int frees = 0;
};

Scripted g_script;
thread_local wc::DWORD t_error = 0;

wc::BOOL fail_or_succeed() {
    t_error = g_script.fail_with;
    return g_script.fail_with == 0 ? 1 : 0;
}

wc::BOOL scripted_write(const wc::CREDENTIALW* c, wc::DWORD flags) {
    ++g_script.writes;
    g_script.written = *c;
    g_script.written_target = c->TargetName;
    g_script.written_user = c->UserName;
    g_script.blob_pointer_null = c->CredentialBlob == nullptr;
    g_script.written_blob.assign(reinterpret_cast<const char*>(c->CredentialBlob),
                                 c->CredentialBlobSize);
    g_script.write_flags = flags;
    return fail_or_succeed();
}

wc::BOOL scripted_read(wc::LPCWSTR, wc::DWORD, wc::DWORD, wc::CREDENTIALW** out) {
    if (!fail_or_succeed()) {
        return 0;
    }
    // The record and its blob in one buffer, as the Credential Manager hands it out.
    const std::size_t size = sizeof(wc::CREDENTIALW) + g_script.read_blob.size();
    auto* block = static_cast<unsigned char*>(std::calloc(1, size));
    auto* c = reinterpret_cast<wc::CREDENTIALW*>(block);
    c->Type = wc::CRED_TYPE_GENERIC;
    c->CredentialBlobSize = static_cast<wc::DWORD>(g_script.read_blob.size());
    c->CredentialBlob = block + sizeof(wc::CREDENTIALW);
    std::memcpy(c->CredentialBlob, g_script.read_blob.data(), g_script.read_blob.size());
    g_script.live_buffers.insert(block);
    *out = c;
    return 1;
}

wc::BOOL scripted_delete(wc::LPCWSTR, wc::DWORD, wc::DWORD) {
    return fail_or_succeed();
}

void scripted_free(void* buffer) {
    ++g_script.frees;
    EXPECT_EQ(g_script.live_buffers.erase(buffer), 1u) << "freed a buffer it was not given";
    std::free(buffer);
}

wc::BOOL scripted_enumerate(wc::LPCWSTR filter, wc::DWORD, wc::DWORD* count,
                            wc::CREDENTIALW*** out) {
    g_script.enumerate_filter = filter;
    if (!fail_or_succeed()) {
        return 0;
    }
    const std::size_t n = g_script.listed.size();
    std::size_t size = n * (sizeof(wc::CREDENTIALW*) + sizeof(wc::CREDENTIALW));
    for (const auto& l : g_script.listed) {
        size += (l.target.size() + 1) * sizeof(char16_t);
    }
    auto* block = static_cast<unsigned char*>(std::calloc(1, size));
    auto** array = reinterpret_cast<wc::CREDENTIALW**>(block);
    auto* records = reinterpret_cast<wc::CREDENTIALW*>(block + n * sizeof(wc::CREDENTIALW*));
    auto* text = reinterpret_cast<char16_t*>(records + n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& l = g_script.listed[i];
        records[i].Type = l.type;
        records[i].LastWritten = wc::filetime_from_ticks(l.ticks);
        records[i].TargetName = text;
        std::copy(l.target.begin(), l.target.end(), text);
        text += l.target.size() + 1;
        array[i] = &records[i];
    }
    g_script.live_buffers.insert(block);
    *count = static_cast<wc::DWORD>(n);
    *out = array;
    return 1;
}

wc::DWORD scripted_last_error() {
    return t_error;
}

wc::Functions scripted_functions() {
    wc::Functions f;
    f.CredWriteW = &scripted_write;
    f.CredReadW = &scripted_read;
    f.CredDeleteW = &scripted_delete;
    f.CredFree = &scripted_free;
    f.CredEnumerateW = &scripted_enumerate;
    f.GetLastError = &scripted_last_error;
    return f;
}

class ScriptedCredentialManager : public testing::Test {
  protected:
    void SetUp() override {
        cs_test::start_library();
        g_script = Scripted{};
    }
    void TearDown() override { EXPECT_TRUE(g_script.live_buffers.empty()) << "a buffer leaked"; }

    cs::WinCredBackend backend{scripted_functions()};
};

}  // namespace

TEST_F(ScriptedCredentialManager, WriteHandsOverAGenericLocalMachineCredential) {
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"text outside the BMP", "p\u00E4ss \U0001F511"},
        {"empty text", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        backend.write("Quill/target", c.text);
        const wc::CREDENTIALW& w = g_script.written;
        EXPECT_EQ(w.Type, wc::CRED_TYPE_GENERIC);
        EXPECT_EQ(w.Persist, wc::CRED_PERSIST_LOCAL_MACHINE);
        EXPECT_EQ(w.Flags, 0u);
        EXPECT_EQ(w.Comment, nullptr);
        EXPECT_EQ(w.TargetAlias, nullptr);
        EXPECT_EQ(w.Attributes, nullptr);
        EXPECT_EQ(w.AttributeCount, 0u);
        EXPECT_EQ(g_script.write_flags, 0u);
        EXPECT_EQ(g_script.written_target, u"Quill/target");
        EXPECT_EQ(g_script.written_user,
                  foundation::text::to_utf16(quillbrook_core::screenshot_memory::APP_NAME));
        EXPECT_EQ(g_script.written_blob, foundation::text::to_utf16le_bytes(c.text));
        EXPECT_EQ(w.CredentialBlobSize, 2 * foundation::text::to_utf16(c.text).size());
        EXPECT_FALSE(g_script.blob_pointer_null);
    }
}

TEST_F(ScriptedCredentialManager, TextWithoutUtf16FormIsRefusedBeforeWriting) {
    EXPECT_THROW(backend.write("Quill/t", "bad \xED\xA0\x80 surrogate"), foundation::ValueError);
    EXPECT_EQ(g_script.writes, 0);
}

TEST_F(ScriptedCredentialManager, FailuresCarryTheCodeAndNameTheTargetNeverTheText) {
    g_script.fail_with = wc::ERROR_ACCESS_DENIED;
    const std::string secret = "s3cr3t-token-value";
    struct Case {
        const char* what;
        std::function<void()> call;
        std::string message;
    };
    const Case cases[] = {
        {"write", [&] { backend.write("Quill/t", secret); },
         "Credential Manager refused to save Quill/t"},
        {"read", [&] { backend.read("Quill/t"); }, "Credential Manager couldn't read Quill/t"},
        {"delete", [&] { backend.delete_("Quill/t"); },
         "Credential Manager couldn't delete Quill/t"},
        {"list", [&] { backend.list("Quill/"); }, "Credential Manager couldn't list Quill/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.call();
            ADD_FAILURE() << "no error";
        } catch (const cs::OSError& e) {
            EXPECT_EQ(e.winerror(), std::optional<int>(5));
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(std::string(e.what()), "[WinError 5] " + c.message);
            EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos);
        }
    }
}

TEST_F(ScriptedCredentialManager, NotFoundIsAResultNotAnError) {
    g_script.fail_with = wc::ERROR_NOT_FOUND;
    EXPECT_EQ(backend.read("Quill/none"), std::nullopt);
    EXPECT_NO_THROW(backend.delete_("Quill/none"));
    EXPECT_EQ(backend.list("Quill/"), cs::Listing{});
    EXPECT_EQ(g_script.enumerate_filter, u"Quill/*");
}

TEST_F(ScriptedCredentialManager, ReadDecodesStrictlyAndAlwaysReleasesTheBuffer) {
    struct Case {
        const char* what;
        std::string blob;
        std::optional<std::string> text;  // nullopt: a decoding error
    };
    const Case cases[] = {
        {"text", foundation::text::to_utf16le_bytes("h\u00E9llo \U0001F600"),
         "h\u00E9llo \U0001F600"},
        {"empty blob", "", ""},
        {"odd byte count", std::string("a\0b", 3), std::nullopt},
        {"unpaired high surrogate",
         std::string("\x00\xD8"
                     "a\x00",
                     4),
         std::nullopt},
        {"unpaired low surrogate", std::string("\x00\xDC", 2), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_script.read_blob = c.blob;
        const int frees_before = g_script.frees;
        if (c.text) {
            EXPECT_EQ(backend.read("Quill/t"), c.text);
        } else {
            EXPECT_THROW(backend.read("Quill/t"), foundation::ValueError);
        }
        EXPECT_EQ(g_script.frees, frees_before + 1);
    }
}

TEST_F(ScriptedCredentialManager, ListSkipsOtherTypesAndConvertsWrittenTimes) {
    const std::uint64_t epoch = 116444736000000000ULL;
    g_script.listed = {
        {u"Quill/a", wc::CRED_TYPE_GENERIC, epoch},
        {u"Quill/b", wc::CRED_TYPE_GENERIC, epoch + 10000000ULL},
        {u"Quill/c", wc::CRED_TYPE_GENERIC, epoch + 15000000ULL},
        {u"Quill/d", wc::CRED_TYPE_GENERIC, epoch + 17'105'000'002'500'000ULL},
        {u"Quill/domain", wc::CRED_TYPE_DOMAIN_PASSWORD, epoch},
        {u"Quill/\u00FC\U0001F600", wc::CRED_TYPE_GENERIC, epoch},
    };
    const auto listing = backend.list("Quill/");
    ASSERT_TRUE(listing);
    const cs::Listing expected = {{"Quill/a", 0.0},
                                  {"Quill/b", 1.0},
                                  {"Quill/c", 1.5},
                                  {"Quill/d", 1'710'500'000.25},
                                  {"Quill/\u00FC\U0001F600", 0.0}};
    ASSERT_EQ(listing->size(), expected.size());
    for (const auto& [target, seconds] : expected) {
        ASSERT_TRUE(listing->count(target)) << target;
        EXPECT_NEAR(listing->at(target), seconds, 1e-6) << target;
    }
    EXPECT_EQ(g_script.frees, 1);
}

TEST(WinCredBackendCreation, AMissingCallIsALoadError) {
    wc::Functions f = scripted_functions();
    f.CredEnumerateW = nullptr;
    EXPECT_THROW(cs::WinCredBackend{f}, wc::LoadError);
}

// ---- Both backends, one set of cases ------------------------------------------------------

namespace {

class BothBackends : public testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        cs_test::start_library();
        if (GetParam() == "wincred") {
            REQUIRE_KEYRING();
            backend_ = std::make_unique<cs::WinCredBackend>();
        } else {
            backend_ = std::make_unique<cs::MemoryBackend>();
        }
    }
    cs::CredentialBackend& backend() { return *backend_; }

  private:
    std::unique_ptr<cs::CredentialBackend> backend_;
};

}  // namespace

TEST_P(BothBackends, LongTextOutsideTheBmpRoundTrips) {
    const std::string target = cs_test::unique_target("long");
    const std::string text = cs_test::mixed_text(5000);
    ASSERT_EQ(foundation::text::length(text), 5000u);
    backend().write(target, text);
    EXPECT_EQ(backend().read(target), text);

    // The same text through the chunked layer on this backend.
    const std::string chunked = cs_test::unique_target("chunked");
    cs::save_text(chunked, text, &backend());
    EXPECT_EQ(cs::load_text(chunked, &backend()), text);
    EXPECT_EQ(cs::_parts(backend().read(chunked)).count, 5);
}

TEST_P(BothBackends, EmptyTextReadsBackEmptyNotNone) {
    const std::string target = cs_test::unique_target("empty");
    backend().write(target, "");
    EXPECT_EQ(backend().read(target), std::optional<std::string>(""));
}

TEST_P(BothBackends, AbsentTargetsReadNoneAndDeleteSilently) {
    const std::string target = cs_test::unique_target("absent");
    EXPECT_EQ(backend().read(target), std::nullopt);
    EXPECT_NO_THROW(backend().delete_(target));
    backend().write(target, "x");
    backend().delete_(target);
    EXPECT_EQ(backend().read(target), std::nullopt);
    EXPECT_NO_THROW(backend().delete_(target));
}

TEST_P(BothBackends, ListGivesTargetsUnderThePrefixWithTheirWrittenTimes) {
    qb_test::FakeClockScope clock(1'710'000'000.0);
    const std::string root = cs_test::unique_target("list");
    backend().write(root + "/a", "1");
    clock.advance(1.5);
    backend().write(root + "/b", "2");
    backend().write(root + "x", "not under the prefix");

    auto listing = backend().list(root + "/");
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->size(), 2u);
    EXPECT_NEAR(listing->at(root + "/a"), 1'710'000'000.0, 1e-6);
    EXPECT_NEAR(listing->at(root + "/b"), 1'710'000'001.5, 1e-6);

    clock.advance(0.25);
    backend().write(root + "/a", "again");  // a second write keeps the second text and time
    EXPECT_EQ(backend().read(root + "/a"), "again");
    EXPECT_NEAR(backend().list(root + "/")->at(root + "/a"), 1'710'000'001.75, 1e-6);

    clock.advance(10);
    backend().delete_(root + "/b");
    backend().write(root + "/b", "new");
    EXPECT_NEAR(backend().list(root + "/")->at(root + "/b"), 1'710'000'011.75, 1e-6);

    EXPECT_EQ(backend().list(root + "/nothing/"), cs::Listing{});
}

INSTANTIATE_TEST_SUITE_P(Backends, BothBackends, testing::Values("memory", "wincred"),
                         [](const auto& info) { return info.param; });

// ---- Memory and the default backend -------------------------------------------------------

TEST(MemoryBackend, EmptyPrefixListsEverythingAndPrefixIsCaseSensitive) {
    qb_test::FakeClockScope clock(100.0);
    cs::MemoryBackend backend;
    backend.write("A/1", "x");
    backend.write("a/1", "y");
    EXPECT_EQ(backend.list(""), (cs::Listing{{"A/1", 100.0}, {"a/1", 100.0}}));
    EXPECT_EQ(backend.list("a/"), (cs::Listing{{"a/1", 100.0}}));
}

TEST(MemoryBackend, ThreadsShareOneBackendSafely) {
    cs::MemoryBackend backend;
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                const std::string target = "T/" + std::to_string(t) + "/" + std::to_string(i % 7);
                backend.write(target, std::to_string(i));
                if (!backend.read(target)) {
                    ++wrong[t];
                }
                (void)backend.list("T/");
                if (i % 3 == 0) {
                    backend.delete_(target);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(DefaultBackend, WithoutASecretServiceItIsMemoryWithOneWarning) {
    cs_test::start_library();
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string restore = saved != nullptr ? saved : "";
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    cs_test::WarningCapture warnings;
    auto backend = cs::_default_backend();
    if (saved != nullptr) {
        setenv("DBUS_SESSION_BUS_ADDRESS", restore.c_str(), 1);
    }
    EXPECT_NE(dynamic_cast<cs::MemoryBackend*>(backend.get()), nullptr);
    const auto messages = warnings.messages();
    // It names what this platform looked for.
    EXPECT_EQ(messages, std::vector<std::string>{
                            "the Secret Service cannot be opened: no D-Bus session "
                            "(DBUS_SESSION_BUS_ADDRESS is not set); sign-ins and service "
                            "credentials are kept in memory and last only for this run"});
    backend->write("T", "kept for this run");
    EXPECT_EQ(backend->read("T"), "kept for this run");
}

TEST(DefaultBackend, WithASecretServiceItIsTheCredentialManager) {
    REQUIRE_KEYRING();
    cs_test::start_library();
    cs_test::WarningCapture warnings;
    auto backend = cs::_default_backend();
    EXPECT_NE(dynamic_cast<cs::WinCredBackend*>(backend.get()), nullptr);
    EXPECT_TRUE(warnings.messages().empty());
    EXPECT_NE(dynamic_cast<cs::WinCredBackend*>(cs::BACKEND().get()), nullptr);
}
