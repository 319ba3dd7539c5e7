// Stop times: noted in order, pruned by age, never lost between processes, and an unreadable
// file is reported and left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "outside/tray_status.hpp"
#include "qb_test/support.hpp"
#include "quillbrook_core/init.hpp"

namespace {

namespace fs = std::filesystem;
namespace ts = outside::tray_status;
using foundation::LocalDateTime;

class TrayStops : public testing::Test {
  protected:
    void SetUp() override {
        quillbrook_core::init();
        std::error_code ignored;
        fs::remove(ts::stops_path(), ignored);
    }
};

TEST_F(TrayStops, NoStopsBeforeTheFirstIsNoted) {
    EXPECT_TRUE(ts::stop_times().empty());
}

TEST_F(TrayStops, StopsComeBackInTheOrderNotedWithTheirFraction) {
    qb_test::FakeClockScope clock(1'710'500'000.25);  // 2024-03-15 11:53:20.25 in Berlin
    ts::record_stop();
    clock.advance(3600);
    ts::record_stop();
    EXPECT_EQ(ts::stop_times(),
              (std::vector<LocalDateTime>{LocalDateTime(2024, 3, 15, 11, 53, 20, 250000),
                                          LocalDateTime(2024, 3, 15, 12, 53, 20, 250000)}));
}

TEST_F(TrayStops, OldStopsAreDroppedAndForeignValuesKept) {
    qb_test::write_file(ts::stops_path(),
                        R"({"stops": ["2024-01-01T08:00:00", "2024-02-01T08:00:00", 7,)"
                        R"( "2024-02-01T08:00:00+01:00"], "other": 1})");
    qb_test::FakeClockScope clock(1'710'500'000.0);  // 2024-03-15: 60 days back is 2024-01-15
    ts::record_stop();
    const auto doc = foundation::parse_json(qb_test::read_file(ts::stops_path()));
    EXPECT_EQ(doc["stops"], foundation::Json::parse(R"(["2024-02-01T08:00:00", 7,
        "2024-02-01T08:00:00+01:00", "2024-03-15T11:53:20"])"));
    EXPECT_EQ(doc["other"], 1);
    EXPECT_EQ(ts::stop_times(),
              (std::vector<LocalDateTime>{LocalDateTime(2024, 2, 1, 8),
                                          LocalDateTime(2024, 3, 15, 11, 53, 20)}));
}

TEST_F(TrayStops, AnUnreadableFileIsReportedAndLeftAlone) {
    for (const char* bytes : {"{\"stops\": [", "[1, 2]", "{\"stops\": {}}", "\xff\xfe"}) {
        qb_test::write_file(ts::stops_path(), bytes);
        EXPECT_THROW(ts::stop_times(), ts::TrayStatusError) << bytes;
        EXPECT_THROW(ts::record_stop(), ts::TrayStatusError) << bytes;
        EXPECT_EQ(qb_test::read_file(ts::stops_path()), bytes);
    }
    try {
        ts::stop_times();
    } catch (const ts::TrayStatusError& error) {
        EXPECT_EQ(
            std::string(error.what())
                .rfind("The stop times in " + ts::stops_path().string() + " can't be read: ", 0),
            0u)
            << error.what();
    }
}

TEST_F(TrayStops, ABusyLockNotesNothing) {
    qb_test::FakeClockScope clock;
    fs::create_directories(ts::stops_lock_path().parent_path());
    foundation::files::LockFile other(ts::stops_lock_path(), {.wait_seconds = 0});
    ASSERT_TRUE(other.acquire());
    EXPECT_THROW(ts::record_stop(), ts::TrayStatusError);
    other.release();
    EXPECT_FALSE(fs::exists(ts::stops_path()));
}

TEST_F(TrayStops, StopsNotedByManyProcessesAreAllKept) {
    constexpr int CHILDREN = 6;
    constexpr int EACH = 5;
    const auto codes = qb_test::run_in_children(CHILDREN, [](int) {
        for (int i = 0; i < EACH; ++i) {
            ts::record_stop();
        }
        return 0;
    });
    EXPECT_TRUE(std::all_of(codes.begin(), codes.end(), [](int code) { return code == 0; }));
    EXPECT_EQ(ts::stop_times().size(), static_cast<std::size_t>(CHILDREN * EACH));
}

}  // namespace
