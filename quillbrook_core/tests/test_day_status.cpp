// Settled time, hours tracked and entered, and the waiting items of a day's review inbox.
#include "day_status_fixture.hpp"
#include "qb_test/recorded_day.hpp"

namespace day_status_test {
namespace {

namespace sm = quillbrook_core::screenshot_memory;

sm::BlockStateRecord record(LocalDateTime start, LocalDateTime end, const char* state,
                            const char* reason) {
    return sm::BlockStateRecord{start, end, state, reason, at(18, 0)};
}

struct Span {
    LocalDateTime start;
    LocalDateTime end;
};

class DaySettled : public DayStatusTest {};

TEST_F(DaySettled, OnlySuppressedAndNoEntryNeededRecordsSettle) {
    sm::save_block_state(DAY, {record(at(9, 0), at(9, 30), "suppressed", "anything"),
                               record(at(10, 0), at(10, 30), "resolved", "no_time_entry_needed"),
                               record(at(11, 0), at(11, 30), "resolved", "entered"),
                               record(at(12, 0), at(12, 30), "resolved", "No_time_entry_needed"),
                               record(at(13, 0), at(13, 30), "open", "no_time_entry_needed")});
    const std::vector<sm::BlockStateRecord> settled = ds::settled_records(DAY);
    ASSERT_EQ(settled.size(), 2u);
    EXPECT_EQ(settled[0].block_start, at(9, 0));
    EXPECT_EQ(settled[1].block_start, at(10, 0));
    EXPECT_EQ(ds::settled_keys(DAY), (std::set<std::pair<LocalDateTime, LocalDateTime>>{
                                         {at(9, 0), at(9, 30)}, {at(10, 0), at(10, 30)}}));
    EXPECT_TRUE(ds::settled_records(Date(2025, 3, 4)).empty());
}

TEST_F(DaySettled, ABlockIsSettledFromEightyPercentOfItsSpan) {
    const auto settled = [](LocalDateTime second_end) {
        return ds::is_settled({record(at(10, 0), at(10, 12), "suppressed", ""),
                               record(at(10, 10), second_end, "suppressed", "")},
                              at(10, 0), at(10, 30));
    };
    EXPECT_TRUE(settled(at(10, 24)));   // 24 of 30 minutes, overlap counted once
    EXPECT_FALSE(settled(at(10, 23)));  // 23 of 30
    EXPECT_FALSE(
        ds::is_settled({record(at(10, 0), at(11, 0), "suppressed", "")}, at(10, 0), at(10, 0)));
}

TEST(BlockMinutes, RoundsEachBlockHalfToEven) {
    const LocalDateTime t0(2025, 3, 3, 9, 0);
    const auto span = [&](double seconds) {
        return Span{t0, t0 + foundation::Duration::from_seconds(seconds)};
    };
    EXPECT_EQ(ds::block_minutes(std::vector<Span>{span(150), span(210)}), 6);  // 2 + 4
    EXPECT_EQ(ds::block_minutes(std::vector<Span>{span(90)}), 2);
    EXPECT_EQ(ds::block_minutes(std::vector<Span>{span(30), span(30), span(30)}), 0);
    EXPECT_EQ(ds::block_minutes(std::vector<Span>{}), 0);
}

class DayHours : public DayStatusTest {
  protected:
    static fs::path log_path() { return tb::LOG_DIR / ("activity_" + DAY.isoformat() + ".json"); }
};

TEST_F(DayHours, TrackedHoursCountActiveSamples) {
    Json samples = Json::array();
    for (int i = 0; i < 90; ++i) {
        samples.push_back({{"timestamp", "2025-03-03T09:00:00"}, {"type", "active"}});
    }
    for (int i = 0; i < 30; ++i) {
        samples.push_back({{"type", "idle"}});
    }
    samples.push_back({{"type", "Active"}});
    samples.push_back("active");
    write_json_file(log_path(), samples);
    EXPECT_DOUBLE_EQ(ds::hours_tracked(DAY), 0.75);

    write_json_file(log_path(), Json::array({{{"type", "active"}}}));
    EXPECT_EQ(ds::hours_tracked(DAY), 1.0 / 120.0);

    for (const std::string bad : {"", "[{\"type\": \"active\"}", "{\"type\": \"active\"}", "3",
                                  "null", "\xef\xbb\xbf[{\"type\": \"active\"}]"}) {
        write(log_path(), bad);
        EXPECT_EQ(ds::hours_tracked(DAY), 0.0) << bad;
    }
    fs::remove(log_path());
    EXPECT_EQ(ds::hours_tracked(DAY), 0.0);
}

// Thirty-six minutes at the budget and the drawing before lunch, eighteen of mail after it; not
// the twelve minutes the recorder wrote the drawing as active before it knew the user had gone.
TEST_F(DayHours, ARecordedLunchIsNotTrackedFromTheLastInputOn) {
    write_json_file(log_path(), qb_test::lunch_day(DAY).samples);
    EXPECT_DOUBLE_EQ(ds::hours_tracked(DAY), 0.9);
}

TEST_F(DayHours, EnteredHoursCountLiveEntriesOnly) {
    write_rows(Json::array({
        {{"entry_id", "a"}, {"start", "2025-03-03T09:00:00"}, {"end", "2025-03-03T10:30:00"}},
        {{"entry_id", "b"},
         {"start", "2025-03-03T11:00:00"},
         {"end", "2025-03-03T12:00:00"},
         {"is_deleted", true},
         {"removed_by", "harvest"}},
        {{"entry_id", "c"},
         {"start", "2025-03-03T13:00:00"},
         {"end", "2025-03-03T13:20:00"},
         {"is_deleted", true}},
    }));
    EXPECT_DOUBLE_EQ(ds::hours_entered(DAY), 1.5);
    EXPECT_EQ(ds::hours_entered(Date(2025, 3, 4)), 0.0);
}

class InboxWaiting : public DayStatusTest {
  protected:
    static void write_review(const std::string& text) {
        write(ds::REVIEW_DIR() / (DAY.isoformat() + ".json"), text);
    }
};

TEST_F(InboxWaiting, CountsWaitingItemsButNeverHeadsUps) {
    write_review(R"({"drafts": [{"status": "proposed"}, {"status": "accepted"},
                                {"status": "waiting"}, {"status": "edited"},
                                {"status": "proposed", "heads_up": 0}, "proposed"],
                     "questions": [{"status": "open"}, {"status": "open", "heads_up": true},
                                   {"status": "answered"}, {"status": "waiting", "heads_up": ""},
                                   {"status": "Open"}, {"status": "superseded"}]})");
    EXPECT_EQ(ds::inbox_waiting(DAY), 5);
}

TEST_F(InboxWaiting, ListsOfAnotherKindHoldNoItems) {
    const struct {
        const char* text;
        int waiting;
    } cases[] = {
        {R"({"drafts": null})", 0},
        {R"({"drafts": {"a": {"status": "proposed"}}, "questions": [{"status": "open"}]})", 1},
        {R"({"drafts": "proposed", "questions": 7})", 0},
        {R"({"drafts": true, "questions": false})", 0},
        {R"([{"status": "proposed"}])", 0},
        {R"({"drafts": [)", 0},
        {"\xef\xbb\xbf{\"drafts\": [{\"status\": \"proposed\"}]}", 0},
    };
    for (const auto& c : cases) {
        write_review(c.text);
        EXPECT_EQ(ds::inbox_waiting(DAY), c.waiting) << c.text;
    }
    fs::remove(ds::REVIEW_DIR() / (DAY.isoformat() + ".json"));
    EXPECT_EQ(ds::inbox_waiting(DAY), 0);
}

}  // namespace
}  // namespace day_status_test
