// The decision frame: entries made from checked rows, the overlap test and save of new rows,
// the queue of typed notes, and saving approved rows without an inbox item.
#include "internal.hpp"
#include "verdicta_fixture.hpp"

namespace verdicta_test {
namespace {

class Frame : public VerdictaTest {};

std::vector<Json> checked(const std::vector<Json>& rows, const dk::Rules& rules) {
    std::vector<Json> out;
    for (const Json& r : rows) {
        out.push_back(dk::check_row(r, rules));
    }
    return out;
}

TEST_F(Frame, SaveApprovedStoresTheRowsWithWhoSavedThemAndTeachesThem) {
    work(at(9), at(10), CAD, HARBOR_TITLE);
    const std::vector<TimeEntry> saved = verdicta::save_approved(
        DAY, Json::array({row("09:00", "10:00"), row("10:00", "10:30", nullptr)}),
        "Quillbrook (away prompt)");

    ASSERT_EQ(saved.size(), 2u);
    const Json rows = entry_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["saved_by"], "Quillbrook (away prompt)");
    EXPECT_EQ(rows[0]["entry_id"], saved[0].entry_id);
    EXPECT_EQ(rows[0]["start"], "2024-03-15T09:00:00");
    EXPECT_EQ(rows[0]["project_number"], "2107");
    EXPECT_EQ(rows[0]["project_name"], "Harbor Museum");
    EXPECT_EQ(rows[1]["overhead"], "Marketing");
    EXPECT_EQ(rows[1]["project_number"], nullptr);
    // No review document is read or made.
    EXPECT_FALSE(fs::exists(dk::path_for(DAY)));

    EXPECT_EQ(match_votes(CAD, HARBOR_TITLE)["2107"]["yes"], 1);
    EXPECT_EQ(answer_votes(CAD, HARBOR_TITLE)["P:2107"]["n"], 1);
}

TEST_F(Frame, SaveApprovedRefusesWithoutRowsAndOnTheFirstBadRow) {
    struct Case {
        Json rows;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {Json::array(), "There are no entries to save."},
        {nullptr, "There are no entries to save."},
        {Json::array({row("09:00", "10:00"), row("10:00", "11:00", "1999")}),
         "'1999' isn't one of the user's active projects."},
        {Json::array({row("09:00", "09:10")}),
         "09:00-09:10 isn't on the user's 6-minute time grid."},
        {Json::array({"09:00"}),
         "An entry must be an object with start, end, and a project or category."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refusal_of([&] { verdicta::save_approved(DAY, c.rows, "AI"); }), c.refusal)
            << c.rows.dump();
        EXPECT_FALSE(fs::exists(entries_file())) << c.rows.dump();
    }
    // The note rule of the user's settings holds for approved rows too.
    sm::save_prefs({{"overhead_categories", {"Marketing"}}, {"entry_note_policy", "required"}});
    EXPECT_EQ(refusal_of([] {
                  verdicta::save_approved(DAY, Json::array({row("09:00", "10:00", "2107", "")}),
                                          "AI");
              }),
              "09:00-10:00 needs a note (the user's notes are required).");
}

// On 29 March 2026 Berlin's clock skips from 02:00 to 03:00; on 25 October it shows that hour
// twice. A new entry at a time the clock skips is refused wherever it comes from; the edges of
// the hour, the repeated hour and entries a day already holds are taken as they are.
TEST_F(Frame, ANewEntryAtATimeTheClockSkipsIsRefused) {
    qb_test::TzScope tz("Europe/Berlin");
    const Date spring(2026, 3, 29);
    const std::string skipped =
        " can't be entered on 2026-03-29: that night the clock skips from "
        "02:00 straight to 03:00.";
    const std::pair<std::string, std::string> refused[] = {
        {"02:12", "02:36"}, {"01:30", "02:30"}, {"02:54", "03:30"}};
    for (const auto& span : refused) {
        EXPECT_EQ(refusal_of([&] {
                      verdicta::save_approved(spring, Json::array({row(span.first, span.second)}),
                                              "AI");
                  }),
                  span.first + "-" + span.second + skipped);
    }
    EXPECT_FALSE(fs::exists(entries_file(spring)));

    // A draft at that time cannot be accepted either, and stays as it was.
    Json doc = dk::_empty(spring);
    doc["drafts"] = Json::array({draft("t-0212", "02:12", "02:36")});
    store(doc, spring);
    EXPECT_EQ(refusal_of([&] { verdicta::accept_draft(spring, "t-0212"); }),
              "02:12-02:36" + skipped);
    EXPECT_EQ(item_of(stored(spring), "t-0212")["status"], dk::PROPOSED);
    EXPECT_FALSE(fs::exists(entries_file(spring)));

    // An entry an older build saved in the skipped hour stays, and the day takes new ones.
    add_entries({{"02:12", "02:36"}}, spring);
    verdicta::save_approved(spring, Json::array({row("01:30", "02:00"), row("03:00", "03:30")}),
                            "AI");
    EXPECT_EQ(live_spans(spring),
              (std::vector<std::string>{"01:30-02:00", "02:12-02:36", "03:00-03:30"}));
    verdicta::save_approved(Date(2026, 10, 25), Json::array({row("02:12", "02:36")}), "AI");
    EXPECT_EQ(live_spans(Date(2026, 10, 25)), std::vector<std::string>{"02:12-02:36"});
}

// The new row is named first and the entry already there in brackets; of two new rows, the
// later-starting one first and the other as given in this call. Only an overlap with a saved
// entry is a SavedEntryOverlap, which the AI tools explain.
TEST_F(Frame, OverlapsThatInvolveANewRowAreRefusedNamingTheNewOneFirst) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> saved;
        std::vector<Json> rows;
        std::string refusal;
    };
    const std::string none = "(no refusal)";
    const std::vector<Case> cases = {
        // Two new rows over each other.
        {{},
         {row("09:00", "10:00"), row("09:30", "10:30")},
         "09:30-10:30 overlaps 09:00-10:00 given in this call."},
        // Touching is no overlap.
        {{{"09:00", "10:00"}}, {row("10:00", "11:00")}, none},
        {{{"10:00", "11:00"}}, {row("09:00", "10:00")}, none},
        // Same start: the saved entry sorts first.
        {{{"09:00", "10:00"}},
         {row("09:00", "09:30")},
         "09:00-09:30 overlaps an entry already there (09:00-10:00)."},
        // A saved entry starting inside the new row is still the one in brackets.
        {{{"09:30", "10:30"}},
         {row("09:00", "10:00")},
         "09:00-10:00 overlaps an entry already there (09:30-10:30)."},
        {{{"08:30", "09:00"}},
         {row("08:00", "10:00")},
         "08:00-10:00 overlaps an entry already there (08:30-09:00)."},
        // The end of the day is the next midnight, shown as 24:00.
        {{},
         {row("23:00", "24:00"), row("23:30", "24:00")},
         "23:30-24:00 overlaps 23:00-24:00 given in this call."},
        {{{"23:30", "00:00"}},
         {row("23:00", "24:00")},
         "23:00-24:00 overlaps an entry already there (23:30-24:00)."},
        // Saved entries that already overlap each other do not stop other time.
        {{{"09:00", "10:00"}, {"09:30", "10:30"}}, {row("14:00", "15:00")}, none},
        {{{"09:00", "10:00"}, {"09:30", "10:30"}},
         {row("10:00", "11:00")},
         "10:00-11:00 overlaps an entry already there (09:30-10:30)."},
        // ... nor hide a new row inside a long saved one.
        {{{"08:00", "12:00"}, {"09:00", "09:30"}},
         {row("10:00", "10:30")},
         "10:00-10:30 overlaps an entry already there (08:00-12:00)."},
        // A saved entry overlapping a new row that starts before it.
        {{{"08:00", "08:30"}, {"08:12", "08:24"}},
         {row("07:00", "08:06")},
         "07:00-08:06 overlaps an entry already there (08:00-08:30)."},
    };
    const dk::Rules rules;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        std::error_code ignored;
        fs::remove(entries_file(), ignored);
        add_entries(c.saved);
        const std::string before = qb_test::read_file(entries_file());
        EXPECT_EQ(refusal_of([&] {
                      verdicta::_save_rows(DAY, checked(c.rows, rules), rules, Json::object());
                  }),
                  c.refusal);
        if (c.refusal != none) {
            bool over_saved = false;
            try {
                verdicta::_save_rows(DAY, checked(c.rows, rules), rules, Json::object());
            } catch (const verdicta::SavedEntryOverlap&) {
                over_saved = true;
            } catch (const verdicta::ApplyError&) {
            }
            EXPECT_EQ(over_saved, c.refusal.find("already there") != std::string::npos);
            EXPECT_EQ(qb_test::read_file(entries_file()), before);
        } else {
            EXPECT_EQ(tb::load_entries_for_date(DAY).size(), c.saved.size() + c.rows.size());
        }
    }
}

TEST_F(Frame, SavedRowsKeepTheEntriesOthersSavedAndTheirOrderByStart) {
    add_entries({{"13:00", "14:00"}});
    const std::string kept_row = entry_rows()[0].dump();
    const dk::Rules rules;
    const std::vector<TimeEntry> made = verdicta::_save_rows(
        DAY, checked({row("15:00", "16:00"), row("09:00", "10:00", nullptr)}, rules), rules,
        {{"inbox_item", "q-1"}});
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].start, at(15));  // the order of the rows
    EXPECT_EQ(live_spans(),
              (std::vector<std::string>{"09:00-10:00", "13:00-14:00", "15:00-16:00"}));
    const Json rows = entry_rows();
    EXPECT_EQ(rows[0].dump(), kept_row);  // stored exactly as before
    EXPECT_EQ(rows[1]["inbox_item"], "q-1");
    EXPECT_EQ(rows[2]["inbox_item"], "q-1");

    // No rows: the day is read and handed back unchanged.
    EXPECT_TRUE(verdicta::_save_rows(DAY, {}, rules, Json::object()).empty());
    EXPECT_EQ(entry_rows(), rows);
}

TEST_F(Frame, AnEntriesFileThatCannotBeReadIsNeverWritten) {
    qb_test::write_file(entries_file(), "[{\"entry_id\": ");
    EXPECT_EQ(refusal_of(
                  [] { verdicta::save_approved(DAY, Json::array({row("09:00", "10:00")}), "AI"); }),
              verdicta::SAVE_FAILED_MESSAGE);
    EXPECT_EQ(qb_test::read_file(entries_file()), "[{\"entry_id\": ");
}

TEST_F(Frame, AnEntryTakesItsProjectCategoryAndActivityFromTheRow) {
    std::vector<std::vector<std::optional<std::string>>> asked;
    outside::activities::set_backend(
        {.available =
             [] {
                 return std::vector<std::string>{"Design", "Admin"};
             },
         .remembered =
             [&](const auto& project, const auto& phase, const auto& category) {
                 asked.push_back({project, phase, category});
                 return project ? std::optional<std::string>("Design") : std::nullopt;
             }});
    const dk::Rules rules;
    Json with_phase = row("09:00", "10:00");
    with_phase["phase"] = "CD";
    const TimeEntry project =
        verdicta::_entry(DAY, dk::check_row(with_phase, rules), rules, {{"inbox_item", "t-0900"}});
    EXPECT_EQ(project.project->name, "Harbor Museum");
    EXPECT_EQ(project.phase, "CD");
    EXPECT_EQ(project.overhead, std::nullopt);
    EXPECT_EQ(project.note, "Drawings");
    EXPECT_FALSE(project.is_manual);
    EXPECT_EQ(project.extra, Json({{"inbox_item", "t-0900"}, {"activity", "Design"}}));

    const TimeEntry category =
        verdicta::_entry(DAY, dk::check_row(row("10:00", "24:00", nullptr), rules), rules, {});
    EXPECT_EQ(category.project, std::nullopt);
    EXPECT_EQ(category.overhead, "Marketing");
    EXPECT_EQ(category.end, at(0, 0, NEXT_DAY));
    EXPECT_FALSE(category.extra.contains("activity"));

    Json own = row("09:00", "10:00");
    own["activity"] = "admin";
    const TimeEntry chosen = verdicta::_entry(DAY, dk::check_row(own, rules), rules, {});
    EXPECT_EQ(chosen.extra["activity"], "Admin");  // the row's own, as the check spelled it

    using Asked = std::vector<std::optional<std::string>>;
    EXPECT_EQ(asked, (std::vector<Asked>{{"2107", "CD", std::nullopt},
                                         {std::nullopt, std::nullopt, "Marketing"}}));
    EXPECT_NE(project.entry_id, category.entry_id);
}

TEST_F(Frame, UnqueueDropsTheItemsNotesAndAlwaysWritesTheQueue) {
    Json doc = dk::_empty(DAY);
    verdicta::_unqueue(doc, "t-0900");
    EXPECT_EQ(doc["text_queue"], Json::array());

    doc["text_queue"] = {{{"item", "a"}, {"text", "1"}},
                         {{"item", "t-0900"}, {"text", "2"}},
                         {{"item", "b"}, {"text", "3"}},
                         {{"item", "t-0900"}, {"text", "4"}}};
    verdicta::_unqueue(doc, "t-0900");
    EXPECT_EQ(doc["text_queue"],
              Json({{{"item", "a"}, {"text", "1"}}, {{"item", "b"}, {"text", "3"}}}));
}

TEST_F(Frame, SaveApprovedLeavesTheInboxAlone) {
    Json doc = day_with(Json::array({draft("t-0900", "09:00", "10:00")}));
    store(doc);
    const std::string before = qb_test::read_file(dk::path_for(DAY));
    verdicta::save_approved(DAY, Json::array({row("09:00", "10:00")}), "AI");
    EXPECT_EQ(qb_test::read_file(dk::path_for(DAY)), before);
}

}  // namespace
}  // namespace verdicta_test
