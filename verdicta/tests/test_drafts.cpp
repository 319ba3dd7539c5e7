// Accepting one draft as it stands or with edits, and rejecting one with a follow-up question.
#include "internal.hpp"
#include "verdicta_fixture.hpp"

namespace verdicta_test {
namespace {

class Drafts : public VerdictaTest {
  protected:
    void SetUp() override {
        VerdictaTest::SetUp();
        work(at(9), at(10), CAD, HARBOR_TITLE);
        Json doc = day_with(Json::array({draft("t-0900", "09:00", "10:00"),
                                         draft("t-1000", "10:00", "11:00", nullptr)}),
                            Json::array({question("q-1", "13:00", "14:00")}));
        doc["text_queue"] = Json::array();
        store(doc);
    }
};

TEST_F(Drafts, AcceptingAsItStandsSavesOneEntryAndMarksTheDraft) {
    qb_test::FakeClockScope clock(foundation::to_timestamp(LocalDateTime(2024, 3, 18, 8, 30)));
    const std::vector<TimeEntry> saved = verdicta::accept_draft(DAY, "t-0900");
    ASSERT_EQ(saved.size(), 1u);

    const Json doc = stored();
    const Json d = item_of(doc, "t-0900");
    EXPECT_EQ(keys_of(d),
              (std::vector<std::string>{"id", "start", "end", "project_number", "note", "source",
                                        "status", "posted_at", "decided_at", "entry_ids"}));
    EXPECT_EQ(d["status"], "accepted");
    EXPECT_EQ(d["decided_at"], "2024-03-18T08:30:00");
    EXPECT_EQ(d["entry_ids"], Json::array({saved[0].entry_id}));
    EXPECT_EQ(
        doc["answers"],
        Json::array({{{"at", "2024-03-18T08:30:00"}, {"item", "t-0900"}, {"kind", "accept"}}}));

    const Json rows = entry_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["inbox_item"], "t-0900");
    EXPECT_EQ(rows[0]["entry_id"], saved[0].entry_id);
    EXPECT_EQ(rows[0]["note"], "Drawings");
    EXPECT_EQ(rows[0]["end"], "2024-03-15T10:00:00");
    EXPECT_EQ(match_votes(CAD, HARBOR_TITLE)["2107"]["yes"], 1);
    EXPECT_EQ(answer_votes(CAD, HARBOR_TITLE)["P:2107"]["n"], 1);
}

// On 29 March 2026 Berlin's clock skips from 02:00 to 03:00: a draft over the jump saves the
// hour that passed, not the two its clock times span.
TEST_F(Drafts, ADraftOverTheSpringJumpSavesTheTimeThatPassed) {
    qb_test::TzScope tz("Europe/Berlin");
    const Date spring(2026, 3, 29);
    Json doc = dk::_empty(spring);
    doc["drafts"] = Json::array({draft("t-0130", "01:30", "03:30")});
    store(doc, spring);
    const std::vector<TimeEntry> saved = verdicta::accept_draft(spring, "t-0130");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_DOUBLE_EQ(saved[0].duration_hours(), 1.0);
    EXPECT_EQ(live_spans(spring), std::vector<std::string>{"01:30-03:30"});
}

TEST_F(Drafts, ChangesEqualToTheDraftAreNoEdit) {
    verdicta::accept_draft(DAY, "t-0900", {{"project_number", "2107"}, {"note", "Drawings"}},
                           false);
    const Json d = item_of(stored(), "t-0900");
    EXPECT_EQ(d["status"], "accepted");
    EXPECT_FALSE(d.contains("changes"));
    EXPECT_EQ(logged_kinds(stored()), std::vector<std::string>{"accept"});
    EXPECT_TRUE(match_votes(CAD, HARBOR_TITLE).is_null());  // learn off, no project replaced
}

TEST_F(Drafts, AnotherProjectIsAnEditAndTeachesTheOldOneAsWrongEvenWithoutLearning) {
    const std::vector<TimeEntry> saved = verdicta::accept_draft(
        DAY, "t-0900", {{"project_number", "2311"}, {"note", "Drawings"}}, false);
    const Json doc = stored();
    const Json d = item_of(doc, "t-0900");
    EXPECT_EQ(d["status"], "edited");
    EXPECT_EQ(d["changes"], Json({{"project_number", "2311"}}));
    EXPECT_EQ(d["project_number"], "2107");  // the draft's own row is never rewritten
    EXPECT_EQ(keys_of(d).back(), "changes");
    EXPECT_EQ(doc["answers"][0]["kind"], "edit");
    EXPECT_EQ(doc["answers"][0]["changes"], Json({{"project_number", "2311"}}));
    EXPECT_EQ(saved[0].project->number, "2311");
    EXPECT_EQ(entry_rows()[0]["project_name"], "Civic Library");

    const Json votes = match_votes(CAD, HARBOR_TITLE);
    EXPECT_EQ(votes["2107"]["no"], 1);
    EXPECT_EQ(votes["2311"]["yes"], 1);
    EXPECT_EQ(answer_votes(CAD, HARBOR_TITLE)["P:2311"]["n"], 1);
}

TEST_F(Drafts, AProjectGivenToACategoryDraftIsTaughtOnlyWhenLearning) {
    work(at(10), at(11), CAD, HARBOR_TITLE);
    verdicta::accept_draft(DAY, "t-1000",
                           {{"project_number", "2107"}, {"non_project_category", nullptr}}, false);
    const Json d = item_of(stored(), "t-1000");
    EXPECT_EQ(d["status"], "edited");
    EXPECT_EQ(d["changes"], Json({{"project_number", "2107"}, {"non_project_category", nullptr}}));
    EXPECT_TRUE(match_votes(CAD, HARBOR_TITLE).is_null());
}

TEST_F(Drafts, ARespelledProjectIsPassedAsWrongButNotRejected) {
    verdicta::accept_draft(DAY, "t-0900", {{"project_number", " 2107 "}}, false);
    EXPECT_EQ(item_of(stored(), "t-0900")["status"], "edited");
    const Json votes = match_votes(CAD, HARBOR_TITLE);
    EXPECT_EQ(votes["2107"]["yes"], 1);
    EXPECT_EQ(votes["2107"]["no"], 0);
}

TEST_F(Drafts, RefusalsLeaveTheDocumentTheEntriesAndTheQueueAsTheyWere) {
    Json doc = stored();
    doc["drafts"].push_back(draft("t-1200", "12:00", "13:00", "2107", dk::ACCEPTED));
    Json no_status = draft("t-1500", "15:00", "16:00");
    no_status.erase("status");
    doc["drafts"].push_back(no_status);
    Json waiting = draft("t-1600", "16:00", "17:00");
    waiting["note"] = "";
    waiting["status"] = dk::WAITING;
    doc["drafts"].push_back(waiting);
    doc["drafts"].push_back(draft("t-0930", "09:30", "10:30"));
    doc["text_queue"] = {{{"item", "t-1600"}, {"text", "CD set"}, {"at", "2024-03-15T19:00:00"}}};
    store(doc);
    add_entries({{"10:24", "10:48"}});
    sm::save_prefs({{"overhead_categories", {"Marketing"}}, {"entry_note_policy", "required"}});

    struct Case {
        std::string id;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"q-1", "That's a question, not a draft."},
        {"t-1200", "This draft was already handled."},
        {"t-1500", "This draft was already handled."},
        {"nope", "Nothing in the Inbox has the id 'nope'."},
        {"t-1600", "16:00-17:00 needs a note (the user's notes are required)."},
        {"t-0930", "09:30-10:30 overlaps an entry already there (10:24-10:48)."},
    };
    const std::string before = qb_test::read_file(dk::path_for(DAY));
    const std::string entries_before = qb_test::read_file(entries_file());
    for (const Case& c : cases) {
        EXPECT_EQ(refusal_of([&] { verdicta::accept_draft(DAY, c.id); }), c.refusal) << c.id;
        EXPECT_EQ(qb_test::read_file(dk::path_for(DAY)), before) << c.id;
        EXPECT_EQ(qb_test::read_file(entries_file()), entries_before) << c.id;
    }
    for (const Case& c : std::vector<Case>(cases.begin(), cases.begin() + 4)) {
        EXPECT_EQ(refusal_of([&] { verdicta::reject_draft(DAY, c.id); }), c.refusal) << c.id;
        EXPECT_EQ(qb_test::read_file(dk::path_for(DAY)), before) << c.id;
    }
    EXPECT_TRUE(match_votes(CAD, HARBOR_TITLE).is_null());
}

// What an acceptance killed after its save leaves: the draft's entry saved, the draft proposed.
std::vector<TimeEntry> saved_before_the_kill(const std::string& id, const Json& changes = {}) {
    const dk::Rules rules;
    Json row = item_of(stored(), id);
    if (changes.is_object()) {
        row.update(changes);
    }
    return verdicta::_save_rows(DAY, {dk::check_row(row, rules)}, rules, {{"inbox_item", id}});
}

TEST_F(Drafts, AcceptingADraftWhoseEntryIsSavedAlreadyCompletesIt) {
    const std::vector<TimeEntry> own = saved_before_the_kill("t-0900");
    const std::vector<TimeEntry> saved = verdicta::accept_draft(DAY, "t-0900");
    EXPECT_EQ(qb_test::ids_of(saved), qb_test::ids_of(own));
    EXPECT_EQ(live_spans(), std::vector<std::string>{"09:00-10:00"});
    const Json doc = stored();
    EXPECT_EQ(item_of(doc, "t-0900")["status"], "accepted");
    EXPECT_EQ(item_of(doc, "t-0900")["entry_ids"], Json::array({own[0].entry_id}));
    EXPECT_EQ(logged_kinds(doc), std::vector<std::string>{"accept"});
    EXPECT_EQ(match_votes(CAD, HARBOR_TITLE)["2107"]["yes"], 1);

    // The same with the edits the entry was saved with.
    const std::vector<TimeEntry> edited = saved_before_the_kill("t-1000", {{"note", "Brochure"}});
    EXPECT_EQ(qb_test::ids_of(verdicta::accept_draft(DAY, "t-1000", {{"note", "Brochure"}})),
              qb_test::ids_of(edited));
    EXPECT_EQ(item_of(stored(), "t-1000")["status"], "edited");
    EXPECT_EQ(item_of(stored(), "t-1000")["changes"], Json({{"note", "Brochure"}}));
    EXPECT_EQ(live_spans(), (std::vector<std::string>{"09:00-10:00", "10:00-11:00"}));
}

// The firm's activities, none remembered for a row without one.
void two_activities() {
    outside::activities::set_backend(
        {.available =
             [] {
                 return std::vector<std::string>{"Design", "Site visit"};
             },
         .remembered = [](const auto&, const auto&, const auto&) { return std::nullopt; }});
}

// What an acceptance leaves on an entry: its note, phase and activity (null when none).
Json said_on(const TimeEntry& entry) {
    const std::optional<std::string> activity = outside::activities::of(entry);
    return {{"note", entry.note},
            {"phase", entry.phase ? Json(*entry.phase) : Json()},
            {"activity", activity ? Json(*activity) : Json()}};
}

// What an acceptance cut short after its save had said.
const Json FIRST_TRY = {{"note", "first try"}, {"phase", "SD"}, {"activity", "Site visit"}};

// An acceptance tried again after one cut short: the entry the first try saved carries what
// the second one says, which is what the draft records.
TEST_F(Drafts, AcceptingAgainPutsWhatItSaysOnTheEntrySavedAlready) {
    two_activities();
    const struct {
        Json changes;  // of the second try
        Json note, phase, activity;
    } cases[] = {
        {{{"note", "second try"}}, "second try", nullptr, nullptr},
        {{{"note", "first try"}, {"phase", "CD"}, {"activity", "Site visit"}},
         "first try",
         "CD",
         "Site visit"},
        {{{"note", "first try"}, {"phase", "SD"}, {"activity", "Design"}},
         "first try",
         "SD",
         "Design"},
        {nullptr, "Drawings", nullptr, nullptr},  // the draft as it stands
        {FIRST_TRY, "first try", "SD", "Site visit"},
    };
    const auto stored_value = [](const Json& item, const char* key) {
        const Json* value = foundation::find(item, key);
        return value ? *value : Json();
    };
    for (const auto& c : cases) {
        const std::string label = c.changes.dump();
        store(day_with(Json::array({draft("t-0900", "09:00", "10:00")})));
        fs::remove(entries_file());
        const std::vector<TimeEntry> cut_short = saved_before_the_kill("t-0900", FIRST_TRY);
        const std::string entries_before = qb_test::read_file(entries_file());

        const std::vector<TimeEntry> saved =
            verdicta::accept_draft(DAY, "t-0900", c.changes, false);
        EXPECT_EQ(qb_test::ids_of(saved), qb_test::ids_of(cut_short)) << label;
        const Json said = {{"note", c.note}, {"phase", c.phase}, {"activity", c.activity}};
        EXPECT_EQ(said_on(saved[0]), said) << label;
        const std::vector<TimeEntry> day = tb::load_entries_for_date(DAY);
        ASSERT_EQ(day.size(), 1u) << label;
        EXPECT_EQ(said_on(day[0]), said) << label;
        EXPECT_EQ(day[0].extra["inbox_item"], "t-0900") << label;
        if (c.changes == FIRST_TRY) {
            EXPECT_EQ(qb_test::read_file(entries_file()), entries_before) << "not written again";
        }
        const Json d = item_of(stored(), "t-0900");
        EXPECT_EQ(d["status"], c.changes.is_object() ? "edited" : "accepted") << label;
        EXPECT_EQ(stored_value(d, "changes"), c.changes) << label;
    }
}

TEST_F(Drafts, AnEntryThatIsNotTheDraftsOwnStillRefusesIt) {
    const qb_test::Entry entry(DAY);
    const pd::Project harbor{.number = "2107", .name = "Harbor Museum"};
    const struct {
        TimeEntry saved;
        std::string inbox_item;
        Json changes;
        std::string overlapped;
    } cases[] = {
        {entry("09:00", "10:00", {.project = harbor}), "t-0800", nullptr, "09:00-10:00"},
        {entry("09:00", "10:00", {.project = harbor}), "", nullptr, "09:00-10:00"},
        {entry("09:00", "09:30", {.project = harbor}), "t-0800", nullptr, "09:00-09:30"},
    };
    for (const auto& c : cases) {
        TimeEntry saved = c.saved;
        if (!c.inbox_item.empty()) {
            saved.extra["inbox_item"] = c.inbox_item;
        }
        docketry_test::save_entries({saved}, DAY);
        EXPECT_EQ(refusal_of([&] { verdicta::accept_draft(DAY, "t-0900", c.changes); }),
                  "09:00-10:00 overlaps an entry already there (" + c.overlapped + ").")
            << c.inbox_item << " " << c.overlapped;
        EXPECT_EQ(item_of(stored(), "t-0900")["status"], "proposed");
        EXPECT_EQ(tb::load_entries_for_date(DAY).size(), 1u);
    }
}

// An acceptance cut short after its save, then one with another project, time or category:
// the refusal says the entry in the way is the draft's own and how to change its project, and
// doing as it says completes the draft with that entry.
TEST_F(Drafts, ASecondAcceptanceUnlikeTheFirstSaysTheEntryIsTheDraftsOwn) {
    const struct {
        Json first;   // the changes of the acceptance cut short
        Json second;  // those of the acceptance refused
        std::string as_then;
    } cases[] = {
        {nullptr, {{"project_number", "2311"}}, "09:00-10:00 on 2107"},
        {{{"project_number", "2311"}}, {{"project_number", "2107"}}, "09:00-10:00 on 2311"},
        {{{"end", "09:30"}}, nullptr, "09:00-09:30 on 2107"},
        {{{"project_number", nullptr}, {"non_project_category", "Marketing"}},
         {{"note", "Other words"}},
         "09:00-10:00 on Marketing"},
    };
    for (const auto& c : cases) {
        const std::string label = c.first.dump();
        store(day_with(Json::array({draft("t-0900", "09:00", "10:00")})));
        fs::remove(entries_file());
        const std::vector<TimeEntry> cut_short = saved_before_the_kill("t-0900", c.first);
        const std::string entries_before = qb_test::read_file(entries_file());
        const std::string span = c.as_then.substr(0, 11);
        EXPECT_EQ(refusal_of([&] { verdicta::accept_draft(DAY, "t-0900", c.second); }),
                  span + " is saved already, from this draft's first acceptance, on " +
                      c.as_then.substr(15) + ". To give it another project, accept the draft " +
                      "again as " + c.as_then + ", then change that entry's project in Quillbrook.")
            << label;
        EXPECT_EQ(item_of(stored(), "t-0900")["status"], "proposed") << label;
        EXPECT_EQ(qb_test::read_file(entries_file()), entries_before) << label;

        EXPECT_EQ(qb_test::ids_of(verdicta::accept_draft(DAY, "t-0900", c.first, false)),
                  qb_test::ids_of(cut_short))
            << label;
        EXPECT_EQ(item_of(stored(), "t-0900")["status"],
                  c.first.is_object() ? "edited" : "accepted")
            << label;
        EXPECT_EQ(tb::load_entries_for_date(DAY).size(), 1u) << label;
    }
}

TEST_F(Drafts, AcceptingInBulkCompletesTheDraftsWhoseEntriesAreSavedAlready) {
    qb_test::FakeClockScope clock(foundation::to_timestamp(LocalDateTime(2024, 3, 18, 8, 30)));
    const std::vector<TimeEntry> own = saved_before_the_kill("t-0900");
    const verdicta::AcceptedDrafts result = verdicta::accept_drafts(DAY, {"t-1000", "t-0900"});
    EXPECT_TRUE(result.left.empty());
    ASSERT_EQ(result.saved.size(), 2u);
    EXPECT_EQ(result.saved[0].extra["inbox_item"], "t-1000");
    EXPECT_EQ(result.saved[1].entry_id, own[0].entry_id);
    EXPECT_EQ(live_spans(), (std::vector<std::string>{"09:00-10:00", "10:00-11:00"}));
    const Json doc = stored();
    for (const TimeEntry& entry : result.saved) {
        const Json d = item_of(doc, entry.extra["inbox_item"].get<std::string>());
        EXPECT_EQ(d["status"], "accepted");
        EXPECT_EQ(d["decided_at"], "2024-03-18T08:30:00");
        EXPECT_EQ(d["entry_ids"], Json::array({entry.entry_id}));
    }
    EXPECT_EQ(logged_kinds(doc), (std::vector<std::string>{"accept", "accept"}));
    EXPECT_EQ(match_votes(CAD, HARBOR_TITLE)["2107"]["yes"], 1);

    // Every draft of the list saved already: marked, and the entries file is not written.
    store(day_with(Json::array({draft("t-1100", "11:00", "12:00")})));
    saved_before_the_kill("t-1100");
    const std::string entries_before = qb_test::read_file(entries_file());
    EXPECT_EQ(verdicta::accept_drafts(DAY, {"t-1100"}, false).saved.size(), 1u);
    EXPECT_EQ(item_of(stored(), "t-1100")["status"], "accepted");
    EXPECT_EQ(qb_test::read_file(entries_file()), entries_before);
}

TEST_F(Drafts, InBulkTheEntrySavedAlreadyTakesTheDraftAsItStands) {
    two_activities();
    const std::vector<TimeEntry> cut_short = saved_before_the_kill("t-0900", FIRST_TRY);
    const verdicta::AcceptedDrafts result =
        verdicta::accept_drafts(DAY, {"t-0900", "t-1000"}, false);
    EXPECT_TRUE(result.left.empty());
    ASSERT_EQ(result.saved.size(), 2u);
    EXPECT_EQ(result.saved[0].entry_id, cut_short[0].entry_id);
    const Json as_it_stands = {{"note", "Drawings"}, {"phase", nullptr}, {"activity", nullptr}};
    EXPECT_EQ(said_on(result.saved[0]), as_it_stands);
    const std::vector<TimeEntry> day = tb::load_entries_for_date(DAY);
    ASSERT_EQ(day.size(), 2u);
    EXPECT_EQ(day[0].entry_id, cut_short[0].entry_id);
    EXPECT_EQ(said_on(day[0]), as_it_stands);
    EXPECT_EQ(day[1].entry_id, result.saved[1].entry_id);
    EXPECT_EQ(item_of(stored(), "t-0900")["status"], "accepted");
}

TEST_F(Drafts, InBulkAnEntryThatIsNotTheDraftsOwnStillLeavesIt) {
    const qb_test::Entry entry(DAY);
    const pd::Project harbor{.number = "2107", .name = "Harbor Museum"};
    const pd::Project library{.number = "2311", .name = "Civic Library"};
    const std::string own = " overlaps an entry already there.";
    const auto first_acceptance = [](const std::string& as_then) {
        return as_then.substr(0, 11) +
               " is saved already, from this draft's first acceptance, on " + as_then.substr(15) +
               ". To give it another project, accept the draft again as " + as_then +
               ", then change that entry's project in Quillbrook.";
    };
    const struct {
        TimeEntry saved;
        std::string inbox_item;
        std::string left;  // tried first, before "t-1000"
        std::string reason;
        std::size_t entries;
    } cases[] = {
        {entry("09:00", "10:00", {.project = harbor}), "t-0800", "t-0900", "09:00-10:00" + own, 2},
        {entry("09:00", "10:00", {.project = harbor}), "", "t-0900", "09:00-10:00" + own, 2},
        // The draft's own entry, saved by an acceptance with another project or time.
        {entry("09:00", "10:00", {.project = library}), "t-0900", "t-0900",
         first_acceptance("09:00-10:00 on 2311"), 2},
        {entry("09:00", "09:30", {.project = harbor}), "t-0900", "t-0900",
         first_acceptance("09:00-09:30 on 2107"), 2},
        // Another draft of the list whose own entry is saved: it is completed, this one is not.
        {entry("10:00", "11:00", {.overhead = "Marketing"}), "t-1000", "t-0930",
         "09:30-10:30" + own, 1},
    };
    Json doc = stored();
    doc["drafts"].push_back(draft("t-0930", "09:30", "10:30"));
    for (const auto& c : cases) {
        store(doc);
        TimeEntry saved = c.saved;
        if (!c.inbox_item.empty()) {
            saved.extra["inbox_item"] = c.inbox_item;
        }
        docketry_test::save_entries({saved}, DAY);
        const verdicta::AcceptedDrafts result =
            verdicta::accept_drafts(DAY, {c.left, "t-1000"}, false);
        EXPECT_EQ(result.left,
                  (std::vector<std::pair<std::string, std::string>>{{c.left, c.reason}}))
            << c.inbox_item;
        EXPECT_EQ(item_of(stored(), c.left)["status"], "proposed") << c.inbox_item;
        EXPECT_EQ(item_of(stored(), "t-1000")["status"], "accepted") << c.inbox_item;
        EXPECT_EQ(tb::load_entries_for_date(DAY).size(), c.entries) << c.inbox_item;
    }
}

TEST_F(Drafts, AWaitingDraftMayBeAcceptedAndLeavesTheQueue) {
    Json doc = stored();
    doc["drafts"][0]["status"] = dk::WAITING;
    doc["text_queue"] = {{{"item", "q-1"}, {"text", "a"}, {"at", "x"}},
                         {{"item", "t-0900"}, {"text", "b"}, {"at", "y"}}};
    store(doc);
    verdicta::accept_draft(DAY, "t-0900");
    EXPECT_EQ(stored()["text_queue"], Json::array({{{"item", "q-1"}, {"text", "a"}, {"at", "x"}}}));
    EXPECT_EQ(item_of(stored(), "t-0900")["status"], "accepted");
}

TEST_F(Drafts, RejectingAsksWhatTheTimeWasAndTeachesTheRejection) {
    qb_test::FakeClockScope clock(foundation::to_timestamp(LocalDateTime(2024, 3, 18, 8, 30)));
    const std::string id = verdicta::reject_draft(DAY, "t-0900");

    const Json doc = stored();
    const Json d = item_of(doc, "t-0900");
    EXPECT_EQ(d["status"], "rejected");
    EXPECT_EQ(d["decided_at"], "2024-03-18T08:30:00");
    EXPECT_FALSE(d.contains("entry_ids"));
    ASSERT_EQ(doc["questions"].size(), 2u);
    const Json q = doc["questions"][1];
    EXPECT_TRUE(id.size() == 10 && id.rfind("q-", 0) == 0) << id;
    EXPECT_EQ(q, Json({{"id", id},
                       {"start", "09:00"},
                       {"end", "10:00"},
                       {"prompt", "What was 09:00 to 10:00, then?"},
                       {"options",
                        {{{"id", "not_work"},
                          {"label", "Not work"},
                          {"outcome", {{"resolve", "not_work"}}}}}},
                       {"allow_text", true},
                       {"source", "Quillbrook"},
                       {"status", "open"},
                       {"posted_at", "2024-03-18T08:30:00"},
                       {"follows", "t-0900"}}));
    EXPECT_EQ(
        doc["answers"],
        Json::array({{{"at", "2024-03-18T08:30:00"}, {"item", "t-0900"}, {"kind", "reject"}}}));
    EXPECT_FALSE(fs::exists(entries_file()));
    const Json votes = match_votes(CAD, HARBOR_TITLE);
    EXPECT_EQ(votes["2107"]["no"], 1);
    EXPECT_TRUE(answer_votes(CAD, HARBOR_TITLE).is_null());

    // Rejected twice: refused, and no second question.
    EXPECT_EQ(refusal_of([] { verdicta::reject_draft(DAY, "t-0900"); }),
              "This draft was already handled.");
    EXPECT_EQ(stored()["questions"].size(), 2u);
}

// A day as the outside review program writes it too: eight members and no "text_queue" yet,
// so the decision's own "text_queue" is the member that makes the object grow while the draft
// being decided is held.
TEST_F(Drafts, EachDecisionWorksOnAnEightMemberDayWithoutAQueue) {
    Json doc = day_with(Json::array({draft("t-0900", "09:00", "10:00")}));
    doc["auto_settled"] = Json::array();
    doc["quillbrook_rules"] = {{"at", "2024-03-15T18:00:00"}, {"key", "k1"}};
    doc["lapsefinder"] = {{"at", "2024-03-15T18:00:00"}, {"key", "k2"}};
    ASSERT_EQ(doc.size(), 8u);
    ASSERT_FALSE(doc.contains("text_queue"));

    struct Case {
        std::string name;
        std::function<void()> decide;
        std::string status;
        std::size_t entries;
    };
    const std::vector<Case> cases = {
        {"accept_draft", [] { verdicta::accept_draft(DAY, "t-0900", nullptr, false); }, "accepted",
         1},
        {"reject_draft", [] { verdicta::reject_draft(DAY, "t-0900"); }, "rejected", 0},
        {"accept_drafts",
         [] { EXPECT_TRUE(verdicta::accept_drafts(DAY, {"t-0900"}, false).left.empty()); },
         "accepted", 1},
    };
    for (const Case& c : cases) {
        store(doc);
        fs::remove(entries_file());
        c.decide();
        const Json after = stored();
        std::vector<std::string> keys = keys_of(doc);
        keys.push_back("text_queue");
        EXPECT_EQ(keys_of(after), keys) << c.name;
        EXPECT_EQ(after["text_queue"], Json::array()) << c.name;
        EXPECT_EQ(item_of(after, "t-0900")["status"], c.status) << c.name;
        EXPECT_EQ(item_of(after, "t-0900")["project_number"], "2107") << c.name;
        EXPECT_EQ(after["lapsefinder"], doc["lapsefinder"]) << c.name;
        EXPECT_EQ(tb::load_entries_for_date(DAY).size(), c.entries) << c.name;
    }
}

TEST_F(Drafts, RejectingACategoryDraftTeachesNothing) {
    work(at(10), at(11), EXCEL, BUDGET_TITLE);
    verdicta::reject_draft(DAY, "t-1000");
    EXPECT_TRUE(match_votes(EXCEL, BUDGET_TITLE).is_null());
    EXPECT_TRUE(answer_votes(EXCEL, BUDGET_TITLE).is_null());
    EXPECT_EQ(stored()["questions"][1]["prompt"], "What was 10:00 to 11:00, then?");
}

}  // namespace
}  // namespace verdicta_test
