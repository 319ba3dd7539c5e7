// The screenshot records store and the pruning of near-duplicate screenshots.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include "appdata_fixture.hpp"
#include "foundation/errors.hpp"
#include "foundation/json.hpp"
#include "foundation/time.hpp"
#include "qb_test/builders.hpp"
#include "screenshot_memory/internal.hpp"

namespace appdata_test {
namespace {

using foundation::Date;
using foundation::Json;
using foundation::LocalDateTime;
using sm::ScreenshotRecord;

const Date DAY(2024, 3, 15);

constexpr qb_test::At at{DAY};

ScreenshotRecord shot(std::string id, LocalDateTime when, std::string hash = "aaaa",
                      std::string capture_type = "event_capture", bool kept = true) {
    return ScreenshotRecord{
        id, when, "app.exe", "Title", id + ".jpg", std::move(capture_type), std::move(hash), kept};
}

std::vector<std::string> ids(const std::vector<ScreenshotRecord>& records) {
    std::vector<std::string> out;
    for (const ScreenshotRecord& record : records) {
        out.push_back(record.screenshot_id);
    }
    return out;
}

class RecordsTest : public AppDataTest {
  protected:
    fs::path day_file() const { return sm::_screenshot_metadata_path(DAY); }
    fs::path day_folder() const { return sm::SCREENSHOT_ROOT / "2024-03-15"; }

    // Rewrites the file's bytes in place (same inode and size) and restores its time, so that
    // only a cache that skips the parse can miss the change.
    void rewrite_in_place(const std::string& bytes) {
        const std::int64_t time = mtime_ns(day_file());
        const int fd = ::open(day_file().c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
        set_mtime_ns(day_file(), time);
    }
};

// ---- The record ----------------------------------------------------------------------------

TEST(ScreenshotRecordRows, RowsKeepFieldOrderAndTheFractionOnlyWhenThereIsOne) {
    ScreenshotRecord record = shot("s1", at(9, 30, 5), "abcd", "block_start", false);
    EXPECT_EQ(foundation::write_json(record.to_dict()),
              R"({"screenshot_id": "s1", "timestamp": "2024-03-15T09:30:05", "app": "app.exe", )"
              R"("title": "Title", "image_path": "s1.jpg", "capture_type": "block_start", )"
              R"("hash": "abcd", "kept_after_prune": false})");
    record.timestamp = LocalDateTime(2024, 3, 15, 9, 30, 5, 250);
    EXPECT_EQ(record.to_dict()["timestamp"], "2024-03-15T09:30:05.000250");
    EXPECT_EQ(ScreenshotRecord::from_dict(record.to_dict()), record);
}

TEST(ScreenshotRecordRows, MissingMembersTakeTheirDefaults) {
    const ScreenshotRecord record =
        ScreenshotRecord::from_dict({{"timestamp", "2024-03-15T09:30:00"}, {"extra", 1}});
    EXPECT_EQ(record, (ScreenshotRecord{"", at(9, 30), "", "", "", "event_capture", "", true}));
    EXPECT_FALSE(record.to_dict().contains("extra"));
    const ScreenshotRecord nulls = ScreenshotRecord::from_dict(
        {{"timestamp", "2024-03-15 09:30"}, {"hash", nullptr}, {"kept_after_prune", nullptr}});
    EXPECT_EQ(nulls.hash, "");
    EXPECT_TRUE(nulls.kept_after_prune);
}

TEST(ScreenshotRecordRows, RowsThatCannotBeRecordsAreRefused) {
    const std::vector<Json> bad = {
        Json::array(),
        {{"screenshot_id", "s1"}},
        {{"timestamp", 1710500000}},
        {{"timestamp", "yesterday"}},
        {{"timestamp", "2024-03-15T09:30:00Z"}},
    };
    for (const Json& row : bad) {
        EXPECT_THROW(ScreenshotRecord::from_dict(row), foundation::ValueError) << row.dump();
    }
}

TEST(ScreenshotRecordRows, MembersOfAnotherKindKeepTheRow) {
    struct Case {
        const char* key;
        Json stored;
        std::string app;
        std::string title;
        bool kept;
    };
    const Case cases[] = {
        {"app", 123, "", "T", true},
        {"title", Json::array({"a"}), "a.exe", "", true},
        {"title", Json::object({{"x", 1}}), "a.exe", "", true},
        {"kept_after_prune", 0, "a.exe", "T", false},
        {"kept_after_prune", "", "a.exe", "T", false},
        {"kept_after_prune", 1, "a.exe", "T", true},
        {"kept_after_prune", "no", "a.exe", "T", true},
    };
    for (const Case& c : cases) {
        Json row = {{"timestamp", "2024-03-15T09:30:00"}, {"app", "a.exe"}, {"title", "T"}};
        row[c.key] = c.stored;
        SCOPED_TRACE(row.dump());
        const ScreenshotRecord record = ScreenshotRecord::from_dict(row);
        EXPECT_EQ(record.app, c.app);
        EXPECT_EQ(record.title, c.title);
        EXPECT_EQ(record.kept_after_prune, c.kept);
        EXPECT_EQ(record.timestamp, at(9, 30));
    }
}

// ---- Loading, the cache and saving ---------------------------------------------------------

TEST_F(RecordsTest, SavedRecordsLoadBackInOrderAsTheCallersOwnCopy) {
    EXPECT_TRUE(sm::load_screenshot_records(DAY).empty());
    EXPECT_FALSE(fs::exists(day_folder()));

    const std::vector<ScreenshotRecord> records = {shot("b", at(10, 0)), shot("a", at(9, 0))};
    sm::save_screenshot_records(DAY, records);
    EXPECT_EQ(read(day_file()).substr(0, 25), "[\n  {\n    \"screenshot_id\"");

    std::vector<ScreenshotRecord> loaded = sm::load_screenshot_records(DAY);
    EXPECT_EQ(loaded, records);
    loaded.clear();
    EXPECT_EQ(sm::load_screenshot_records(DAY), records);
    EXPECT_EQ(records[0].absolute_image_path(DAY), day_folder() / "b.jpg");
}

TEST_F(RecordsTest, AnUnchangedFileIsNotParsedAgain) {
    sm::save_screenshot_records(DAY, {shot("s1", at(9, 0))});
    ASSERT_EQ(ids(sm::load_screenshot_records(DAY)), std::vector<std::string>{"s1"});
    const std::string text = read(day_file());
    std::string changed = text;
    changed.replace(changed.find("\"s1\""), 4, "\"s2\"");
    rewrite_in_place(changed);
    EXPECT_EQ(ids(sm::load_screenshot_records(DAY)), std::vector<std::string>{"s1"});
}

TEST_F(RecordsTest, AChangedSizeOrFileIsSeenEvenWithTheSameModificationTime) {
    sm::save_screenshot_records(DAY, {shot("s1", at(9, 0))});
    sm::load_screenshot_records(DAY);
    const std::int64_t time = mtime_ns(day_file());

    // Another process replaces the file with a longer one within the same time stamp.
    sm::_replace_file(day_file(), sm::_serialise(Json::array({shot("s1", at(9, 0)).to_dict(),
                                                              shot("s2", at(9, 1)).to_dict()})));
    set_mtime_ns(day_file(), time);
    EXPECT_EQ(ids(sm::load_screenshot_records(DAY)), (std::vector<std::string>{"s1", "s2"}));

    // The same size and time, but a new file (as every atomic replace makes).
    sm::_replace_file(day_file(), sm::_serialise(Json::array({shot("s3", at(9, 0)).to_dict(),
                                                              shot("s4", at(9, 1)).to_dict()})));
    set_mtime_ns(day_file(), time);
    EXPECT_EQ(ids(sm::load_screenshot_records(DAY)), (std::vector<std::string>{"s3", "s4"}));
}

TEST_F(RecordsTest, ADayWhoseRowsFailLoadsEmptyAndIsNeverReplaced) {
    const std::string bad = R"([{"screenshot_id": "s1", "timestamp": "2024-03-15T09:00:00"},
 {"screenshot_id": "s2"}])";
    write(day_file(), bad);
    EXPECT_TRUE(sm::load_screenshot_records(DAY).empty());
    EXPECT_EQ(sm::_unread_day_files().count(day_file()), 1u);

    sm::save_screenshot_records(DAY, {shot("new", at(11, 0))});
    sm::save_screenshot_records(DAY, {shot("new", at(11, 0))});
    EXPECT_EQ(sm::delete_screenshot_by_id(DAY, "s1"), false);
    EXPECT_EQ(read(day_file()), bad);

    // Repaired by hand: the next load reads it and writes go through again.
    write(day_file(), R"([{"screenshot_id": "s1", "timestamp": "2024-03-15T09:00:00"}])");
    EXPECT_EQ(ids(sm::load_screenshot_records(DAY)), std::vector<std::string>{"s1"});
    sm::save_screenshot_records(DAY, {shot("new", at(11, 0))});
    EXPECT_EQ(ids(sm::load_screenshot_records(DAY)), std::vector<std::string>{"new"});
}

TEST_F(RecordsTest, ADayWithAMemberOfAnotherKindStillLoadsAndTakesNewRecords) {
    write(day_file(), R"([{"screenshot_id": "s1", "timestamp": "2024-03-15T09:00:00", "app": 123},)"
                      R"( {"screenshot_id": "s2", "timestamp": "2024-03-15T09:01:00",)"
                      R"( "kept_after_prune": 0}])");
    sm::update_screenshot_records(DAY, [](std::vector<ScreenshotRecord>& records) {
        records.push_back(shot("s3", at(9, 2)));
        return true;
    });
    const std::vector<ScreenshotRecord> records = sm::load_screenshot_records(DAY);
    EXPECT_EQ(ids(records), (std::vector<std::string>{"s1", "s2", "s3"}));
    EXPECT_EQ(ids(sm::screenshots_for_timerange(DAY, at(9, 0), at(10, 0))),
              (std::vector<std::string>{"s1", "s3"}));
    EXPECT_EQ(sm::_unread_day_files().count(day_file()), 0u);
}

TEST_F(RecordsTest, AnUnreadableDayLoadsEmptyAndIsNotOverwritten) {
    write(day_file(), "[{");
    EXPECT_TRUE(sm::load_screenshot_records(DAY).empty());
    sm::save_screenshot_records(DAY, {shot("new", at(11, 0))});
    EXPECT_EQ(read(day_file()), "[{");
}

TEST_F(RecordsTest, AChangeToAnUnreadableDayIsRefusedWithASentence) {
    write(day_file(), "[{");
    bool called = false;
    try {
        sm::update_screenshot_records(DAY, [&](std::vector<ScreenshotRecord>& records) {
            called = true;
            records.push_back(shot("new", at(11, 0)));
            return true;
        });
        ADD_FAILURE() << "the change was taken for saved";
    } catch (const sm::ScreenshotRecordsNotSaved& error) {
        EXPECT_EQ(std::string(error.what()),
                  "The screenshot records " + day_file().string() +
                      " cannot be read, so the change was not saved; the file is left as it is.");
    }
    EXPECT_FALSE(called);
    EXPECT_EQ(read(day_file()), "[{");
}

TEST_F(RecordsTest, ADayDamagedAfterThisProcessLoadedItIsNotOverwritten) {
    sm::save_screenshot_records(DAY, {shot("s1", at(9, 0))});
    ASSERT_EQ(ids(sm::load_screenshot_records(DAY)), std::vector<std::string>{"s1"});
    write(day_file(), "[{\"screenshot_id\": ");  // damaged by another program since

    sm::save_screenshot_records(DAY, {shot("s1", at(9, 0)), shot("s2", at(9, 1))});
    EXPECT_EQ(read(day_file()), "[{\"screenshot_id\": ");
}

TEST_F(RecordsTest, FileTimesAreNoneForMissingFiles) {
    EXPECT_EQ(sm::_file_mtime_ns(day_file()), std::nullopt);
    write(root_ / "a_file", "");
    EXPECT_EQ(sm::_file_mtime_ns(root_ / "a_file" / "below"), std::nullopt);
    set_mtime_ns(root_ / "a_file", 1'700'000'000'123'456'789);
    EXPECT_EQ(sm::_file_mtime_ns(root_ / "a_file"), 1'700'000'000'123'456'789);
}

// ---- Days, spans and deletion --------------------------------------------------------------

TEST_F(RecordsTest, ScreenshotDatesComeFromDayFolderNamesAscending) {
    EXPECT_TRUE(sm::list_screenshot_dates().empty());
    for (const char* folder : {"2024-03-15", "20240315", "2024-01-02", "2024-W11-5", "2024-W10",
                               "tmp", "2024-03", "2024", "2024-075", "2024-03-15x"}) {
        fs::create_directories(sm::SCREENSHOT_ROOT / folder);
    }
    write(sm::SCREENSHOT_ROOT / "2024-02-01", "a file");
    EXPECT_EQ(sm::list_screenshot_dates(),
              (std::vector<Date>{Date(2024, 1, 2), Date(2024, 3, 4), Date(2024, 3, 15),
                                 Date(2024, 3, 15), Date(2024, 3, 15)}));
}

TEST_F(RecordsTest, TheSpanLookupGivesKeptRecordsFromStartUpToEnd) {
    sm::save_screenshot_records(
        DAY, {shot("late", at(9, 30)), shot("end", at(10, 0)), shot("start", at(9, 0)),
              shot("pruned", at(9, 10), "a", "event_capture", false), shot("before", at(8, 59, 59)),
              shot("tie", at(9, 30))});
    EXPECT_EQ(ids(sm::screenshots_for_timerange(DAY, at(9, 0), at(10, 0))),
              (std::vector<std::string>{"start", "late", "tie"}));
    EXPECT_TRUE(sm::screenshots_for_timerange(DAY, at(9, 0), at(9, 0)).empty());
}

TEST_F(RecordsTest, DeletingASpanRemovesEvenPrunedRecordsAndTheirImages) {
    sm::save_screenshot_records(
        DAY, {shot("a", at(9, 0)), shot("b", at(9, 5), "a", "x", false), shot("c", at(10, 0))});
    for (const char* image : {"a.jpg", "b.jpg", "c.jpg"}) {
        write(day_folder() / image, "jpeg");
    }
    EXPECT_EQ(sm::delete_screenshots_for_timerange(DAY, at(9, 0), at(10, 0)), 2);
    EXPECT_EQ(ids(sm::load_screenshot_records(DAY)), std::vector<std::string>{"c"});
    EXPECT_EQ(names_in(day_folder()),
              (std::vector<std::string>{"c.jpg", "screenshots_2024-03-15.json"}));

    RenameSpy spy;
    EXPECT_EQ(sm::delete_screenshots_for_timerange(DAY, at(11, 0), at(12, 0)), 0);
    EXPECT_EQ(spy.calls(), 0);
}

TEST_F(RecordsTest, DeletingByIdRemovesEverySharerButNoFileOutsideTheDay) {
    ScreenshotRecord climbing = shot("dup", at(9, 1));
    climbing.image_path = "../2024-03-14/keep.jpg";
    ScreenshotRecord absolute = shot("dup", at(9, 2));
    absolute.image_path = (root_ / "elsewhere.jpg").string();
    ScreenshotRecord gone = shot("dup", at(9, 3));  // its image is already missing
    ScreenshotRecord folder = shot("dup", at(9, 4));
    folder.image_path = "sub";
    sm::save_screenshot_records(
        DAY, {shot("dup", at(9, 0)), climbing, shot("other", at(9, 5)), absolute, gone, folder});
    write(day_folder() / "dup.jpg", "jpeg");
    write(sm::SCREENSHOT_ROOT / "2024-03-14" / "keep.jpg", "jpeg");
    write(root_ / "elsewhere.jpg", "jpeg");
    fs::create_directories(day_folder() / "sub");

    EXPECT_TRUE(sm::delete_screenshot_by_id(DAY, "dup"));
    EXPECT_EQ(ids(sm::load_screenshot_records(DAY)), std::vector<std::string>{"other"});
    EXPECT_FALSE(fs::exists(day_folder() / "dup.jpg"));
    EXPECT_TRUE(fs::exists(sm::SCREENSHOT_ROOT / "2024-03-14" / "keep.jpg"));
    EXPECT_TRUE(fs::exists(root_ / "elsewhere.jpg"));
    EXPECT_TRUE(fs::is_directory(day_folder() / "sub"));

    RenameSpy spy;
    EXPECT_FALSE(sm::delete_screenshot_by_id(DAY, "nobody"));
    EXPECT_EQ(spy.calls(), 0);
}

// Appending captures while another thread deletes them: every capture either stays or was
// deleted by the deleting thread, none is lost and none comes back.
TEST_F(RecordsTest, AppendsAndDeletionsInSeveralThreadsKeepEachOther) {
    constexpr int COUNT = 60;
    std::atomic<int> appended{0};
    std::thread capture([&] {
        for (int i = 0; i < COUNT; ++i) {
            sm::update_screenshot_records(DAY, [&](std::vector<ScreenshotRecord>& records) {
                records.push_back(shot("s" + std::to_string(i), at(9, i % 60)));
                return true;
            });
            appended = i + 1;
        }
    });
    std::set<std::string> deleted;
    std::thread remover([&] {
        for (int i = 0; i < COUNT; i += 2) {
            while (appended.load() <= i) {
                std::this_thread::yield();
            }
            if (sm::delete_screenshot_by_id(DAY, "s" + std::to_string(i))) {
                deleted.insert("s" + std::to_string(i));
            }
        }
    });
    capture.join();
    remover.join();
    EXPECT_EQ(deleted.size(), static_cast<std::size_t>(COUNT / 2));
    std::vector<std::string> expected;
    for (int i = 1; i < COUNT; i += 2) {
        expected.push_back("s" + std::to_string(i));
    }
    EXPECT_EQ(ids(sm::load_screenshot_records(DAY)), expected);
}

// ---- Pruning -------------------------------------------------------------------------------

TEST(HashDistance, CountsDifferingCharactersOfComparableHashes) {
    const std::vector<std::tuple<std::string, std::string, int>> cases = {
        {"", "", 999},      {"", "abc", 999},     {"abc", "", 999},
        {"abc", "ab", 999}, {"abc", "abc", 0},    {"abc", "abd", 1},
        {"abc", "ABC", 3},  {"\u00e9b", "eb", 1}, {"\u00e9", "ab", 999},
    };
    for (const auto& [a, b, distance] : cases) {
        EXPECT_EQ(sm::_hash_distance(a, b), distance) << a << " / " << b;
    }
}

struct PruneCase {
    const char* label;
    std::vector<std::pair<std::string, std::string>> shots;  // capture type, hash; a minute apart
    int threshold;
    std::vector<bool> kept;
};

void PrintTo(const PruneCase& c, std::ostream* out) {
    *out << c.label;
}

class PruneTest : public RecordsTest, public ::testing::WithParamInterface<PruneCase> {};

TEST_P(PruneTest, KeepsWhatDiffersFromTheLastKeptScreenshot) {
    const PruneCase& c = GetParam();
    std::vector<ScreenshotRecord> records;
    for (std::size_t i = 0; i < c.shots.size(); ++i) {
        records.push_back(shot("s" + std::to_string(i), at(9, static_cast<int>(i)),
                               c.shots[i].second, c.shots[i].first));
    }
    sm::save_screenshot_records(DAY, records);
    sm::prune_screenshots_for_timeranges(DAY, {{at(9, 0), at(10, 0)}}, c.threshold);
    std::vector<bool> kept;
    for (const ScreenshotRecord& record : sm::load_screenshot_records(DAY)) {
        kept.push_back(record.kept_after_prune);
    }
    EXPECT_EQ(kept, c.kept);
}

const std::string EV = "event_capture";
const std::string RF = "refresh_capture";
const std::string BS = "block_start";

INSTANTIATE_TEST_SUITE_P(
    Cases, PruneTest,
    ::testing::Values(
        PruneCase{"single", {{RF, "aaaa"}}, 2, {true}},
        PruneCase{
            "event_equal", {{EV, "aaaa"}, {EV, "aaaa"}, {EV, "aaab"}}, 2, {true, false, true}},
        PruneCase{"block_start_like_event",
                  {{BS, "aaaa"}, {BS, "aaaa"}, {BS, "aaab"}},
                  2,
                  {true, false, true}},
        PruneCase{"refresh_two_then_three",
                  {{EV, "aaaaaa"}, {RF, "bbaaaa"}, {RF, "bbbaaa"}, {EV, "bbbaaa"}},
                  2,
                  {true, false, true, false}},
        PruneCase{"slow_drift",
                  {{EV, "aaaaaaa"},
                   {RF, "baaaaaa"},
                   {RF, "bbaaaaa"},
                   {RF, "bbbaaaa"},
                   {RF, "bbbbaaa"},
                   {RF, "bbbbbaa"},
                   {RF, "bbbbbba"},
                   {EV, "bbbbbba"}},
                  2,
                  {true, false, false, true, false, false, true, false}},
        PruneCase{"empty_hash_and_the_next",
                  {{EV, "aaaa"}, {EV, ""}, {EV, "aaaa"}, {EV, "aaaa"}},
                  2,
                  {true, true, true, false}},
        PruneCase{
            "length_differs", {{EV, "aaaa"}, {RF, "aaa"}, {EV, "aaa"}}, 2, {true, true, false}},
        PruneCase{"negative_threshold",
                  {{EV, "aaaa"}, {RF, "aaaa"}, {EV, "aaaa"}, {EV, "aaaa"}},
                  -1,
                  {true, true, false, true}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(RecordsTest, PruningTwiceChangesNothingTheSecondTime) {
    sm::save_screenshot_records(DAY, {shot("a", at(9, 0)), shot("b", at(9, 1)),
                                      shot("c", at(10, 0)), shot("d", at(10, 1))});
    const std::vector<sm::TimeRange> spans = {{at(9, 0), at(9, 30)}, {at(10, 0), at(10, 30)}};
    EXPECT_TRUE(sm::prune_screenshots_for_timeranges(DAY, spans));
    RenameSpy spy;
    EXPECT_FALSE(sm::prune_screenshots_for_timeranges(DAY, spans));
    EXPECT_EQ(spy.calls(), 0);
}

TEST_F(RecordsTest, OverlappingSpansThatDisagreeChangeEveryRun) {
    sm::save_screenshot_records(DAY, {shot("a", at(9, 0)), shot("b", at(9, 1))});
    // In the first span b repeats a; in the second b is the first and so kept.
    const std::vector<sm::TimeRange> spans = {{at(9, 0), at(9, 30)}, {at(9, 1), at(9, 30)}};
    EXPECT_TRUE(sm::prune_screenshots_for_timeranges(DAY, spans));
    EXPECT_TRUE(sm::prune_screenshots_for_timeranges(DAY, spans));
    EXPECT_TRUE(sm::load_screenshot_records(DAY)[1].kept_after_prune);
}

TEST_F(RecordsTest, RecordsOutsideEverySpanKeepTheirFlags) {
    sm::save_screenshot_records(
        DAY, {shot("a", at(9, 0)), shot("b", at(9, 1)), shot("at_end", at(9, 30)),
              shot("old", at(11, 0), "aaaa", EV, false)});
    EXPECT_TRUE(sm::prune_screenshots_for_timeranges(DAY, {{at(9, 0), at(9, 30)}}));
    std::vector<bool> kept;
    for (const ScreenshotRecord& record : sm::load_screenshot_records(DAY)) {
        kept.push_back(record.kept_after_prune);
    }
    EXPECT_EQ(kept, (std::vector<bool>{true, false, true, false}));
}

TEST_F(RecordsTest, PruningADayWithoutRecordsWritesNothing) {
    EXPECT_FALSE(sm::prune_screenshots_for_timeranges(DAY, {{at(9, 0), at(10, 0)}}));
    EXPECT_FALSE(fs::exists(day_file()));
}

}  // namespace
}  // namespace appdata_test
