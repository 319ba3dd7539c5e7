// The Credential Manager stand-in: its argument checks and time conversions everywhere, and
// its credentials against a real Secret Service (gnome-keyring in a private D-Bus session, see
// tests/support/with-keyring.sh).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/crypto.hpp"
#include "foundation/text.hpp"
#include "platform/dpapi.hpp"
#include "platform/wincred.hpp"
#include "qb_test/support.hpp"

namespace wc = platform::wincred;

namespace {

constexpr const char* kChildEnv = "QB_WINCRED_CHILD";

bool under_keyring() {
    const char* flag = std::getenv("QB_TEST_KEYRING");
    return flag != nullptr && std::string(flag) == "1";
}

// Tests that need the Secret Service skip outside the keyring wrapper and fail inside it when
// no Secret Service answers.
#define REQUIRE_KEYRING()                                                                        \
    do {                                                                                         \
        if (!under_keyring()) {                                                                  \
            GTEST_SKIP() << "needs the Secret Service: run under tests/support/with-keyring.sh"; \
        }                                                                                        \
        ASSERT_TRUE(wc::available()) << "run under the keyring wrapper, yet no Secret Service";  \
    } while (0)

// A target prefix of its own for each test, so that tests sharing one keyring never meet.
std::string unique_prefix() {
    return "QbWincredTest/" + foundation::crypto::random_hex(8) + "/";
}

struct WideCredential {
    std::u16string target;
    std::u16string user = u"QbTest";
    std::string blob;
    wc::DWORD type = wc::CRED_TYPE_GENERIC;
    wc::DWORD persist = wc::CRED_PERSIST_LOCAL_MACHINE;
};

wc::BOOL write(WideCredential c) {
    wc::CREDENTIALW credential{};
    credential.Type = c.type;
    credential.TargetName = c.target.data();
    credential.UserName = c.user.data();
    credential.CredentialBlobSize = static_cast<wc::DWORD>(c.blob.size());
    credential.CredentialBlob =
        c.blob.empty() ? nullptr : reinterpret_cast<unsigned char*>(c.blob.data());
    credential.Persist = c.persist;
    return wc::CredWriteW(&credential, 0);
}

std::u16string wide(const std::string& text) {
    return foundation::text::to_utf16(text);
}

// What CredReadW gives, copied out of its buffer (which is released).
struct ReadBack {
    std::string target;
    std::string user;
    std::string blob;
    wc::DWORD type = 0;
    wc::DWORD persist = 0;
    std::uint64_t ticks = 0;
};

ReadBack copy_out(const wc::CREDENTIALW& c) {
    ReadBack r;
    r.target = foundation::text::from_utf16(c.TargetName);
    r.user = c.UserName != nullptr ? foundation::text::from_utf16(c.UserName) : "";
    if (c.CredentialBlobSize > 0) {
        r.blob.assign(reinterpret_cast<const char*>(c.CredentialBlob), c.CredentialBlobSize);
    }
    r.type = c.Type;
    r.persist = c.Persist;
    r.ticks = wc::ticks_of(c.LastWritten);
    return r;
}

std::optional<ReadBack> read(const std::string& target, wc::DWORD type = wc::CRED_TYPE_GENERIC) {
    wc::CREDENTIALW* c = nullptr;
    const std::u16string name = wide(target);
    if (!wc::CredReadW(name.c_str(), type, 0, &c)) {
        return std::nullopt;
    }
    ReadBack r = copy_out(*c);
    wc::CredFree(c);
    return r;
}

// Every credential the filter gives, or the error code.
std::pair<std::vector<ReadBack>, wc::DWORD> enumerate(const char16_t* filter, wc::DWORD flags = 0) {
    wc::DWORD count = 0;
    wc::CREDENTIALW** list = nullptr;
    if (!wc::CredEnumerateW(filter, flags, &count, &list)) {
        return {{}, wc::GetLastError()};
    }
    std::vector<ReadBack> out;
    for (wc::DWORD i = 0; i < count; ++i) {
        out.push_back(copy_out(*list[i]));
    }
    wc::CredFree(list);
    return {out, wc::ERROR_SUCCESS};
}

// The default keyring's object path, asked directly over the bus.
std::string default_collection_path(GDBusConnection* bus) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"),
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply == nullptr) {
        g_error_free(error);
        return {};
    }
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    std::string result = path;
    g_variant_unref(reply);
    return result;
}

// The child of the locked-keyring test, run in a keyring session of its own: locks the
// default keyring and checks what the calls report. Exit code 0 when all held.
int locked_keyring_child() {
    int failures = 0;
    auto expect = [&failures](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "locked keyring: %s\n", what);
            ++failures;
        }
    };
    expect(wc::available(), "the Secret Service is not there before locking");
    expect(write({u"QbLocked/a", u"u", "x"}) == 1, "writing before locking failed");

    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        std::fprintf(stderr, "no session bus\n");
        return 3;
    }
    const std::string collection = default_collection_path(bus);
    const gchar* objects[] = {collection.c_str(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.freedesktop.Secret.Service", "Lock", g_variant_new("(^ao)", objects), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply == nullptr) {
        std::fprintf(stderr, "cannot lock: %s\n", error->message);
        return 3;
    }
    g_variant_unref(reply);
    g_object_unref(bus);

    expect(!wc::available(), "a locked keyring counts as available");
    expect(write({u"QbLocked/b", u"u", "y"}) == 0 && wc::GetLastError() == wc::ERROR_ACCESS_DENIED,
           "writing into a locked keyring is not refused with ERROR_ACCESS_DENIED");
    expect(!read("QbLocked/a") && wc::GetLastError() == wc::ERROR_ACCESS_DENIED,
           "reading a locked credential is not refused with ERROR_ACCESS_DENIED");
    expect(enumerate(u"QbLocked/*").second == wc::ERROR_ACCESS_DENIED,
           "listing locked credentials is not refused with ERROR_ACCESS_DENIED");
    return failures == 0 ? 0 : 1;
}

// Child processes of this program come back through here, before any test runs.
class ChildMode : public testing::Environment {
  public:
    void SetUp() override {
        const char* mode = std::getenv(kChildEnv);
        if (mode == nullptr) {
            return;
        }
        int rc = 4;
        if (std::string(mode) == "locked") {
            rc = locked_keyring_child();
        }
        std::fflush(nullptr);
        std::_Exit(rc);
    }
};

[[maybe_unused]] testing::Environment* const g_child_mode =
    testing::AddGlobalTestEnvironment(new ChildMode);

}  // namespace

// ---- Everywhere ---------------------------------------------------------------------------

TEST(WincredTicks, ConvertBetweenUnixSecondsAndFiletime) {
    struct Case {
        double seconds;
        std::uint64_t ticks;
    };
    const Case cases[] = {
        {0.0, 116444736000000000ULL},
        {1.0, 116444736010000000ULL},
        {0.5, 116444736005000000ULL},
        {1'710'500'000.25, 116444736000000000ULL + 17'105'000'002'500'000ULL},
        {-11644473600.0, 0},
        {-2e12, 0},  // before 1601: clamped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(wc::ticks_from_unix(c.seconds), c.ticks);
        if (c.seconds >= -11644473600.0) {
            EXPECT_DOUBLE_EQ(wc::unix_from_ticks(c.ticks), c.seconds);
        }
        const wc::FILETIME ft = wc::filetime_from_ticks(c.ticks);
        EXPECT_EQ(ft.dwLowDateTime, static_cast<wc::DWORD>(c.ticks & 0xFFFFFFFFu));
        EXPECT_EQ(ft.dwHighDateTime, static_cast<wc::DWORD>(c.ticks >> 32));
        EXPECT_EQ(wc::ticks_of(ft), c.ticks);
    }
}

TEST(WincredCalls, RefuseBadArgumentsBeforeTouchingTheStore) {
    std::u16string target = u"QbArgs/x";
    std::u16string empty;
    std::u16string lone_surrogate = u"QbArgs/";
    lone_surrogate.push_back(static_cast<char16_t>(0xD800));
    std::u16string too_long(wc::CRED_MAX_GENERIC_TARGET_NAME_LENGTH + 1, u'a');
    unsigned char byte = 1;

    struct Case {
        const char* what;
        wc::CREDENTIALW credential;
        wc::DWORD flags;
        wc::DWORD code;
    };
    auto make = [&](char16_t* name, wc::DWORD type, wc::DWORD persist, wc::DWORD size,
                    unsigned char* blob) {
        wc::CREDENTIALW c{};
        c.TargetName = name;
        c.Type = type;
        c.Persist = persist;
        c.CredentialBlobSize = size;
        c.CredentialBlob = blob;
        return c;
    };
    const wc::DWORD generic = wc::CRED_TYPE_GENERIC;
    const wc::DWORD local = wc::CRED_PERSIST_LOCAL_MACHINE;
    const Case cases[] = {
        {"flags", make(target.data(), generic, local, 1, &byte), 1, wc::ERROR_INVALID_FLAGS},
        {"null target", make(nullptr, generic, local, 1, &byte), 0, wc::ERROR_INVALID_PARAMETER},
        {"empty target", make(empty.data(), generic, local, 1, &byte), 0,
         wc::ERROR_INVALID_PARAMETER},
        {"unpaired surrogate", make(lone_surrogate.data(), generic, local, 1, &byte), 0,
         wc::ERROR_INVALID_PARAMETER},
        {"target too long", make(too_long.data(), generic, local, 1, &byte), 0,
         wc::ERROR_INVALID_PARAMETER},
        {"type 0", make(target.data(), 0, local, 1, &byte), 0, wc::ERROR_INVALID_PARAMETER},
        {"type too large", make(target.data(), wc::CRED_TYPE_MAXIMUM, local, 1, &byte), 0,
         wc::ERROR_INVALID_PARAMETER},
        {"persist 0", make(target.data(), generic, 0, 1, &byte), 0, wc::ERROR_INVALID_PARAMETER},
        {"blob size without blob", make(target.data(), generic, local, 4, nullptr), 0,
         wc::ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        wc::SetLastError(0);
        EXPECT_EQ(wc::CredWriteW(&c.credential, c.flags), 0);
        EXPECT_EQ(wc::GetLastError(), c.code);
    }
    EXPECT_EQ(wc::CredWriteW(nullptr, 0), 0);
    EXPECT_EQ(wc::GetLastError(), wc::ERROR_INVALID_PARAMETER);

    wc::CREDENTIALW* out = nullptr;
    EXPECT_EQ(wc::CredReadW(target.c_str(), generic, 2, &out), 0);
    EXPECT_EQ(wc::GetLastError(), wc::ERROR_INVALID_FLAGS);
    EXPECT_EQ(wc::CredReadW(empty.c_str(), generic, 0, &out), 0);
    EXPECT_EQ(wc::GetLastError(), wc::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(wc::CredDeleteW(lone_surrogate.c_str(), generic, 0), 0);
    EXPECT_EQ(wc::GetLastError(), wc::ERROR_INVALID_PARAMETER);

    wc::DWORD count = 0;
    wc::CREDENTIALW** list = nullptr;
    EXPECT_EQ(wc::CredEnumerateW(nullptr, 0, &count, &list), 0);
    EXPECT_EQ(wc::GetLastError(), wc::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(wc::CredEnumerateW(u"x*", wc::CRED_ENUMERATE_ALL_CREDENTIALS, &count, &list), 0);
    EXPECT_EQ(wc::GetLastError(), wc::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(wc::CredEnumerateW(u"x*", 4, &count, &list), 0);
    EXPECT_EQ(wc::GetLastError(), wc::ERROR_INVALID_FLAGS);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(list, nullptr);
}

TEST(WincredCalls, LastErrorBelongsToTheCallingThread) {
    wc::SetLastError(wc::ERROR_NOT_FOUND);
    wc::DWORD seen_elsewhere = 99;
    std::thread other([&seen_elsewhere] {
        wc::CredWriteW(nullptr, 0);
        seen_elsewhere = wc::GetLastError();
    });
    other.join();
    EXPECT_EQ(seen_elsewhere, wc::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(wc::GetLastError(), wc::ERROR_NOT_FOUND);
}

TEST(WincredAvailability, NoSessionBusMeansUnavailableAtOnce) {
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string restore = saved != nullptr ? saved : "";
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_FALSE(wc::available());
    EXPECT_THROW(wc::load(), wc::LoadError);
    WideCredential c{u"QbNoBus/x", u"u", "blob"};
    EXPECT_EQ(write(c), 0);
    EXPECT_EQ(wc::GetLastError(), wc::ERROR_NO_SUCH_LOGON_SESSION);
    if (saved != nullptr) {
        setenv("DBUS_SESSION_BUS_ADDRESS", restore.c_str(), 1);
    }
}

TEST(WincredErrors, WindowsCategoryNamesTheCodes) {
    EXPECT_EQ(wc::windows_category().message(1168), "Element not found.");
    EXPECT_EQ(wc::windows_category().message(5), "Access is denied.");
    EXPECT_EQ(wc::windows_category().message(4242), "Windows error 4242.");
    EXPECT_STREQ(wc::windows_category().name(), "windows");
}

TEST(Dpapi, SealingIsRefusedOnThisSystem) {
    for (auto* op : {+[](std::string_view b) { return platform::dpapi::protect(b); },
                     +[](std::string_view b) { return platform::dpapi::unprotect(b); }}) {
        try {
            op("{\"token\": 1}");
            ADD_FAILURE() << "sealing succeeded";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), platform::dpapi::ERROR_NOT_SUPPORTED);
            EXPECT_EQ(&e.code().category(), &wc::windows_category());
            EXPECT_EQ(std::string(e.what()).find("token"), std::string::npos);
        }
    }
}

// ---- Against the Secret Service -----------------------------------------------------------

TEST(WincredSecretService, WriteThenReadKeepsEveryField) {
    REQUIRE_KEYRING();
    qb_test::FakeClockScope clock(1'710'500'000.125);
    const std::string prefix = unique_prefix();
    std::string any_bytes;
    for (int b = 0; b < 256; ++b) {
        any_bytes.push_back(static_cast<char>(b));
    }
    struct Case {
        const char* what;
        std::string target;
        std::string blob;
        std::u16string user;
        wc::DWORD persist;
    };
    const Case cases[] = {
        {"every byte value", prefix + "bytes", any_bytes, u"QbTest",
         wc::CRED_PERSIST_LOCAL_MACHINE},
        {"empty blob", prefix + "empty", "", u"QbTest", wc::CRED_PERSIST_LOCAL_MACHINE},
        {"non-ASCII target and user", prefix + "Zürich/\U0001F600", "v", u"Bj\u00F6rk | user=x",
         wc::CRED_PERSIST_SESSION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(write({wide(c.target), c.user, c.blob, wc::CRED_TYPE_GENERIC, c.persist}), 1)
            << wc::GetLastError();
        EXPECT_EQ(wc::GetLastError(), wc::ERROR_SUCCESS);
        auto back = read(c.target);
        ASSERT_TRUE(back.has_value()) << wc::GetLastError();
        EXPECT_EQ(back->target, c.target);
        EXPECT_EQ(back->blob, c.blob);
        EXPECT_EQ(back->user, foundation::text::from_utf16(c.user));
        EXPECT_EQ(back->type, wc::CRED_TYPE_GENERIC);
        EXPECT_EQ(back->persist, c.persist);
        EXPECT_EQ(back->ticks, wc::ticks_from_unix(1'710'500'000.125));
    }
}

TEST(WincredSecretService, WritingAgainReplacesBlobAndTime) {
    REQUIRE_KEYRING();
    qb_test::FakeClockScope clock(1'700'000'000.0);
    const std::string target = unique_prefix() + "again";
    ASSERT_EQ(write({wide(target), u"u", "first"}), 1);
    clock.advance(30.5);
    ASSERT_EQ(write({wide(target), u"u", "second, longer"}), 1);
    auto back = read(target);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->blob, "second, longer");
    EXPECT_EQ(back->ticks, wc::ticks_from_unix(1'700'000'030.5));
    auto [listed, code] = enumerate(wide(target).c_str());
    EXPECT_EQ(code, wc::ERROR_SUCCESS);
    EXPECT_EQ(listed.size(), 1u);  // replaced, not added
}

TEST(WincredSecretService, AbsentTargetsReportNotFound) {
    REQUIRE_KEYRING();
    const std::string prefix = unique_prefix();
    const std::u16string missing = wide(prefix + "missing");
    wc::CREDENTIALW* out = nullptr;
    EXPECT_EQ(wc::CredReadW(missing.c_str(), wc::CRED_TYPE_GENERIC, 0, &out), 0);
    EXPECT_EQ(wc::GetLastError(), wc::ERROR_NOT_FOUND);
    EXPECT_EQ(wc::CredDeleteW(missing.c_str(), wc::CRED_TYPE_GENERIC, 0), 0);
    EXPECT_EQ(wc::GetLastError(), wc::ERROR_NOT_FOUND);
    EXPECT_EQ(enumerate(wide(prefix + "*").c_str()).second, wc::ERROR_NOT_FOUND);

    const std::string target = prefix + "present";
    ASSERT_EQ(write({wide(target), u"u", "x"}), 1);
    EXPECT_EQ(wc::CredDeleteW(wide(target).c_str(), wc::CRED_TYPE_GENERIC, 0), 1);
    EXPECT_FALSE(read(target));
    EXPECT_EQ(wc::GetLastError(), wc::ERROR_NOT_FOUND);
}

TEST(WincredSecretService, TypesAreSeparateCredentials) {
    REQUIRE_KEYRING();
    const std::string target = unique_prefix() + "typed";
    ASSERT_EQ(write({wide(target), u"u", "domain", wc::CRED_TYPE_DOMAIN_PASSWORD}), 1);
    EXPECT_FALSE(read(target, wc::CRED_TYPE_GENERIC));
    ASSERT_EQ(write({wide(target), u"u", "generic"}), 1);
    EXPECT_EQ(read(target, wc::CRED_TYPE_DOMAIN_PASSWORD)->blob, "domain");
    EXPECT_EQ(read(target, wc::CRED_TYPE_GENERIC)->blob, "generic");
    ASSERT_EQ(wc::CredDeleteW(wide(target).c_str(), wc::CRED_TYPE_GENERIC, 0), 1);
    EXPECT_TRUE(read(target, wc::CRED_TYPE_DOMAIN_PASSWORD));
}

TEST(WincredSecretService, EnumerateFiltersByPrefixOrExactName) {
    REQUIRE_KEYRING();
    const std::string prefix = unique_prefix();
    for (const std::string& name : {prefix + "a", prefix + "a/1", prefix + "ab", prefix + "b"}) {
        ASSERT_EQ(write({wide(name), u"u", name}), 1);
    }
    ASSERT_EQ(write({wide(prefix + "a/2"), u"u", "d", wc::CRED_TYPE_DOMAIN_PASSWORD}), 1);

    auto names = [](const std::vector<ReadBack>& found) {
        std::vector<std::string> out;
        for (const auto& r : found) {
            out.push_back(r.target + "#" + std::to_string(r.type));
        }
        return out;
    };
    auto [by_prefix, code] = enumerate(wide(prefix + "a*").c_str());
    ASSERT_EQ(code, wc::ERROR_SUCCESS);
    EXPECT_EQ(names(by_prefix), (std::vector<std::string>{prefix + "a#1", prefix + "a/1#1",
                                                          prefix + "a/2#2", prefix + "ab#1"}));
    EXPECT_EQ(by_prefix[1].blob, prefix + "a/1");

    auto [exact, exact_code] = enumerate(wide(prefix + "a").c_str());
    ASSERT_EQ(exact_code, wc::ERROR_SUCCESS);
    EXPECT_EQ(names(exact), (std::vector<std::string>{prefix + "a#1"}));

    auto [all, all_code] = enumerate(nullptr, wc::CRED_ENUMERATE_ALL_CREDENTIALS);
    ASSERT_EQ(all_code, wc::ERROR_SUCCESS);
    std::size_t ours = 0;
    for (const auto& r : all) {
        ours += r.target.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(ours, 5u);
}

TEST(WincredSecretService, ThreadsShareTheStoreSafely) {
    REQUIRE_KEYRING();
    const std::string prefix = unique_prefix();
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                const std::string name = prefix + std::to_string(t) + "/" + std::to_string(i);
                const std::string blob = "blob " + name;
                if (write({wide(name), u"u", blob}) != 1) {
                    ++failures[t];
                    continue;
                }
                auto back = read(name);
                if (!back || back->blob != blob) {
                    ++failures[t];
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(4, 0));
    EXPECT_EQ(enumerate(wide(prefix + "*").c_str()).first.size(), 20u);
}

TEST(WincredSecretService, LockedKeyringIsRefusedWithoutPrompting) {
    REQUIRE_KEYRING();
    // Locking cannot be undone without a password prompt, so it happens in a child process
    // with a keyring session of its own.
    const pid_t pid = qb_test::spawn({QB_WITH_KEYRING, qb_test::self_path().string()},
                                     {std::string(kChildEnv) + "=locked"});
    EXPECT_EQ(qb_test::wait_child(pid), 0);
}
