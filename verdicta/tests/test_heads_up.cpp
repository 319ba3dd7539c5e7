// Heads-up items: filling one with entries and ticked clues until it closes, taking an entry
// out (reopening it) and putting it back.
#include "verdicta_fixture.hpp"

namespace verdicta_test {
namespace {

Json heads_up(const std::string& id, const std::string& start, const std::string& end,
              const std::string& status = dk::OPEN) {
    return {{"id", id},
            {"start", start},
            {"end", end},
            {"prompt", "Your computer was on but nothing was recorded."},
            {"options",
             {{{"id", "not_work"}, {"label", "Not work"}, {"outcome", {{"resolve", "not_work"}}}}}},
            {"heads_up", true},
            {"clues",
             {{{"kind", "meeting"}, {"text", "Design review"}},
              {{"kind", "document"}, {"text", "Site plan.dwg"}},
              {{"kind", "document"}, {"text", "Budget.xlsx"}}}},
            {"source", "Quillbrook"},
            {"status", status},
            {"posted_at", "2024-03-15T18:00:00"}};
}

class HeadsUp : public VerdictaTest {
  protected:
    void SetUp() override {
        VerdictaTest::SetUp();
        store(day_with(Json::array({draft("t-0800", "08:00", "08:30")}),
                       Json::array({heads_up("h-1", "13:06", "14:30"),
                                    heads_up("h-2", "15:00", "16:00", dk::ANSWERED),
                                    heads_up("h-3", "16:00", "17:00", dk::SUPERSEDED),
                                    heads_up("h-4", "17:00", "18:00", dk::WAITING),
                                    question("q-1", "19:00", "20:00")})));
    }
};

TEST_F(HeadsUp, AnEntryInsideTheSpanIsSavedListedAndItsCluesTicked) {
    work(at(13, 6), at(13, 48), CAD, HARBOR_TITLE);
    const std::vector<TimeEntry> saved = verdicta::add_to_heads_up(
        DAY, "h-1", row("13:06", "13:48"), Json::array({2, 0, 2, 7, -1, "1", 1.0}));
    ASSERT_EQ(saved.size(), 1u);
    const Json doc = stored();
    const Json item = item_of(doc, "h-1");
    EXPECT_EQ(item["status"], "open");  // 42 of 84 minutes still uncovered
    EXPECT_EQ(item["entry_ids"], Json::array({saved[0].entry_id}));
    EXPECT_EQ(item["clue_entries"], Json({{saved[0].entry_id, {0, 2}}}));
    EXPECT_EQ(keys_of(item).back(), "clue_entries");
    EXPECT_EQ(entry_rows()[0]["inbox_item"], "h-1");
    ASSERT_EQ(doc["answers"].size(), 1u);
    EXPECT_EQ(doc["answers"][0]["kind"], "entries");
    EXPECT_EQ(doc["answers"][0]["entries"][0]["start"], "13:06");
    EXPECT_EQ(doc["answers"][0]["entries"][0]["project_number"], "2107");
    EXPECT_EQ(match_votes(CAD, HARBOR_TITLE)["2107"]["yes"], 1);

    // No ticked clues leave the map as it is.
    verdicta::add_to_heads_up(DAY, "h-1", row("13:48", "14:00"));
    verdicta::add_to_heads_up(DAY, "h-1", row("14:00", "14:06"), Json::array());
    EXPECT_EQ(item_of(stored(), "h-1")["clue_entries"].size(), 1u);
    EXPECT_EQ(item_of(stored(), "h-1")["entry_ids"].size(), 3u);
}

TEST_F(HeadsUp, ClosingAnswersWithTheRowJustAddedAndEveryEntryOfTheItem) {
    add_entries({{"14:00", "14:30"}});
    const std::vector<TimeEntry> first =
        verdicta::add_to_heads_up(DAY, "h-1", row("13:06", "13:30"));
    EXPECT_EQ(item_of(stored(), "h-1")["status"], "open");  // 30 minutes left
    qb_test::FakeClockScope clock(foundation::to_timestamp(LocalDateTime(2024, 3, 18, 8, 0)));
    const std::vector<TimeEntry> second =
        verdicta::add_to_heads_up(DAY, "h-1", row("13:30", "13:48", nullptr));  // 12 left
    const Json item = item_of(stored(), "h-1");
    EXPECT_EQ(item["status"], "answered");
    EXPECT_EQ(item["decided_at"], "2024-03-18T08:00:00");
    const Json entry_ids = Json::array({first[0].entry_id, second[0].entry_id});
    EXPECT_EQ(item["answer"]["entries"].size(), 1u);
    EXPECT_EQ(item["answer"]["entries"][0]["start"], "13:30");
    EXPECT_EQ(item["answer"]["entries"][0]["non_project_category"], "Marketing");
    EXPECT_EQ(item["answer"]["entry_ids"], entry_ids);
    EXPECT_EQ(item["answer"]["settled_blocks"], 0);
    EXPECT_EQ(keys_of(item["answer"]),
              (std::vector<std::string>{"entries", "entry_ids", "settled_blocks"}));
    const std::vector<std::string> keys = keys_of(item);
    EXPECT_EQ(std::vector<std::string>(keys.end() - 3, keys.end()),
              (std::vector<std::string>{"entry_ids", "decided_at", "answer"}));
}

TEST_F(HeadsUp, FifteenUncoveredMinutesKeepItOpenFourteenCloseIt) {
    // Entries of the day saved elsewhere count too: 14:00-14:30 is entered already, and the
    // added row leaves 13:48-14:00 and the stretch before 13:06 uncovered.
    for (const auto& [start, status] : std::vector<std::pair<std::string, std::string>>{
             {"13:03", "open"}, {"13:04", "answered"}}) {
        SCOPED_TRACE(start);
        std::error_code ignored;
        fs::remove(entries_file(), ignored);
        add_entries({{"14:00", "14:30"}});
        store(day_with(Json::array(), Json::array({heads_up("h-1", start, "14:30")})));
        verdicta::add_to_heads_up(DAY, "h-1", row("13:06", "13:48"));
        EXPECT_EQ(item_of(stored(), "h-1")["status"], status);
    }
}

TEST_F(HeadsUp, RefusalsChangeNothing) {
    struct Case {
        std::string id;
        Json row;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"h-1", row("13:00", "13:30"), "The entry must fall within 13:06-14:30."},
        {"h-1", row("14:00", "14:36"), "The entry must fall within 13:06-14:30."},
        {"h-1", row("13:06", "13:10"), "13:06-13:10 isn't on the user's 6-minute time grid."},
        {"h-1", row("13:06", "13:30", "1999"), "'1999' isn't one of the user's active projects."},
        {"h-2", row("15:00", "15:30"), "This one was already closed."},
        {"h-3", row("16:00", "16:30"), "This one was already closed."},
        {"q-1", row("19:00", "19:30"), "That item isn't a heads-up."},
        {"t-0800", row("08:00", "08:30"), "That item isn't a heads-up."},
        {"nope", row("08:00", "08:30"), "Nothing in the Inbox has the id 'nope'."},
    };
    const std::string before = qb_test::read_file(dk::path_for(DAY));
    for (const Case& c : cases) {
        EXPECT_EQ(refusal_of([&] { verdicta::add_to_heads_up(DAY, c.id, c.row); }), c.refusal)
            << c.id;
        EXPECT_EQ(qb_test::read_file(dk::path_for(DAY)), before);
        EXPECT_FALSE(fs::exists(entries_file()));
    }
    // A saved entry in the way.
    add_entries({{"13:12", "13:18"}});
    const std::string entries_before = qb_test::read_file(entries_file());
    EXPECT_EQ(refusal_of([] { verdicta::add_to_heads_up(DAY, "h-1", row("13:06", "13:30")); }),
              "13:06-13:30 overlaps an entry already there (13:12-13:18).");
    EXPECT_EQ(qb_test::read_file(entries_file()), entries_before);
    EXPECT_EQ(qb_test::read_file(dk::path_for(DAY)), before);
}

TEST_F(HeadsUp, AWaitingItemTakesEntriesAndLeavesTheQueue) {
    Json doc = stored();
    doc["text_queue"] = {{{"item", "h-4"}, {"text", "meeting"}, {"at", "x"}}};
    store(doc);
    verdicta::add_to_heads_up(DAY, "h-4", row("17:00", "17:30"));
    EXPECT_EQ(stored()["text_queue"], Json::array());
    EXPECT_EQ(item_of(stored(), "h-4")["status"], "waiting");
    verdicta::add_to_heads_up(DAY, "h-4", row("17:30", "17:48"));
    EXPECT_EQ(item_of(stored(), "h-4")["status"], "answered");
}

TEST_F(HeadsUp, RemovingTheOnlyEntryReopensTheItemAndDeletesTheEntry) {
    const std::vector<TimeEntry> saved =
        verdicta::add_to_heads_up(DAY, "h-1", row("13:06", "14:30"), Json::array({1}));
    ASSERT_EQ(item_of(stored(), "h-1")["status"], "answered");
    add_entries({{"09:00", "10:00"}});  // another entry of the day stays

    verdicta::remove_from_heads_up(DAY, "h-1", saved[0].entry_id);
    const Json doc = stored();
    const Json item = item_of(doc, "h-1");
    EXPECT_EQ(item["status"], "open");
    EXPECT_FALSE(item.contains("answer"));
    EXPECT_FALSE(item.contains("decided_at"));
    EXPECT_EQ(item["entry_ids"], Json::array());
    EXPECT_EQ(item["clue_entries"], Json::object());
    EXPECT_EQ(doc["answers"].back(), Json({{"at", doc["answers"].back()["at"]},
                                           {"item", "h-1"},
                                           {"kind", "removed"},
                                           {"entry_ids", {saved[0].entry_id}}}));
    EXPECT_EQ(live_spans(), std::vector<std::string>{"09:00-10:00"});
    const Json rows = entry_rows();
    EXPECT_EQ(rows[0]["entry_id"], saved[0].entry_id);
    EXPECT_EQ(rows[0]["is_deleted"], true);
}

TEST_F(HeadsUp, RemovingAnEntryTheItemDoesNotListIsRefusedAndTheFileKeepsIt) {
    const std::vector<TimeEntry> other = add_entries({{"13:06", "13:30"}});
    EXPECT_EQ(refusal_of([&] { verdicta::remove_from_heads_up(DAY, "h-1", other[0].entry_id); }),
              "That entry isn't part of this one.");
    EXPECT_EQ(refusal_of([&] { verdicta::remove_from_heads_up(DAY, "q-1", other[0].entry_id); }),
              "That item isn't a heads-up.");
    EXPECT_EQ(live_spans(), std::vector<std::string>{"13:06-13:30"});
}

TEST_F(HeadsUp, RemovingAnEntryAlreadyGoneStillUpdatesTheItem) {
    Json doc = stored();
    doc["questions"][0]["entry_ids"] = {"gone1", "keep2", "gone1"};
    store(doc);
    add_entries({{"09:00", "10:00"}});
    const std::string entries_before = qb_test::read_file(entries_file());
    verdicta::remove_from_heads_up(DAY, "h-1", "gone1");
    EXPECT_EQ(item_of(stored(), "h-1")["entry_ids"], Json::array({"keep2"}));
    EXPECT_EQ(qb_test::read_file(entries_file()), entries_before);
}

TEST_F(HeadsUp, RestoringPutsTheEntryBackAndClosesAFilledItem) {
    const std::vector<TimeEntry> saved =
        verdicta::add_to_heads_up(DAY, "h-1", row("13:06", "14:30"), Json::array({1}));
    const TimeEntry kept = tb::load_entries_for_date(DAY)[0];  // as the review program kept it
    verdicta::remove_from_heads_up(DAY, "h-1", saved[0].entry_id);
    ASSERT_TRUE(live_spans().empty());

    verdicta::restore_to_heads_up(DAY, "h-1", kept, Json::array({2, 0}));
    EXPECT_EQ(live_spans(), std::vector<std::string>{"13:06-14:30"});
    EXPECT_EQ(entry_rows().size(), 1u);  // the mark replaced by the live row again
    EXPECT_EQ(entry_rows()[0]["entry_id"], kept.entry_id);
    const Json doc = stored();
    const Json item = item_of(doc, "h-1");
    EXPECT_EQ(item["entry_ids"], Json::array({kept.entry_id}));
    EXPECT_EQ(item["clue_entries"], Json({{kept.entry_id, {2, 0}}}));  // as given
    EXPECT_EQ(item["status"], "answered");
    EXPECT_EQ(item["answer"]["entries"], Json::array());
    EXPECT_EQ(item["answer"]["entry_ids"], Json::array({kept.entry_id}));
    EXPECT_EQ(logged_kinds(doc), (std::vector<std::string>{"entries", "removed", "undo"}));
}

TEST_F(HeadsUp, RestoringAnEntryStillThereLeavesTheFileAndKeepsItsClues) {
    const std::vector<TimeEntry> saved =
        verdicta::add_to_heads_up(DAY, "h-4", row("17:00", "17:30"), Json::array({1}));
    const std::string entries_before = qb_test::read_file(entries_file());
    for (const Json& clues : {Json(), Json::array()}) {
        verdicta::restore_to_heads_up(DAY, "h-4", saved[0], clues);
        EXPECT_EQ(qb_test::read_file(entries_file()), entries_before);
        const Json item = item_of(stored(), "h-4");
        EXPECT_EQ(item["entry_ids"], Json::array({saved[0].entry_id}));
        EXPECT_EQ(item["clue_entries"], Json({{saved[0].entry_id, {1}}}));
        EXPECT_EQ(item["status"], "waiting");
    }
}

TEST_F(HeadsUp, RestoringToAnUnknownItemOrOneThatIsNoHeadsUpChangesNothing) {
    const TimeEntry entry{.start = at(8), .end = at(8, 30), .entry_id = "r1"};
    const std::string before = qb_test::read_file(dk::path_for(DAY));
    EXPECT_EQ(refusal_of([&] { verdicta::restore_to_heads_up(DAY, "nope", entry, nullptr); }),
              "Nothing in the Inbox has the id 'nope'.");
    EXPECT_EQ(refusal_of([&] { verdicta::restore_to_heads_up(DAY, "t-0800", entry, nullptr); }),
              "That item isn't a heads-up.");
    EXPECT_EQ(refusal_of([&] { verdicta::restore_to_heads_up(DAY, "q-1", entry, nullptr); }),
              "That item isn't a heads-up.");
    EXPECT_FALSE(fs::exists(entries_file()));
    EXPECT_EQ(qb_test::read_file(dk::path_for(DAY)), before);
}

}  // namespace
}  // namespace verdicta_test
