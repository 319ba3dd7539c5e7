// The block state store: records per day, the cover rule, and writes that never lose a decision
// silently.
#include <atomic>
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
using sm::BlockStateRecord;

const Date DAY(2024, 3, 15);

constexpr qb_test::At at{DAY};

BlockStateRecord rec(LocalDateTime start, LocalDateTime end, std::string state = "suppressed",
                     std::string reason = "") {
    return BlockStateRecord{start, end, state, reason, at(8, 0)};
}

struct Block {
    std::string name;
    LocalDateTime start;
    LocalDateTime end;
};

class BlockStateTest : public AppDataTest {
  protected:
    fs::path day_file() const { return sm::_block_state_path(DAY); }
};

// ---- Records and the day file --------------------------------------------------------------

TEST(BlockStateRecords, RowsHaveFiveMembersAndSixFractionDigitsOnlyWhenNeeded) {
    BlockStateRecord record{at(9, 0), at(9, 30), "resolved", "no_time_entry_needed",
                            LocalDateTime(2024, 3, 15, 12, 0, 1, 250)};
    EXPECT_EQ(foundation::write_json(record.to_dict()),
              R"({"block_start": "2024-03-15T09:00:00", "block_end": "2024-03-15T09:30:00", )"
              R"("state": "resolved", "reason": "no_time_entry_needed", )"
              R"("updated_at": "2024-03-15T12:00:01.000250"})");
    EXPECT_EQ(BlockStateRecord::from_dict(record.to_dict()), record);

    const BlockStateRecord bare =
        BlockStateRecord::from_dict({{"block_start", "2024-03-15T09:00:00"},
                                     {"block_end", "2024-03-15T09:30:00"},
                                     {"updated_at", "2024-03-15T09:30:00"},
                                     {"extra", true}});
    EXPECT_EQ(bare.state, "");
    EXPECT_EQ(bare.reason, "");
    EXPECT_FALSE(bare.to_dict().contains("extra"));
}

TEST(BlockStateRecords, MissingOrUnparsableTimesAreRefused) {
    const Json good = {{"block_start", "2024-03-15T09:00:00"},
                       {"block_end", "2024-03-15T09:30:00"},
                       {"updated_at", "2024-03-15T09:30:00"}};
    for (const char* key : {"block_start", "block_end", "updated_at"}) {
        for (const Json& value :
             {Json(), Json("nine"), Json(900), Json("2024-03-15T09:00:00+01:00")}) {
            Json row = good;
            if (value.is_null()) {
                row.erase(key);
            } else {
                row[key] = value;
            }
            EXPECT_THROW(BlockStateRecord::from_dict(row), foundation::ValueError) << row.dump();
        }
    }
    EXPECT_THROW(BlockStateRecord::from_dict(Json::array()), foundation::ValueError);
}

TEST_F(BlockStateTest, ADayWithoutAFileHasNoStatesAndCreatesNothing) {
    EXPECT_TRUE(sm::load_block_state(DAY).empty());
    EXPECT_FALSE(sm::is_block_suppressed(DAY, at(9, 0), at(10, 0)));
    const std::vector<Block> blocks = {{"a", at(9, 0), at(10, 0)}};
    EXPECT_EQ(sm::without_suppressed(DAY, blocks).size(), 1u);
    EXPECT_FALSE(fs::exists(sm::STATE_ROOT));
}

TEST_F(BlockStateTest, TheFirstUpsertCreatesTheDayFile) {
    clock_->set_time(START_TIME + 0.5);
    sm::upsert_block_state(DAY, at(9, 0), at(9, 30), "resolved", "no_time_entry_needed");
    EXPECT_EQ(day_file(), sm::STATE_ROOT / "2024-03-15" / "block_state_2024-03-15.json");
    EXPECT_EQ(read(day_file()),
              "[\n"
              "  {\n"
              "    \"block_start\": \"2024-03-15T09:00:00\",\n"
              "    \"block_end\": \"2024-03-15T09:30:00\",\n"
              "    \"state\": \"resolved\",\n"
              "    \"reason\": \"no_time_entry_needed\",\n"
              "    \"updated_at\": \"2024-03-15T11:53:20.500000\"\n"
              "  }\n"
              "]");
}

TEST_F(BlockStateTest, UpsertUpdatesTheFirstExactRecordElseAppends) {
    sm::save_block_state(DAY, {rec(at(9, 0), at(10, 0), "a"), rec(at(11, 0), at(12, 0), "b"),
                               rec(at(11, 0), at(12, 0), "c")});
    clock_->advance(60);
    sm::upsert_block_state(DAY, at(11, 0), at(12, 0), "resolved", "why");
    sm::upsert_block_state(DAY, at(9, 0), at(9, 30), "suppressed", "");  // covered, not exact

    const std::vector<BlockStateRecord> records = sm::load_block_state(DAY);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0], rec(at(9, 0), at(10, 0), "a"));
    EXPECT_EQ(records[1].state, "resolved");
    EXPECT_EQ(records[1].reason, "why");
    EXPECT_EQ(records[1].updated_at, foundation::clock::now());
    EXPECT_EQ(records[2], rec(at(11, 0), at(12, 0), "c"));
    EXPECT_EQ(records[3].block_end, at(9, 30));
}

TEST_F(BlockStateTest, ValuesThatAreNotTextAreCarriedThrough) {
    write(day_file(), R"([{"block_start": "2024-03-15T09:00:00", "block_end": "2024-03-15T10:00:00",
 "state": 5, "reason": ["x"], "updated_at": "2024-03-15T10:00:00"}])");
    sm::upsert_block_state(DAY, at(10, 0), at(11, 0), "resolved", "");
    const Json rows = *sm::_read_day_list(day_file());
    EXPECT_EQ(rows[0]["state"], 5);
    EXPECT_EQ(rows[0]["reason"], Json::array({"x"}));
}

TEST_F(BlockStateTest, AnEmptySaveWritesAnEmptyListAndTheNextLoadReadsAgain) {
    sm::save_block_state(DAY, {rec(at(9, 0), at(10, 0))});
    ASSERT_EQ(sm::load_block_state(DAY).size(), 1u);
    sm::save_block_state(DAY, {});
    EXPECT_EQ(read(day_file()), "[]");
    EXPECT_TRUE(sm::load_block_state(DAY).empty());

    // A replace by another process is seen by the next load.
    sm::_replace_file(day_file(),
                      sm::_serialise(Json::array({rec(at(9, 0), at(10, 0)).to_dict()})));
    EXPECT_EQ(sm::load_block_state(DAY).size(), 1u);
}

// ---- Day files that cannot be read ---------------------------------------------------------

struct BadDay {
    const char* label;
    std::string bytes;
};

void PrintTo(const BadDay& c, std::ostream* out) {
    *out << c.label;
}

class BadDayTest : public BlockStateTest, public ::testing::WithParamInterface<BadDay> {};

TEST_P(BadDayTest, LoadsEmptyAndAnUpsertRaisesAndLeavesTheFile) {
    write(day_file(), GetParam().bytes);
    EXPECT_TRUE(sm::load_block_state(DAY).empty());
    EXPECT_EQ(sm::_unread_day_files().count(day_file()), 1u);

    try {
        sm::upsert_block_state(DAY, at(9, 0), at(10, 0), "resolved", "no_time_entry_needed");
        ADD_FAILURE() << "the decision was dropped without a word";
    } catch (const sm::BlockStateError& e) {
        EXPECT_NE(std::string(e.what()).find("block_state_2024-03-15.json"), std::string::npos);
    }
    bool changed = false;
    EXPECT_THROW(sm::update_block_state(DAY,
                                        [&changed](auto&) {
                                            changed = true;
                                            return true;
                                        }),
                 sm::BlockStateError);
    EXPECT_FALSE(changed);
    sm::save_block_state(DAY, {rec(at(9, 0), at(10, 0))});
    EXPECT_EQ(read(day_file()), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadDayTest,
    ::testing::Values(
        BadDay{"not_json", "[{"}, BadDay{"not_a_list", R"({"block_start": "2024-03-15T09:00:00"})"},
        BadDay{"row_without_updated_at",
               R"([{"block_start": "2024-03-15T09:00:00", "block_end": "2024-03-15T10:00:00"}])"},
        BadDay{"row_with_bad_start",
               R"([{"block_start": "nine", "block_end": "2024-03-15T10:00:00",
 "updated_at": "2024-03-15T10:00:00"}])"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(BlockStateTest, AFailedWriteRaisesInsteadOfLosingTheDecision) {
    RenameSpy refuse_all([](int) { return EACCES; });
    EXPECT_THROW(sm::upsert_block_state(DAY, at(9, 0), at(10, 0), "resolved", ""),
                 sm::BlockStateError);
    EXPECT_FALSE(fs::exists(day_file()));
}

TEST_F(BlockStateTest, AChangeThatDeclinesOrFailsSavesNothing) {
    sm::save_block_state(DAY, {rec(at(9, 0), at(10, 0)), rec(at(10, 0), at(11, 0))});
    const std::string before = read(day_file());
    sm::update_block_state(DAY, [](std::vector<sm::BlockStateRecord>& records) {
        records.clear();
        return false;
    });
    EXPECT_THROW(sm::update_block_state(DAY,
                                        [](std::vector<sm::BlockStateRecord>& records) -> bool {
                                            records.clear();
                                            throw std::runtime_error("change failed");
                                        }),
                 std::runtime_error);
    EXPECT_EQ(read(day_file()), before);
    sm::update_block_state(DAY, [](std::vector<sm::BlockStateRecord>& records) {
        records.erase(records.begin());
        return true;
    });
    ASSERT_EQ(sm::load_block_state(DAY).size(), 1u);
    EXPECT_EQ(sm::load_block_state(DAY)[0].block_start, at(10, 0));
    EXPECT_FALSE(fs::exists(sm::_block_state_lock_path(DAY)));
}

TEST_F(BlockStateTest, ConcurrentUpsertsOfOneDayAreAllKept) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 10; ++i) {
                sm::upsert_block_state(DAY, at(t, i), at(t, i + 1), "resolved", "");
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(sm::load_block_state(DAY).size(), 60u);
}

TEST_F(BlockStateTest, WritersInOtherProcessesKeepEachOthersRecords) {
    constexpr int WRITERS = 4;
    constexpr int EACH = 15;
    const std::vector<int> codes = qb_test::run_in_children(WRITERS, [](int writer) {
        for (int i = 0; i < EACH; ++i) {
            for (;;) {
                try {
                    sm::upsert_block_state(DAY, at(writer + 8, i), at(writer + 8, i + 1),
                                           "resolved", "no_time_entry_needed");
                    break;
                } catch (const sm::BlockStateError& e) {
                    if (std::string(e.what()).find("another program") == std::string::npos) {
                        throw;
                    }
                }
            }
        }
        return 0;
    });
    EXPECT_EQ(codes, std::vector<int>(WRITERS, 0));
    EXPECT_EQ(sm::load_block_state(DAY).size(), static_cast<std::size_t>(WRITERS * EACH));
    EXPECT_FALSE(fs::exists(sm::_block_state_lock_path(DAY)));
}

TEST_F(BlockStateTest, ALockHeldElsewhereRefusesTheWriteAndChangesNothing) {
    sm::save_block_state(DAY, {rec(at(9, 0), at(10, 0))});
    const std::string before = read(day_file());
    foundation::files::LockFile other(sm::_block_state_lock_path(DAY), {.wait_seconds = 0});
    ASSERT_TRUE(other.acquire());
    try {
        sm::upsert_block_state(DAY, at(11, 0), at(12, 0), "resolved", "no_time_entry_needed");
        ADD_FAILURE() << "wrote past another writer's lock";
    } catch (const sm::BlockStateError& e) {
        EXPECT_NE(std::string(e.what()).find("try again in a moment"), std::string::npos);
    }
    EXPECT_THROW(sm::save_block_state(DAY, {}), sm::BlockStateError);
    EXPECT_EQ(read(day_file()), before);
    other.release();
    sm::upsert_block_state(DAY, at(11, 0), at(12, 0), "resolved", "no_time_entry_needed");
    EXPECT_EQ(sm::load_block_state(DAY).size(), 2u);
}

// ---- Cover rule ----------------------------------------------------------------------------

struct ShareCase {
    const char* label;
    std::vector<std::pair<LocalDateTime, LocalDateTime>> records;
    LocalDateTime start, end;
    double share;
};

TEST(CoveredShare, CountsTheUnionOfOverlapsOnce) {
    const std::vector<ShareCase> cases = {
        {"two_ends", {{at(8, 30), at(9, 15)}, {at(9, 45), at(10, 30)}}, at(9, 0), at(10, 0), 0.5},
        {"overlap_once", {{at(9, 0), at(9, 40)}, {at(9, 20), at(10, 0)}}, at(9, 0), at(10, 0), 1.0},
        {"contained",
         {{at(9, 0), at(9, 50)}, {at(9, 10), at(9, 20)}},
         at(9, 0),
         at(10, 0),
         50.0 / 60},
        {"touching", {{at(8, 0), at(9, 0)}, {at(10, 0), at(11, 0)}}, at(9, 0), at(10, 0), 0.0},
        {"empty_record", {{at(9, 30), at(9, 30)}}, at(9, 0), at(10, 0), 0.0},
        {"reversed_record", {{at(9, 40), at(9, 20)}}, at(9, 0), at(10, 0), 0.0},
        {"empty_block", {{at(8, 0), at(11, 0)}}, at(9, 0), at(9, 0), 0.0},
        {"reversed_block", {{at(8, 0), at(11, 0)}}, at(10, 0), at(9, 0), 0.0},
        {"none", {}, at(9, 0), at(10, 0), 0.0},
    };
    for (const ShareCase& c : cases) {
        std::vector<BlockStateRecord> records;
        for (const auto& [start, end] : c.records) {
            records.push_back(rec(start, end));
        }
        EXPECT_DOUBLE_EQ(sm::covered_share(records, c.start, c.end), c.share) << c.label;
    }
}

struct RecordForCase {
    const char* label;
    std::vector<std::pair<LocalDateTime, LocalDateTime>> records;
    std::optional<std::size_t> chosen;
};

TEST(RecordFor, ExactFirstThenTheBestSingleCoverOfAtLeastEightyPercent) {
    const std::vector<RecordForCase> cases = {
        {"exact_later_wins", {{at(8, 0), at(11, 0)}, {at(9, 0), at(10, 0)}}, 1},
        {"exactly_eighty_percent", {{at(9, 12), at(10, 30)}}, 0},
        {"just_under", {{at(9, 13), at(10, 30)}}, std::nullopt},
        {"earlier_of_equals", {{at(9, 0), at(9, 50)}, {at(9, 10), at(10, 0)}}, 0},
        {"larger_later", {{at(9, 0), at(9, 50)}, {at(9, 5), at(10, 0)}}, 1},
        {"halves_together", {{at(9, 0), at(9, 30)}, {at(9, 30), at(10, 0)}}, std::nullopt},
        {"none", {}, std::nullopt},
    };
    for (const RecordForCase& c : cases) {
        std::vector<BlockStateRecord> records;
        for (const auto& [start, end] : c.records) {
            records.push_back(rec(start, end));
        }
        const std::optional<BlockStateRecord> found = sm::_record_for(records, at(9, 0), at(10, 0));
        ASSERT_EQ(found.has_value(), c.chosen.has_value()) << c.label;
        if (found) {
            EXPECT_EQ(*found, records[*c.chosen]) << c.label;
        }
    }
}

TEST_F(BlockStateTest, SuppressionFollowsTheRecordThatSpeaksForTheBlock) {
    sm::save_block_state(
        DAY, {rec(at(9, 0), at(10, 0), "suppressed"), rec(at(11, 0), at(11, 48), "suppressed"),
              rec(at(12, 0), at(13, 0), "resolved"), rec(at(14, 0), at(15, 0), "Suppressed"),
              rec(at(15, 0), at(17, 0), "suppressed"), rec(at(16, 0), at(16, 30), "resolved")});
    const std::vector<std::tuple<LocalDateTime, LocalDateTime, bool>> cases = {
        {at(9, 0), at(10, 0), true},     // exact
        {at(11, 0), at(12, 0), true},    // covered by exactly 0.8
        {at(12, 0), at(13, 0), false},   // resolved
        {at(14, 0), at(15, 0), false},   // letter case counts
        {at(16, 0), at(16, 30), false},  // the exact resolved record speaks, not the cover
        {at(18, 0), at(19, 0), false},   // nothing
    };
    for (const auto& [start, end, suppressed] : cases) {
        EXPECT_EQ(sm::is_block_suppressed(DAY, start, end), suppressed) << start;
    }
    EXPECT_EQ(sm::get_block_state_record(DAY, at(12, 0), at(13, 0))->state, "resolved");

    const std::vector<Block> blocks = {
        {"A", at(8, 0), at(9, 0)}, {"B", at(9, 0), at(10, 0)}, {"C", at(12, 0), at(13, 0)}};
    std::vector<std::string> kept;
    for (const Block& block : sm::without_suppressed(DAY, blocks)) {
        kept.push_back(block.name);
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"A", "C"}));
}

}  // namespace
}  // namespace appdata_test
