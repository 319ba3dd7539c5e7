// Resolving a note typed for the AI assistant: by entries, as not work, or by a follow-up
// question; the item decided, its note out of the queue, the decision logged and taught.
#include "verdicta_fixture.hpp"

namespace verdicta_test {
namespace {

using Labels = std::vector<std::string>;
using verdicta::TypedResolution;

Json waiting(Json item, const std::string& was, const Json& text = "was on the Harbor job") {
    item["status"] = dk::WAITING;
    if (!text.is_null()) {
        item["typed"] = {{"text", text}, {"at", "2024-03-15T18:00:00"}, {"was", was}};
    }
    return item;
}

class Typed : public VerdictaTest {
  protected:
    void SetUp() override {
        VerdictaTest::SetUp();
        Json doc =
            day_with(Json::array({waiting(draft("t-0900", "09:00", "10:00"), "proposed"),
                                  waiting(draft("t-1100", "11:00", "11:30"), "proposed", nullptr),
                                  draft("t-1200", "12:00", "12:30")}),
                     Json::array({waiting(question("q-1", "13:00", "14:00"), "open"),
                                  question("q-2", "15:00", "15:30")}));
        doc["text_queue"] = {{{"item", "t-0900"}, {"text", "a"}, {"at", "x"}},
                             {{"item", "q-1"}, {"text", "b"}, {"at", "y"}},
                             {{"item", "t-0900"}, {"text", "c"}, {"at", "z"}}};
        store(doc);
        work(at(9), at(10), CAD, HARBOR_TITLE);
    }
};

TEST_F(Typed, EntriesAreSavedFromTheNoteAndTheDraftIsEdited) {
    qb_test::FakeClockScope clock(foundation::to_timestamp(LocalDateTime(2024, 3, 18, 8, 30)));
    const verdicta::TypedResult result = verdicta::resolve_typed(
        DAY, "t-0900",
        {.entries = Json::array({row("09:00", "09:30"), row("09:30", "10:00", "2311")}),
         .source = "Claude"});
    ASSERT_EQ(result.saved.size(), 2u);
    EXPECT_EQ(result.outcome_key, "entries");
    ASSERT_EQ(result.outcome.size(), 2u);
    EXPECT_EQ(result.outcome[1]["project_number"], "2311");

    const Json doc = stored();
    const Json d = item_of(doc, "t-0900");
    EXPECT_EQ(d["status"], "edited");
    EXPECT_EQ(d["decided_at"], "2024-03-18T08:30:00");
    EXPECT_EQ(d["project_number"], "2107");  // the draft's own row stays
    EXPECT_FALSE(d.contains("entry_ids"));
    EXPECT_EQ(d["typed"]["text"], "was on the Harbor job");
    EXPECT_EQ(d["answer"],
              Json({{"text", "was on the Harbor job"},
                    {"entries", result.outcome},
                    {"entry_ids", {result.saved[0].entry_id, result.saved[1].entry_id}},
                    {"settled_blocks", 0},
                    {"resolved_by", "Claude"}}));
    EXPECT_EQ(keys_of(d["answer"]), (std::vector<std::string>{"text", "entries", "entry_ids",
                                                              "settled_blocks", "resolved_by"}));
    EXPECT_EQ(doc["text_queue"], Json::array({{{"item", "q-1"}, {"text", "b"}, {"at", "y"}}}));
    EXPECT_EQ(doc["answers"], Json::array({{{"at", "2024-03-18T08:30:00"},
                                            {"item", "t-0900"},
                                            {"kind", "typed_resolved"},
                                            {"text", "was on the Harbor job"},
                                            {"by", "Claude"},
                                            {"entries", result.outcome}}}));
    const Json rows = entry_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["inbox_item"], "t-0900");
    EXPECT_EQ(rows[0]["from_typed_note"], true);
    EXPECT_EQ(match_votes(CAD, HARBOR_TITLE)["2107"]["yes"], 1);
    EXPECT_EQ(match_votes(CAD, HARBOR_TITLE)["2311"]["yes"], 1);

    EXPECT_EQ(refusal_of([] { verdicta::resolve_typed(DAY, "t-0900", {.not_work = true}); }),
              "That item isn't waiting on a typed note (the user may have handled it).");
}

TEST_F(Typed, NoEntriesRejectsADraftAndAnswersAQuestion) {
    const verdicta::TypedResult draft_result =
        verdicta::resolve_typed(DAY, "t-1100", {.entries = Json::array()});
    EXPECT_TRUE(draft_result.saved.empty());
    const verdicta::TypedResult question_result =
        verdicta::resolve_typed(DAY, "q-1", {.entries = Json::array()});
    EXPECT_EQ(question_result.outcome, Json::array());

    const Json doc = stored();
    const Json d = item_of(doc, "t-1100");
    EXPECT_EQ(d["status"], "rejected");
    EXPECT_FALSE(d.contains("typed"));
    // Without a typed record, and without a source, both texts are empty.
    EXPECT_EQ(d["answer"], Json({{"text", ""},
                                 {"entries", Json::array()},
                                 {"entry_ids", Json::array()},
                                 {"settled_blocks", 0},
                                 {"resolved_by", ""}}));
    EXPECT_EQ(item_of(doc, "q-1")["status"], "answered");
    EXPECT_EQ(tb::load_entries_for_date(DAY).size(), 0u);
}

TEST_F(Typed, NotWorkSettlesTheItemsSpan) {
    record_blocks(
        {block(at(13), at(13, 30)), block(at(13, 30), at(14)), block(at(13, 54), at(14, 6))});
    verdicta::resolve_typed(DAY, "q-1", {.not_work = true, .source = "Claude"});
    verdicta::resolve_typed(DAY, "t-0900", {.not_work = true});
    const Json doc = stored();
    EXPECT_EQ(item_of(doc, "q-1")["status"], "answered");
    EXPECT_EQ(item_of(doc, "q-1")["answer"], Json({{"text", "was on the Harbor job"},
                                                   {"resolve", "not_work"},
                                                   {"entry_ids", Json::array()},
                                                   {"settled_blocks", 2},
                                                   {"resolved_by", "Claude"}}));
    EXPECT_EQ(item_of(doc, "t-0900")["status"], "rejected");
    EXPECT_EQ(item_of(doc, "t-0900")["answer"]["settled_blocks"], 0);
    EXPECT_EQ(doc["answers"][0]["resolve"], "not_work");
    EXPECT_EQ(block_states(), (Labels{"13:00-13:30 resolved no_time_entry_needed",
                                      "13:30-14:00 resolved no_time_entry_needed"}));
    EXPECT_EQ(doc["text_queue"], Json::array());
}

TEST_F(Typed, AFollowUpGetsTheItemsSpanAFreshIdAndTheNote) {
    Json follow_up = {
        {"id", "mine"},
        {"start", "08:00"},
        {"end", "18:00"},
        {"prompt", "Which  phase of Harbor?"},
        {"options",
         {{{"label", "CD"},
           {"outcome",
            {{"entries", {{{"start", "09:00"}, {"end", "10:00"}, {"project_number", "2107"}}}}}}},
          {{"label", "Not work"}, {"outcome", {{"resolve", "not_work"}}}}}},
        {"status", "answered"},
        {"source", "someone"},
        {"follows", "x"}};
    const verdicta::TypedResult result =
        verdicta::resolve_typed(DAY, "t-0900", {.follow_up = follow_up, .source = "Claude"});
    EXPECT_EQ(result.outcome_key, "follow_up");
    EXPECT_TRUE(result.saved.empty());

    const Json doc = stored();
    const Json q = doc["questions"].back();
    EXPECT_EQ(q["id"], result.outcome);
    EXPECT_EQ(q["id"].get<std::string>().substr(0, 2), "q-");
    EXPECT_EQ(q["id"].get<std::string>().size(), 10u);
    EXPECT_EQ(q["start"], "09:00");
    EXPECT_EQ(q["end"], "10:00");
    EXPECT_EQ(q["prompt"], "Which phase of Harbor?");
    EXPECT_EQ(q["options"][0]["id"], "o1");
    EXPECT_EQ(q["status"], "open");
    EXPECT_EQ(q["source"], "Claude");
    EXPECT_EQ(q["follows"], "t-0900");
    EXPECT_EQ(q["about_note"], "was on the Harbor job");
    EXPECT_EQ(keys_of(q), (std::vector<std::string>{"id", "start", "end", "prompt", "options",
                                                    "status", "source", "follows", "allow_text",
                                                    "posted_at", "about_note"}));
    const Json d = item_of(doc, "t-0900");
    EXPECT_EQ(d["status"], "rejected");
    EXPECT_EQ(d["answer"]["follow_up"], result.outcome);
    EXPECT_EQ(doc["answers"].back()["follow_up"], result.outcome);
}

TEST_F(Typed, RefusalsLeaveEverythingAsItWas) {
    const std::string before = qb_test::read_file(dk::path_for(DAY));
    const struct {
        std::string id;
        TypedResolution how;
        std::string refusal;
    } cases[] = {
        {"nope", {}, "Give exactly one of entries, not_work, or follow_up."},
        {"nope",
         {.entries = Json::array(), .not_work = true},
         "Give exactly one of entries, not_work, or follow_up."},
        {"nope",
         {.entries = Json::array(), .follow_up = Json::object()},
         "Give exactly one of entries, not_work, or follow_up."},
        {"nope", {.not_work = true}, "Nothing in the Inbox has the id 'nope'."},
        {"t-1200",
         {.not_work = true},
         "That item isn't waiting on a typed note (the user may have handled it)."},
        {"q-2",
         {.not_work = true},
         "That item isn't waiting on a typed note (the user may have handled it)."},
        {"t-0900",
         {.entries = Json::array({row("08:54", "09:30")})},
         "Entries for this note must fall within 09:00-10:00."},
        {"t-0900",
         {.entries = Json::array({row("09:00", "10:06")})},
         "Entries for this note must fall within 09:00-10:00."},
        {"t-0900",
         {.entries = Json::array({row("09:00", "09:30"), row("09:24", "10:00")})},
         "09:24-10:00 overlaps 09:00-09:30 given in this call."},
        {"t-0900",
         {.entries = Json::array({row("09:00", "09:31")})},
         "09:00-09:31 isn't on the user's 6-minute time grid."},
        {"t-0900", {.follow_up = Json::object()}, "A question needs a prompt."},
        // Entries that are no list (one row without its brackets, a text, a number) would
        // settle the item with nothing saved.
        {"t-0900", {.entries = row("09:00", "09:30")}, verdicta::ENTRIES_SHAPE_MESSAGE},
        {"q-1", {.entries = Json("09:00-09:30 on Harbor")}, verdicta::ENTRIES_SHAPE_MESSAGE},
        {"q-1", {.entries = Json(1)}, verdicta::ENTRIES_SHAPE_MESSAGE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal_of([&] { verdicta::resolve_typed(DAY, c.id, c.how); }), c.refusal)
            << c.id;
        EXPECT_EQ(qb_test::read_file(dk::path_for(DAY)), before);
    }
    EXPECT_FALSE(fs::exists(entries_file()));
}

}  // namespace
}  // namespace verdicta_test
