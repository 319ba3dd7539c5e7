// Answering a question by an option (entries, not work, skip) or by the user's own entries, with
// what is left of its span settled.
#include "verdicta_fixture.hpp"

namespace verdicta_test {
namespace {

using Labels = std::vector<std::string>;

class Questions : public VerdictaTest {
  protected:
    void SetUp() override {
        VerdictaTest::SetUp();
        Json partial = question("q-part", "09:00", "10:00");
        partial["options"][0]["outcome"]["entries"][0]["end"] = "09:30";
        Json fill = question("q-fill", "11:00", "11:30");
        fill["options"][0]["outcome"] = {{"fill", {{"project_number", "2107"}}}};
        Json waiting = question("q-wait", "13:00", "13:30", dk::WAITING);
        waiting["typed"] = {{"text", "lunch"}, {"at", "2024-03-15T18:00:00"}, {"was", "open"}};
        Json doc =
            day_with(Json::array({draft("t-0800", "08:00", "08:30")}),
                     Json::array({partial, question("q-long", "09:00", "10:30"), fill, waiting,
                                  question("q-done", "14:00", "14:30", dk::ANSWERED),
                                  question("q-gone", "15:00", "15:30", dk::SUPERSEDED)}));
        doc["text_queue"] = {{{"item", "q-wait"}, {"text", "lunch"}, {"at", "x"}},
                             {{"item", "t-0800"}, {"text", "other"}, {"at", "y"}}};
        store(doc);
        work(at(9), at(9, 30), CAD, HARBOR_TITLE);
        work(at(9, 30), at(10), EXCEL, BUDGET_TITLE);
        record_blocks({block(at(9), at(9, 30)), block(at(9, 30), at(10), EXCEL, BUDGET_TITLE),
                       block(at(9, 54), at(10, 12), EXCEL, BUDGET_TITLE)});
    }
};

TEST_F(Questions, AnEntriesOptionSavesItsRowsAndSettlesTheRestOfTheSpanUntaught) {
    qb_test::FakeClockScope clock(foundation::to_timestamp(LocalDateTime(2024, 3, 18, 8, 30)));
    const std::vector<TimeEntry> saved = verdicta::answer_question(DAY, "q-part", "o1");
    ASSERT_EQ(saved.size(), 1u);

    const Json doc = stored();
    const Json q = item_of(doc, "q-part");
    EXPECT_EQ(q["status"], "answered");
    EXPECT_EQ(q["decided_at"], "2024-03-18T08:30:00");
    EXPECT_EQ(q["answer"],
              Json({{"option", "o1"}, {"entry_ids", {saved[0].entry_id}}, {"settled_blocks", 1}}));
    EXPECT_EQ(keys_of(q).back(), "answer");
    EXPECT_EQ(doc["answers"], Json::array({{{"at", "2024-03-18T08:30:00"},
                                            {"item", "q-part"},
                                            {"kind", "option"},
                                            {"option", "o1"}}}));
    const Json rows = entry_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["inbox_item"], "q-part");
    EXPECT_EQ(rows[0]["end"], "2024-03-15T09:30:00");
    // The new entry covers the first block; the second is settled, the third only overlaps.
    EXPECT_EQ(block_states(), Labels{"09:30-10:00 resolved no_time_entry_needed"});
    // Taught from the saved entry only: the settled block is not taught as not work.
    EXPECT_EQ(match_votes(CAD, HARBOR_TITLE)["2107"]["yes"], 1);
    EXPECT_EQ(answer_votes(CAD, HARBOR_TITLE)["P:2107"]["n"], 1);
    EXPECT_TRUE(answer_votes(EXCEL, BUDGET_TITLE).is_null());
}

TEST_F(Questions, NotWorkSettlesTheSpanAndTeachesItAndSkipDoesNothing) {
    EXPECT_TRUE(verdicta::answer_question(DAY, "q-part", "not_work").empty());
    Json q = item_of(stored(), "q-part");
    EXPECT_EQ(q["answer"],
              Json({{"option", "not_work"}, {"entry_ids", Json::array()}, {"settled_blocks", 2}}));
    EXPECT_EQ(block_states(), (Labels{"09:00-09:30 resolved no_time_entry_needed",
                                      "09:30-10:00 resolved no_time_entry_needed"}));
    EXPECT_EQ(answer_votes(CAD, HARBOR_TITLE)["N"]["n"], 1);
    EXPECT_EQ(answer_votes(EXCEL, BUDGET_TITLE)["N"]["n"], 1);
    EXPECT_FALSE(fs::exists(entries_file()));

    EXPECT_TRUE(verdicta::answer_question(DAY, "q-long", "skip").empty());
    q = item_of(stored(), "q-long");
    EXPECT_EQ(q["status"], "answered");
    EXPECT_EQ(q["answer"],
              Json({{"option", "skip"}, {"entry_ids", Json::array()}, {"settled_blocks", 0}}));
    EXPECT_EQ(block_states().size(), 2u);
    EXPECT_FALSE(fs::exists(entries_file()));
}

TEST_F(Questions, OwnEntriesInsideTheSpanAreSavedAndTheOptionIsIgnored) {
    const Json rows =
        Json::array({row("09:00", "09:30"), row("10:00", "10:30", nullptr, "  Ad   copy ")});
    const std::vector<TimeEntry> saved =
        verdicta::answer_question(DAY, "q-long", std::string("skip"), rows);
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[1].overhead, "Marketing");
    EXPECT_EQ(saved[1].note, "Ad copy");

    const Json doc = stored();
    const Json q = item_of(doc, "q-long");
    const Json checked = q["answer"]["entries"];
    ASSERT_EQ(checked.size(), 2u);
    EXPECT_EQ(checked[1]["note"], "Ad copy");
    EXPECT_EQ(keys_of(q["answer"]),
              (std::vector<std::string>{"entries", "entry_ids", "settled_blocks"}));
    EXPECT_EQ(q["answer"]["entry_ids"], Json::array({saved[0].entry_id, saved[1].entry_id}));
    EXPECT_EQ(q["answer"]["settled_blocks"], 1);  // 09:30-10:00; 09:54-10:12 is covered now
    EXPECT_EQ(doc["answers"].back()["kind"], "entries");
    EXPECT_EQ(doc["answers"].back()["entries"], checked);
    EXPECT_FALSE(doc["answers"].back().contains("option"));
    EXPECT_EQ(live_spans(), (Labels{"09:00-09:30", "10:00-10:30"}));
}

TEST_F(Questions, AWaitingQuestionMayBeAnsweredAndLeavesTheQueue) {
    verdicta::answer_question(DAY, "q-wait", "skip");
    const Json doc = stored();
    EXPECT_EQ(item_of(doc, "q-wait")["status"], "answered");
    EXPECT_EQ(item_of(doc, "q-wait")["typed"]["text"], "lunch");
    EXPECT_EQ(doc["text_queue"],
              Json::array({{{"item", "t-0800"}, {"text", "other"}, {"at", "y"}}}));
}

TEST_F(Questions, RefusalsLeaveEverythingAsItWas) {
    Json doc = stored();
    doc["questions"][1]["options"][0]["outcome"]["entries"][0]["project_number"] = "1999";
    store(doc);
    const std::string before = qb_test::read_file(dk::path_for(DAY));
    const struct {
        std::string id;
        std::optional<std::string> option;
        std::optional<Json> entries;
        std::string refusal;
    } cases[] = {
        {"t-0800", "o1", {}, "That's a draft, not a question."},
        {"q-done", "o1", {}, "This question was already answered."},
        {"q-gone", "skip", {}, "This question was already answered."},
        {"nope", "o1", {}, "Nothing in the Inbox has the id 'nope'."},
        {"q-long", {}, Json::array(), "Entries for this question must fall within 09:00-10:30."},
        {"q-long",
         {},
         Json::array({row("08:54", "09:30")}),
         "Entries for this question must fall within 09:00-10:30."},
        {"q-long",
         {},
         Json::array({row("09:00", "09:30"), row("10:00", "10:36")}),
         "Entries for this question must fall within 09:00-10:30."},
        {"q-long", "o9", {}, "The question has no option 'o9'."},
        {"q-long",
         {},
         {},
         "No option was given: choose one of the question's options, or give the entries."},
        {"q-long", "it's", {}, "The question has no option \"it's\"."},
        {"q-long", "it\"s'", {}, "The question has no option 'it\"s\\''."},
        {"q-fill", "o1", {}, "Choose the times for that entry first."},
        // A project closed or removed since the question was asked, told to the user.
        {"q-long", "o1", {}, "'1999' isn't one of your active projects."},
        {"q-long",
         {},
         Json::array({row("09:00", "09:30", "1999")}),
         "'1999' isn't one of your active projects."},
        {"q-long",
         {},
         Json::array({row("09:00", "09:30"), row("09:30", "10:00", " 4242 ")}),
         "'4242' isn't one of your active projects."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal_of([&] { verdicta::answer_question(DAY, c.id, c.option, c.entries); }),
                  c.refusal)
            << c.id << " " << c.option.value_or("None");
        EXPECT_EQ(qb_test::read_file(dk::path_for(DAY)), before);
    }
    EXPECT_FALSE(fs::exists(entries_file()));
    EXPECT_TRUE(sm::load_block_state(DAY).empty());
}

}  // namespace
}  // namespace verdicta_test
