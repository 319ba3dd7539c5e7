// Settling a stretch of a day as not work: which uncovered blocks are settled, which are only
// reported, the block states written, and the not-work answers taught.
#include "verdicta_fixture.hpp"

namespace verdicta_test {
namespace {

using Labels = std::vector<std::string>;

class NotWork : public VerdictaTest {
  protected:
    static LocalDateTime at_s(int hour, int minute, int second) {
        return LocalDateTime::combine(DAY, foundation::Time(hour, minute, second));
    }
};

TEST_F(NotWork, BlocksWhollyInsideAreSettledAndTaughtOthersOverlappingAreReported) {
    work(at(9), at(9, 30), CAD, HARBOR_TITLE);
    work(at(9, 30), at(9, 50), EXCEL, BUDGET_TITLE);
    add_entries({{"09:50", "09:56"}});
    record_blocks({
        block(at(8, 30), at(9)),                           // touches the start: neither
        block(at(8, 50), at(9, 10)),                       // partly inside
        block(at(9), at(9, 30)),                           // inside, at the start
        block(at(9, 30), at(9, 50), EXCEL, BUDGET_TITLE),  // inside
        block(at(9, 50), at(9, 56)),                       // covered by an entry
        block(at(9, 56), at(10)),                          // inside, at the end, no samples
        block(at(9, 50), at(10, 20)),                      // its 24 minutes after the entry
                                                           // are open: partly inside
        block(at(10), at(10, 20)),                         // touches the end: neither
    });

    const verdicta::NotWorkResult result = verdicta::settle_not_work(DAY, "09:00", "10:00");
    EXPECT_EQ(result.settled, (Labels{"09:00-09:30", "09:30-09:50", "09:56-10:00"}));
    EXPECT_EQ(result.partly_inside, (Labels{"08:50-09:10", "09:56-10:20"}));
    EXPECT_EQ(result.to_dict(),
              Json({{"settled", result.settled}, {"partly_inside", result.partly_inside}}));
    EXPECT_EQ(block_states(), (Labels{"09:00-09:30 resolved no_time_entry_needed",
                                      "09:30-09:50 resolved no_time_entry_needed",
                                      "09:56-10:00 resolved no_time_entry_needed"}));
    const std::vector<sm::BlockStateRecord> records = sm::load_block_state(DAY);
    EXPECT_EQ(records[0].block_start, at(9));
    EXPECT_EQ(records[0].block_end, at(9, 30));
    // One not-work vote per settled block with windows; none for the block without samples.
    EXPECT_EQ(answer_votes(CAD, HARBOR_TITLE).size(), 1u);
    EXPECT_EQ(answer_votes(CAD, HARBOR_TITLE)["N"]["n"], 1);
    EXPECT_EQ(answer_votes(EXCEL, BUDGET_TITLE)["N"]["n"], 1);
    EXPECT_FALSE(fs::exists(dk::path_for(DAY)));  // the review document is not touched
}

TEST_F(NotWork, WithoutLearningNothingIsTaughtAndASettledBlockIsNotSettledAgain) {
    work(at(9), at(9, 30), CAD, HARBOR_TITLE);
    record_blocks({block(at(9), at(9, 30)), block(at(9, 24), at(9, 42))});
    const Json answers_before = la::get_learned_answers(false).data();

    verdicta::NotWorkResult first = verdicta::settle_not_work(DAY, "09:00", "09:30", false);
    EXPECT_EQ(first.settled, Labels{"09:00-09:30"});
    EXPECT_EQ(first.partly_inside, Labels{"09:24-09:42"});
    EXPECT_EQ(la::get_learned_answers(false).data(), answers_before);

    verdicta::NotWorkResult second = verdicta::settle_not_work(DAY, "09:00", "09:30", false);
    EXPECT_EQ(second.settled, Labels{});
    EXPECT_EQ(second.partly_inside, Labels{"09:24-09:42"});
    EXPECT_EQ(block_states(), Labels{"09:00-09:30 resolved no_time_entry_needed"});
}

TEST_F(NotWork, SecondsDoNotCountAndABlockPastMidnightEndsTheDay) {
    const LocalDateTime past_midnight = LocalDateTime::combine(NEXT_DAY, foundation::Time(0, 10));
    record_blocks({block(at_s(10, 0, 40), at_s(10, 29, 50)), block(at(23, 40), past_midnight)});

    EXPECT_EQ(verdicta::settle_not_work(DAY, "10:00", "10:29", false).settled,
              Labels{"10:00-10:29"});
    const verdicta::NotWorkResult evening = verdicta::settle_not_work(DAY, "23:00", "23:54", false);
    EXPECT_EQ(evening.settled, Labels{});
    EXPECT_EQ(evening.partly_inside, Labels{"23:40-24:00"});
    EXPECT_EQ(verdicta::settle_not_work(DAY, "23:00", "24:00", false).settled,
              Labels{"23:40-24:00"});
    const std::vector<sm::BlockStateRecord> records = sm::load_block_state(DAY);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].block_start, at_s(10, 0, 40));  // the block's own times are kept
    EXPECT_EQ(records[1].block_end, past_midnight);
}

TEST_F(NotWork, ASpanThatIsNoSpanIsRefusedBeforeAnythingIsRead) {
    record_blocks({block(at(9), at(9, 30))});
    const struct {
        std::string start, end, refusal;
    } cases[] = {
        {"09:00", "09:00", "09:00-09:00 ends before it starts."},
        {"10:00", "09:00", "10:00-09:00 ends before it starts."},
        {"9h", "10:00", "'9h' isn't a time like 09:30."},
        {"09:00", "10:00:30", "'10:00:30' isn't a time like 09:30."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal_of([&] { verdicta::settle_not_work(DAY, c.start, c.end); }), c.refusal)
            << c.start << "-" << c.end;
    }
    EXPECT_TRUE(sm::load_block_state(DAY).empty());
    EXPECT_EQ(verdicta::settle_not_work(DAY, "11:00", "12:00").to_dict(),
              Json({{"settled", Json::array()}, {"partly_inside", Json::array()}}));
}

}  // namespace
}  // namespace verdicta_test
