// Undoing a stretch the planner settled on its own: the record marked undone, exactly the
// settlement's marks removed from the block states, and the contrary answer learned.
#include "verdicta_fixture.hpp"

#include "quillbrook_core/day_status.hpp"

namespace verdicta_test {
namespace {

const std::string SETTLED = quillbrook_core::day_status::SETTLED_REASON;

class Undo : public VerdictaTest {
  protected:
    void SetUp() override {
        VerdictaTest::SetUp();
        clock_ = std::make_unique<qb_test::FakeClockScope>(
            foundation::to_timestamp(LocalDateTime(2024, 3, 16, 2, 0)));
        store(day_with(Json::array(), Json::array({question("q-1", "09:00", "09:12")})));
    }
    void TearDown() override {
        clock_.reset();
        VerdictaTest::TearDown();
    }

    // What the planner does: marks each block settled, then records the stretch.
    std::string settle(const std::vector<std::pair<LocalDateTime, LocalDateTime>>& blocks,
                       const Json& memory) {
        Json pairs = Json::array();
        for (const auto& [start, end] : blocks) {
            sm::upsert_block_state(DAY, start, end, "resolved", SETTLED);
            pairs.push_back({start.isoformat(), end.isoformat()});
        }
        return dk::record_auto(DAY, "09:00", "09:30", "Short tail before you left", pairs, memory);
    }

    static std::vector<std::string> marks() {
        std::vector<std::string> out;
        for (const sm::BlockStateRecord& record : sm::load_block_state(DAY)) {
            out.push_back(foundation::strftime(record.block_start, "%H:%M") + "-" +
                          foundation::strftime(record.block_end, "%H:%M") + " " +
                          record.state.get<std::string>());
        }
        return out;
    }

    std::unique_ptr<qb_test::FakeClockScope> clock_;
};

TEST_F(Undo, TheRecordIsMarkedUndoneAndOnlyTheSettlementsOwnMarksGo) {
    // Marks of other spans or of another kind, set before the settlement, all stay.
    sm::upsert_block_state(DAY, at(9, 30), at(9, 42), "suppressed", "private");
    sm::upsert_block_state(DAY, at(8, 54), at(9, 30), "resolved", SETTLED);  // covers both
    sm::upsert_block_state(DAY, at(10), at(10, 12), "resolved", "other");
    const std::string id = settle({{at(9), at(9, 12)}, {at(9, 12), at(9, 30)}},
                                  {{"kind", "title"}, {"app", EXCEL}, {"title", BUDGET_TITLE}});
    clock_->advance(3600);

    const Json record = verdicta::undo_auto(DAY, id);
    EXPECT_EQ(record["id"], id);
    EXPECT_EQ(record["undone"], true);
    EXPECT_EQ(record["undone_at"], "2024-03-16T03:00:00");
    EXPECT_EQ(record["reason"], "Short tail before you left");
    EXPECT_EQ(keys_of(record), (std::vector<std::string>{"id", "start", "end", "reason", "blocks",
                                                         "memory", "at", "undone", "undone_at"}));
    EXPECT_EQ(marks(), (std::vector<std::string>{"09:30-09:42 suppressed", "08:54-09:30 resolved",
                                                 "10:00-10:12 resolved"}));
    const Json doc = stored();
    EXPECT_EQ(doc["auto_settled"][0], record);
    EXPECT_EQ(doc["answers"].back()["kind"], "undo_settled");
    EXPECT_EQ(doc["answers"].back()["item"], id);
    EXPECT_EQ(answer_votes(EXCEL, BUDGET_TITLE)["W"]["n"], 1);
}

TEST_F(Undo, AnUnknownOrUndoneRecordIsRefusedAndChangesNothing) {
    const std::string id = settle({{at(9), at(9, 12)}}, {{"kind", "tail"}});
    verdicta::undo_auto(DAY, id);
    sm::upsert_block_state(DAY, at(9), at(9, 12), "resolved", SETTLED);
    const std::string before = qb_test::read_file(dk::path_for(DAY));
    for (const std::string& unknown : {id, std::string("a-00000000")}) {
        EXPECT_EQ(refusal_of([&] { verdicta::undo_auto(DAY, unknown); }),
                  "That was already undone.");
        EXPECT_EQ(marks(), std::vector<std::string>{"09:00-09:12 resolved"});
        EXPECT_EQ(qb_test::read_file(dk::path_for(DAY)), before);
    }
}

TEST_F(Undo, ARecordWithoutBlocksOrMemoryWritesTheBlockStatesBackAsTheyWere) {
    sm::upsert_block_state(DAY, at(9), at(9, 12), "resolved", SETTLED);
    const std::vector<sm::BlockStateRecord> before = sm::load_block_state(DAY);
    const Json answers_before = la::get_learned_answers(false).data();
    const std::string id = dk::record_auto(DAY, "09:00", "09:12", "Tail", nullptr, nullptr);
    verdicta::undo_auto(DAY, id);
    EXPECT_EQ(sm::load_block_state(DAY), before);
    EXPECT_EQ(la::get_learned_answers(false).data(), answers_before);
}

TEST_F(Undo, AMeetingMemoryTurnsThatDaysAnswerForTheSubjectToW) {
    la::get_learned_answers().set_meeting("Weekly design review", DAY, "N");
    la::get_learned_answers().set_meeting("Weekly design review", NEXT_DAY, "N");
    const std::string id =
        settle({{at(9), at(9, 30)}}, {{"kind", "meeting"}, {"subject", "Weekly design review"}});
    verdicta::undo_auto(DAY, id);
    const Json by_date =
        la::get_learned_answers(false)
            .data()["meetings"][la::normalize_subject("Weekly design review")]["by_date"];
    EXPECT_EQ(by_date, Json({{"2024-03-15", "W"}, {"2024-03-16", "N"}}));
    EXPECT_TRUE(marks().empty());
}

TEST_F(Undo, AMeetingWithoutASubjectAndATailTeachNothing) {
    const Json answers_before = la::get_learned_answers(false).data();
    for (const Json& memory :
         {Json({{"kind", "meeting"}}), Json({{"kind", "meeting"}, {"subject", "10:00"}}),
          Json({{"kind", "tail"}}), Json::object()}) {
        const std::string id = settle({{at(9), at(9, 30)}}, memory);
        verdicta::undo_auto(DAY, id);
        EXPECT_TRUE(marks().empty()) << memory.dump();
    }
    EXPECT_EQ(la::get_learned_answers(false).data(), answers_before);
}

TEST_F(Undo, AnUnusableLearnedAnswersStoreDoesNotStopTheUndo) {
    drop_stores();
    fs::remove(la::LEARNED_ANSWERS_PATH());
    fs::create_directories(la::LEARNED_ANSWERS_PATH() / "in the way");
    const std::string id =
        settle({{at(9), at(9, 30)}}, {{"kind", "title"}, {"app", CAD}, {"title", HARBOR_TITLE}});
    const Json record = verdicta::undo_auto(DAY, id);
    EXPECT_EQ(record["undone"], true);
    EXPECT_TRUE(marks().empty());
    fs::remove_all(la::LEARNED_ANSWERS_PATH());
}

TEST_F(Undo, TheUsersOwnNotWorkAnswersForTheSameBlocksStay) {
    const std::string id = settle(
        {{at(9), at(9, 12)}, {at(9, 12), at(9, 30)}, {at(9, 30), at(9, 42)}}, {{"kind", "tail"}});
    // Afterwards the user said 09:00-09:12 was not work, and the review program marked
    // 09:30-09:42 by hand.
    Json doc = stored();
    doc["questions"][0]["status"] = dk::ANSWERED;
    doc["questions"][0]["answer"] = {
        {"option", "not_work"}, {"entry_ids", Json::array()}, {"settled_blocks", 0}};
    store(doc);
    clock_->advance(60);
    sm::upsert_block_state(DAY, at(9, 30), at(9, 42), "resolved", SETTLED);

    verdicta::undo_auto(DAY, id);
    EXPECT_EQ(marks(), (std::vector<std::string>{"09:00-09:12 resolved", "09:30-09:42 resolved"}));
}

TEST_F(Undo, ATypedNoteResolvedAsNotWorkKeepsItsBlocksToo) {
    const std::string id = settle({{at(9), at(9, 12)}, {at(9, 12), at(9, 30)}}, {{"kind", "tail"}});
    Json doc = stored();
    Json typed = draft("t-0912", "09:12", "09:30", "2107", dk::REJECTED);
    typed["answer"] = {{"text", "lunch"}, {"resolve", "not_work"}, {"entry_ids", Json::array()}};
    doc["drafts"].push_back(typed);
    store(doc);
    verdicta::undo_auto(DAY, id);
    EXPECT_EQ(marks(), std::vector<std::string>{"09:12-09:30 resolved"});
}

TEST_F(Undo, ABlockThatCannotBeReadFailsAfterTheRecordIsUndone) {
    const std::string id =
        dk::record_auto(DAY, "09:00", "09:12", "Tail",
                        Json::array({Json::array({"2024-03-15T09:00:00"})}), {{"kind", "tail"}});
    const std::string refusal = refusal_of([&] { verdicta::undo_auto(DAY, id); });
    EXPECT_NE(refusal, "(no refusal)");
    EXPECT_EQ(stored()["auto_settled"][0]["undone"], true);
}

}  // namespace
}  // namespace verdicta_test
