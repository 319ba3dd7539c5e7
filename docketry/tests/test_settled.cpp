// Superseding by entered time, auto-settled spans and their undo, and withdrawal.
#include <regex>

#include "docketry_fixture.hpp"
#include "foundation/files.hpp"

namespace docketry_test {
namespace {

class Settled : public DocketryTest {
  protected:
    qb_test::FakeClockScope clock_;
};

Json day_of(const Json& drafts, const Json& questions = Json::array()) {
    Json doc = dk::_empty(DAY);
    doc["drafts"] = drafts;
    doc["questions"] = questions;
    return doc;
}

Json heads_up(const std::string& id, const std::string& start, const std::string& end) {
    Json q = item(id, start, end, "open");
    q["heads_up"] = true;
    return q;
}

TEST(UncoveredMinutes, CoveredMinutesCountOnce) {
    const dk::Span s{540, 600};
    const std::vector<std::pair<std::vector<dk::Span>, int>> cases = {
        {{}, 60},
        {{{500, 700}}, 0},
        {{{560, 580}, {550, 570}}, 30},
        {{{600, 660}}, 60},
        {{{480, 550}, {590, 610}}, 40},
        {{{545, 550}, {545, 550}, {540, 541}}, 54},
    };
    for (const auto& [taken, expected] : cases) {
        EXPECT_EQ(dk::uncovered_minutes(s, taken), expected) << taken.size();
    }
}

TEST_F(Settled, ItemsThatEnteredTimeCoversAreSuperseded) {
    Json waiting = item("w", "13:00", "14:00", "waiting");
    Json doc = day_of(
        Json::array({item("d-touch", "09:00", "09:30", "proposed"),
                     item("d-hit", "10:00", "10:30", "proposed"),
                     item("d-done", "10:00", "10:30", "accepted"), waiting,
                     item("bad", "12:00", "11:00", "proposed")}),
        Json::array({heads_up("h-14", "15:00", "16:00"), heads_up("h-15", "17:00", "18:00")}));
    doc["text_queue"] = {{{"item", "w"}, {"text", "a"}, {"at", "x"}},
                         {{"item", "other"}, {"text", "b"}, {"at", "y"}},
                         {{"item", "w"}, {"text", "c"}, {"at", "z"}}};
    store(doc);
    save_entries({{"09:30", "10:00"},
                  {"10:29", "10:31"},
                  {"13:30", "13:36"},
                  {"15:00", "15:46"},
                  {"17:00", "17:45"},
                  {"11:00", "11:30"}});
    EXPECT_EQ(dk::supersede_entered(DAY), (std::vector<std::string>{"d-hit", "h-14", "w"}));
    const Json after = stored();
    EXPECT_EQ(after["drafts"][0]["status"], "proposed");
    EXPECT_EQ(after["drafts"][1]["status"], "superseded");
    EXPECT_EQ(after["drafts"][1]["superseded_by"], "entry");
    EXPECT_EQ(after["drafts"][1]["superseded_at"], dk::now_iso());
    EXPECT_EQ(after["drafts"][2]["status"], "accepted");
    EXPECT_EQ(after["drafts"][3]["status"], "superseded");
    EXPECT_EQ(after["drafts"][4]["status"], "proposed");  // unreadable span: skipped
    EXPECT_EQ(after["questions"][0]["status"], "superseded");
    EXPECT_EQ(after["questions"][1]["status"], "open");  // 15 minutes left
    EXPECT_EQ(after["text_queue"], Json({{{"item", "other"}, {"text", "b"}, {"at", "y"}}}));
}

TEST_F(Settled, SupersedingWithoutADocumentOrWithoutEntriesWritesNothing) {
    save_entries({{"09:00", "10:00"}});
    EXPECT_TRUE(dk::supersede_entered(DAY).empty());
    EXPECT_FALSE(fs::exists(dk::REVIEW_DIR()));

    const Date other(2024, 3, 14);
    store(day_of(Json::array({item("d", "09:00", "10:00", "proposed")})), other);
    const auto before = foundation::files::stamp_of(dk::path_for(other));
    EXPECT_TRUE(dk::supersede_entered(other).empty());
    EXPECT_EQ(foundation::files::stamp_of(dk::path_for(other)), before);

    // A document with entries but no queue gets an empty one when an item is superseded.
    store(day_of(Json::array({item("d", "09:30", "10:30", "proposed")})));
    EXPECT_EQ(dk::supersede_entered(DAY), std::vector<std::string>{"d"});
    EXPECT_EQ(stored()["text_queue"], Json::array());
}

TEST_F(Settled, SupersedingOnADocumentOfEightMembersWithoutAQueue) {
    // As the outside review program writes a day: adding the queue to it once read freed
    // memory through the items already picked.
    store(Json::parse(R"({"format": 1, "date": "2024-03-15",
        "drafts": [{"id": "d-1", "start": "08:30", "end": "09:00", "status": "proposed"},
                   {"id": "d-2", "start": "11:00", "end": "11:30", "status": "proposed"}],
        "questions": [], "answers": [], "auto_settled": [], "quillbrook_rules": {},
        "lapsefinder": {}})"));
    save_entries({{"08:30", "10:12"}});
    EXPECT_EQ(dk::supersede_entered(DAY), std::vector<std::string>{"d-1"});
    const Json after = stored();
    EXPECT_EQ(after["drafts"][0]["status"], "superseded");
    EXPECT_EQ(after["drafts"][1]["status"], "proposed");
    EXPECT_EQ(after["lapsefinder"], Json::object());
    EXPECT_EQ(after["text_queue"], Json::array());
}

TEST_F(Settled, AutoSettledSpansAreRecordedListedAndUndoneOnce) {
    const Json blocks = {{"2024-03-15T12:00:00", "2024-03-15T12:30:00"}};
    const Json memory = {{"kind", "meeting"}, {"subject", "Lunch"}};
    const std::string lunch = dk::record_auto(DAY, "12:00", "12:30", "Lunch", blocks, memory);
    EXPECT_TRUE(std::regex_match(lunch, std::regex("a-[0-9a-f]{8}"))) << lunch;
    const std::string early =
        dk::record_auto(DAY, "08:00", "08:30", "Commute", Json::array(), {{"kind", "tail"}});
    const std::string later = dk::record_auto(Date(2024, 3, 14), "13:30", "14:00", "x",
                                              Json::array(), {{"kind", "tail"}});
    const Json doc = stored();
    EXPECT_EQ(keys_of(doc["auto_settled"][0]),
              (std::vector<std::string>{"id", "start", "end", "reason", "blocks", "memory", "at",
                                        "undone"}));
    EXPECT_EQ(doc["auto_settled"][0]["blocks"], blocks);
    EXPECT_EQ(doc["auto_settled"][0]["undone"], false);

    qb_test::write_file(dk::path_for(Date(2024, 3, 13)), "{broken");
    std::vector<std::string> listed;
    for (const auto& [date, record] : dk::auto_settled()) {
        listed.push_back(date.isoformat() + " " + record["start"].get<std::string>());
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"2024-03-15 12:00", "2024-03-15 08:00",
                                                "2024-03-14 13:30"}));

    clock_.advance(30);
    const Json undone = dk::mark_undone(DAY, lunch);
    EXPECT_EQ(undone["undone"], true);
    EXPECT_EQ(undone["undone_at"], dk::now_iso());
    EXPECT_EQ(undone["memory"], memory);
    const Json log = stored()["answers"];
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], Json({{"at", dk::now_iso()}, {"item", lunch}, {"kind", "undo_settled"}}));
    EXPECT_EQ(dk::undone_spans(stored()), (std::vector<dk::Span>{{720, 750}}));
    EXPECT_EQ(dk::auto_settled().size(), 2u);

    const std::string before = qb_test::read_file(dk::path_for(DAY));
    EXPECT_EQ(refusal_of([&] { dk::mark_undone(DAY, lunch); }), "That was already undone.");
    EXPECT_EQ(refusal_of([&] { dk::mark_undone(DAY, "a-00000000"); }), "That was already undone.");
    EXPECT_EQ(qb_test::read_file(dk::path_for(DAY)), before);
    (void)early;
    (void)later;
}

TEST_F(Settled, UndoneSpansLeaveOutUnreadableOnes) {
    Json doc = dk::_empty(DAY);
    doc["auto_settled"] = {
        {{"id", "a-1"}, {"start", "10:00"}, {"end", "09:00"}, {"undone", true}},
        {{"id", "a-2"}, {"start", "11:00"}, {"end", "11:30"}, {"undone", true}},
        {{"id", "a-3"}, {"start", "12:00"}, {"end", "12:30"}, {"undone", false}}};
    EXPECT_EQ(dk::undone_spans(doc), (std::vector<dk::Span>{{660, 690}}));
    EXPECT_TRUE(dk::undone_spans(dk::_empty(DAY)).empty());
}

TEST_F(Settled, ADayWithoutADocument) {
    EXPECT_EQ(refusal_of([] { dk::mark_undone(DAY, "a-1"); }), "That was already undone.");
    EXPECT_FALSE(fs::exists(dk::path_for(DAY)));
    EXPECT_TRUE(dk::withdraw(DAY, {"x"}).empty());
    EXPECT_EQ(stored(), dk::_empty(DAY));
    fs::remove(dk::path_for(DAY));
    dk::record_auto(DAY, "12:00", "12:30", "Lunch", Json::array(), Json::object());
    EXPECT_EQ(stored()["auto_settled"].size(), 1u);
}

TEST_F(Settled, WithdrawRemovesOnlyListedOpenItems) {
    store(day_of(
        Json::array(
            {item("a", "09:00", "10:00", "proposed"), item("w", "10:00", "11:00", "waiting"),
             item("b", "11:00", "12:00", "proposed"), item("keep", "12:00", "13:00", "proposed")}),
        Json::array({item("q", "13:00", "14:00", "open"), item("ans", "14:00", "15:00", "answered"),
                     item("sup", "15:00", "16:00", "superseded")})));
    EXPECT_EQ(dk::withdraw(DAY, {"q", "ans", "sup", "w", "b", "a", "nothing"}),
              (std::vector<std::string>{"a", "b", "q"}));
    const Json doc = stored();
    EXPECT_EQ(doc["drafts"].size(), 2u);
    EXPECT_EQ(doc["drafts"][0]["id"], "w");
    EXPECT_EQ(doc["drafts"][1]["id"], "keep");
    EXPECT_EQ(doc["questions"].size(), 2u);
    EXPECT_EQ(doc["answers"], Json::array());
}

}  // namespace
}  // namespace docketry_test
