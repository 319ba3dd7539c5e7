// Accepting many drafts at once: one save for all, every refusal collected with its sentence,
// one activity look-up per project, phase and category, and a second read of the day when
// another program changed an entry in between.
#include "verdicta_fixture.hpp"

namespace verdicta_test {
namespace {

class Bulk : public VerdictaTest {
  protected:
    void SetUp() override {
        VerdictaTest::SetUp();
        Json drafts = Json::array({draft("t-0900", "09:00", "10:00"),
                                   draft("t-1000", "10:00", "11:00", nullptr),
                                   draft("t-1300", "13:00", "14:00", "2311")});
        for (const char* status : {dk::ACCEPTED, dk::EDITED, dk::REJECTED, dk::SUPERSEDED}) {
            drafts.push_back(draft(std::string("x-") + status, "16:00", "17:00", "2107", status));
        }
        drafts.push_back(draft("t-1800", "18:00", "18:10"));  // off the grid
        drafts.push_back(draft("t-1130", "11:30", "12:30"));  // over the saved entry
        drafts.push_back(draft("t-1200", "12:00", "13:00"));  // touches it
        store(day_with(drafts, Json::array({question("q-1", "19:00", "20:00")})));
        add_entries({{"11:00", "12:00"}});
    }

    static std::vector<std::string> ids(const std::vector<TimeEntry>& entries) {
        std::vector<std::string> out;
        for (const TimeEntry& entry : entries) {
            out.push_back(entry.extra["inbox_item"].get<std::string>());
        }
        return out;
    }
};

using Left = std::vector<std::pair<std::string, std::string>>;

TEST_F(Bulk, AcceptsWhatItCanWithOneSaveAndLeavesTheRestWithTheirSentences) {
    work(at(9), at(10), CAD, HARBOR_TITLE);
    const std::string saved_row = entry_rows()[0].dump();
    const verdicta::AcceptedDrafts result =
        verdicta::accept_drafts(DAY, {"t-1300", "nope", "t-0900", "q-1", "x-accepted", "x-edited",
                                      "x-rejected", "x-superseded", "t-1800", "t-1130", "t-1000"});

    EXPECT_EQ(ids(result.saved), (std::vector<std::string>{"t-1300", "t-0900", "t-1000"}));
    const std::string handled = "This draft was already handled.";
    EXPECT_EQ(result.left, (Left{{"nope", "Nothing in the Inbox has the id 'nope'."},
                                 {"q-1", handled},
                                 {"x-accepted", handled},
                                 {"x-edited", handled},
                                 {"x-rejected", handled},
                                 {"x-superseded", handled},
                                 {"t-1800", "18:00-18:10 isn't on the user's 6-minute time grid."},
                                 {"t-1130", "11:30-12:30 overlaps an entry already there."}}));

    // One save: the saved entry untouched, the new ones in start order, each stored once.
    const Json rows = entry_rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].dump(), saved_row);
    EXPECT_EQ(live_spans(), (std::vector<std::string>{"09:00-10:00", "10:00-11:00", "11:00-12:00",
                                                      "13:00-14:00"}));
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]["revision"], 1);
    }

    const Json doc = stored();
    for (const TimeEntry& entry : result.saved) {
        const std::string id = entry.extra["inbox_item"].get<std::string>();
        const Json d = item_of(doc, id);
        EXPECT_EQ(d["status"], "accepted") << id;
        EXPECT_EQ(d["entry_ids"], Json::array({entry.entry_id})) << id;
        EXPECT_EQ(keys_of(d).back(), "entry_ids") << id;
    }
    EXPECT_EQ(logged_kinds(doc), (std::vector<std::string>{"accept", "accept", "accept"}));
    EXPECT_EQ(doc["answers"][0]["item"], "t-1300");
    EXPECT_EQ(item_of(doc, "t-1130")["status"], "proposed");
    EXPECT_EQ(match_votes(CAD, HARBOR_TITLE)["2107"]["yes"], 1);
}

// The one left names the draft of this call it overlaps: no entry was there before the call.
TEST_F(Bulk, OfTwoDraftsOverEachOtherTheFirstGivenWins) {
    Json doc = stored();
    doc["drafts"].push_back(draft("t-0930", "09:30", "10:30"));
    store(doc);
    for (const auto& [order, winner, sentence] :
         std::vector<std::tuple<std::vector<std::string>, std::string, std::string>>{
             {{"t-0900", "t-0930"},
              "t-0900",
              "09:30-10:30 overlaps 09:00-10:00, accepted in this call."},
             {{"t-0930", "t-0900"},
              "t-0930",
              "09:00-10:00 overlaps 09:30-10:30, accepted in this call."}}) {
        store(doc);
        std::error_code ignored;
        fs::remove(entries_file(), ignored);
        const verdicta::AcceptedDrafts result = verdicta::accept_drafts(DAY, order, false);
        EXPECT_EQ(ids(result.saved), std::vector<std::string>{winner});
        EXPECT_EQ(result.left, (Left{{order[1], sentence}}));
    }
}

TEST_F(Bulk, ADraftThatOnlyTouchesASavedEntryIsAccepted) {
    const verdicta::AcceptedDrafts result = verdicta::accept_drafts(DAY, {"t-1200"});
    EXPECT_EQ(ids(result.saved), std::vector<std::string>{"t-1200"});
    EXPECT_TRUE(result.left.empty());
}

TEST_F(Bulk, AnIdGivenTwiceIsAcceptedOnceAndListedOnce) {
    const verdicta::AcceptedDrafts result =
        verdicta::accept_drafts(DAY, {"t-0900", "t-0900", "nope", "nope"});
    EXPECT_EQ(ids(result.saved), std::vector<std::string>{"t-0900"});
    EXPECT_EQ(result.left, (Left{{"nope", "Nothing in the Inbox has the id 'nope'."}}));
    EXPECT_EQ(tb::load_entries_for_date(DAY).size(), 2u);
    EXPECT_EQ(logged_kinds(stored()), std::vector<std::string>{"accept"});
}

TEST_F(Bulk, WhenNothingCanBeAcceptedNothingIsSavedOrTaught) {
    work(at(11, 30), at(12, 30), CAD, HARBOR_TITLE);
    const std::string entries_before = qb_test::read_file(entries_file());
    const verdicta::AcceptedDrafts result =
        verdicta::accept_drafts(DAY, {"t-1130", "q-1", "x-accepted"});
    EXPECT_TRUE(result.saved.empty());
    EXPECT_EQ(result.left.size(), 3u);
    EXPECT_EQ(qb_test::read_file(entries_file()), entries_before);
    EXPECT_TRUE(match_votes(CAD, HARBOR_TITLE).is_null());
    EXPECT_TRUE(stored()["answers"].empty());
}

TEST_F(Bulk, NoIdsStillWriteTheDayBack) {
    fs::remove(dk::path_for(DAY));
    const verdicta::AcceptedDrafts result = verdicta::accept_drafts(DAY, {});
    EXPECT_TRUE(result.saved.empty());
    EXPECT_TRUE(result.left.empty());
    EXPECT_EQ(stored(), dk::_empty(DAY));
}

TEST_F(Bulk, WithoutLearningNothingIsTaught) {
    work(at(9), at(10), CAD, HARBOR_TITLE);
    verdicta::accept_drafts(DAY, {"t-0900"}, false);
    EXPECT_TRUE(match_votes(CAD, HARBOR_TITLE).is_null());
    EXPECT_TRUE(answer_votes(CAD, HARBOR_TITLE).is_null());
}

TEST_F(Bulk, ASaveRefusedByTheFileSystemLeavesEveryDraftAsItWas) {
    qb_test::write_file(entries_file(), "not json");
    const std::string before = qb_test::read_file(dk::path_for(DAY));
    EXPECT_EQ(refusal_of([] {
                  verdicta::accept_drafts(DAY, {"t-0900", "t-1000"});
              }),
              verdicta::SAVE_FAILED_MESSAGE);
    EXPECT_EQ(qb_test::read_file(dk::path_for(DAY)), before);
    EXPECT_EQ(qb_test::read_file(entries_file()), "not json");
}

TEST_F(Bulk, EachProjectPhaseAndCategoryIsAskedForItsActivityOnce) {
    Json doc = stored();
    doc["drafts"].push_back(draft("t-1400", "14:00", "15:00"));
    Json own = draft("t-1500", "15:00", "16:00");
    own["activity"] = "Site visit";
    doc["drafts"].push_back(own);
    store(doc);
    int asked = 0;
    outside::activities::set_backend(
        {.available =
             [] {
                 return std::vector<std::string>{"Design", "Site visit"};
             },
         .remembered =
             [&](const auto& project, const auto&, const auto&) {
                 ++asked;
                 return project ? std::optional<std::string>("Design") : std::nullopt;
             }});
    const verdicta::AcceptedDrafts result =
        verdicta::accept_drafts(DAY, {"t-0900", "t-1400", "t-1000", "t-1500"});
    ASSERT_EQ(result.saved.size(), 4u);
    EXPECT_EQ(asked, 2);  // (2107, none, none) and (none, none, Marketing)
    EXPECT_EQ(result.saved[0].extra["activity"], "Design");
    EXPECT_EQ(result.saved[1].extra["activity"], "Design");
    EXPECT_FALSE(result.saved[2].extra.contains("activity"));
    EXPECT_EQ(result.saved[3].extra["activity"], "Site visit");
    EXPECT_EQ(entry_rows().back()["activity"], "Site visit");
}

TEST_F(Bulk, ADraftEndingAtMidnightShowsItsEndAsMidnight) {
    Json doc = stored();
    doc["drafts"].push_back(draft("t-2300", "23:00", "24:00"));
    doc["drafts"].push_back(draft("t-2330", "23:30", "24:00"));
    store(doc);
    const verdicta::AcceptedDrafts result = verdicta::accept_drafts(DAY, {"t-2300", "t-2330"});
    EXPECT_EQ(result.left,
              (Left{{"t-2330", "23:30-24:00 overlaps 23:00-24:00, accepted in this call."}}));
    EXPECT_EQ(result.saved[0].end, at(0, 0, NEXT_DAY));
}

TEST_F(Bulk, AWaitingDraftLeavesTheQueue) {
    Json doc = stored();
    doc["drafts"][0]["status"] = dk::WAITING;
    doc["text_queue"] = {{{"item", "t-0900"}, {"text", "a"}, {"at", "x"}}};
    store(doc);
    verdicta::accept_drafts(DAY, {"t-0900"});
    EXPECT_EQ(stored()["text_queue"], Json::array());
}

// Changes a saved entry's note through the entries store, as another program would.
void change_saved_entry(const std::string& note) {
    std::vector<TimeEntry> day = tb::load_entries_for_date(DAY);
    std::set<std::string> loaded;
    for (TimeEntry& entry : day) {
        loaded.insert(entry.entry_id);
        if (entry.entry_id == "e1") {
            entry.note = note;
        }
    }
    tb::save_entries_for_date(DAY, day, loaded);
}

TEST_F(Bulk, AnEntryChangedMeanwhileIsReadAgainOnceAndKept) {
    // The activity look-up runs between the day's read and its save: another program's edit
    // of the saved entry lands there.
    int asked = 0;
    outside::activities::set_backend({.remembered = [&](const auto&, const auto&, const auto&) {
        if (asked++ == 0) {
            change_saved_entry("edited elsewhere");
        }
        return std::optional<std::string>();
    }});
    const verdicta::AcceptedDrafts result = verdicta::accept_drafts(DAY, {"t-0900", "t-1000"});
    EXPECT_EQ(result.saved.size(), 2u);
    EXPECT_TRUE(result.left.empty());
    const std::vector<TimeEntry> day = tb::load_entries_for_date(DAY);
    ASSERT_EQ(day.size(), 3u);
    EXPECT_EQ(day[2].note, "edited elsewhere");
    EXPECT_EQ(item_of(stored(), "t-0900")["status"], "accepted");
}

TEST_F(Bulk, AnEntryChangedAgainAndAgainGivesTheStoresSentence) {
    // The row check asks for the activity each time the day is read again.
    int asked = 0;
    outside::activities::set_backend(
        {.available = [] { return std::vector<std::string>{"Design"}; },
         .required = [] { return true; },
         .remembered =
             [&](const auto&, const auto&, const auto&) {
                 change_saved_entry("edit " + std::to_string(++asked));
                 return std::optional<std::string>("Design");
             }});
    const std::string before = qb_test::read_file(dk::path_for(DAY));
    EXPECT_EQ(refusal_of([] { verdicta::accept_drafts(DAY, {"t-0900"}); }),
              tb::ENTRIES_CONFLICT_MESSAGE);
    EXPECT_EQ(qb_test::read_file(dk::path_for(DAY)), before);
    EXPECT_EQ(tb::load_entries_for_date(DAY).size(), 1u);
    EXPECT_EQ(tb::load_entries_for_date(DAY)[0].note, "edit 2");
}

}  // namespace
}  // namespace verdicta_test
