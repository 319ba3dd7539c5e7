// What the credential store sets up when it starts: its constants, its one default backend,
// and the two backends' stores.
#include <gtest/gtest.h>

#include "credential_store_fakes.hpp"
#include "qb_test/support.hpp"

namespace {

namespace cs = quillbrook_core::credential_store;

TEST(Declarations, ConstantsOfTheUnitAndTheCredentialManager) {
    EXPECT_EQ(cs::CHUNK, 1200u);
    EXPECT_EQ(cs::STALE_SECONDS, 60.0);
    EXPECT_EQ(cs::_PARTS, "#parts:");
    EXPECT_STREQ(cs::LOGGER_NAME, "quillbrook_core.credential_store");
    EXPECT_EQ(cs::WinCredBackend::CRED_TYPE_GENERIC, 1u);
    EXPECT_EQ(cs::WinCredBackend::CRED_PERSIST_LOCAL_MACHINE, 2u);
    EXPECT_EQ(cs::WinCredBackend::ERROR_NOT_FOUND, 1168u);
}

TEST(Declarations, TheDefaultBackendIsChosenOnceAndNeverReplacedByLaterChoices) {
    cs_test::start_library();
    const std::shared_ptr<cs::CredentialBackend> chosen = cs::BACKEND();
    ASSERT_NE(chosen, nullptr);
    cs_test::WarningCapture quiet;
    const std::unique_ptr<cs::CredentialBackend> fresh = cs::_default_backend();
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh.get(), chosen.get());
    cs::_init_backend();
    EXPECT_EQ(cs::BACKEND(), chosen);
}

TEST(Declarations, WithoutACredentialManagerTheDefaultIsMemoryThatReadsBack) {
    if (platform::wincred::available()) {
        GTEST_SKIP() << "a Secret Service answers here";
    }
    cs_test::start_library();
    auto* memory = dynamic_cast<cs::MemoryBackend*>(cs::BACKEND().get());
    ASSERT_NE(memory, nullptr);
    const std::string target = cs_test::unique_target("kept");
    memory->write(target, "for this run");
    EXPECT_EQ(cs::BACKEND()->read(target), "for this run");
}

TEST(Declarations, AnExplicitBackendIsUsedAndTheDefaultLeftUntouched) {
    cs_test::start_library();
    qb_test::FakeClockScope clock(1'700'000'000.5);
    cs::MemoryBackend mine;
    const std::string target = cs_test::unique_target("explicit");
    const std::string long_text(cs::CHUNK + 5, 'k');
    cs::save_text(target, long_text, &mine);
    EXPECT_EQ(cs::load_text(target, &mine), long_text);
    EXPECT_EQ(cs::BACKEND()->read(target), std::nullopt);
    EXPECT_EQ(cs::load_text(target), std::nullopt);

    const auto items = mine.items();
    ASSERT_EQ(items.size(), 3u) << "a head and two parts";
    EXPECT_EQ(items.at(target).rfind(std::string(cs::_PARTS), 0), 0u) << items.at(target);
    for (const auto& [name, when] : mine.written()) {
        EXPECT_EQ(when, 1'700'000'000.5) << name;
    }
    cs::delete_text(target, &mine);
    EXPECT_TRUE(mine.items().empty());
    EXPECT_TRUE(mine.written().empty());
}

}  // namespace
