// One day's gap questions: the question record, time already taken, meetings, file lines and
// answer options.
#include "finder_fixture.hpp"

namespace lapsefinder_test {
namespace {

using lf::CalendarEvent;

class Plan : public FinderTest {
  protected:
    // DAY is a past day awake from 08:00 to 18:00, usually worked from 09:00 to 17:00.
    lf::DayInputs inputs() const {
        return {.awake = {{at("08:00"), at("18:00")}},
                .hours = lf::Hours{540, 1020},
                .stops = {},
                .now = NOW,
                .events = std::nullopt,
                .recent_dir = recent,
                .work = std::nullopt};
    }
    std::vector<Json> plan(const lf::DayInputs& in, const std::vector<Project>& projects = {}) {
        return lf::plan_day(DAY, projects, in);
    }
    std::vector<Json> plan() { return plan(inputs()); }
    static std::vector<std::pair<std::string, std::string>> spans(const std::vector<Json>& qs) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const Json& q : qs) {
            out.emplace_back(q["start"], q["end"]);
        }
        return out;
    }
    static void set_items(const Json& questions, const Json& drafts = Json::array()) {
        dk::update(DAY, [&](Json& doc) {
            doc["questions"] = questions;
            doc["drafts"] = drafts;
        });
    }
};

using Spans = std::vector<std::pair<std::string, std::string>>;

CalendarEvent meeting(const std::string& subject, const std::string& from, const std::string& to,
                      bool busy = true, const Date& date = DAY) {
    return {.subject = subject,
            .start = at(from, date),
            .end = at(to, date),
            .location = "",
            .body = "",
            .busy = busy};
}

TEST_F(Plan, TheQuestionRecord) {
    const Project riverside = project("2417", "Riverside Library");
    save_entries({entry("12:00", "17:00", {.project = riverside, .phase = "CD"})});
    shortcut(recent, "Budget.xlsx.lnk", at("10:15"), "network.lnk");
    shortcut(recent, "a.txt.lnk", at("09:40"));
    lf::DayInputs in = inputs();
    in.events = std::vector<CalendarEvent>{meeting("  Site\twalk \n", "08:30", "09:30")};
    const std::vector<Json> questions = plan(in, {riverside});
    ASSERT_EQ(questions.size(), 1u);
    const Json expected = Json::parse(R"json({
        "id": "gap-0900", "start": "09:00", "end": "12:00", "heads_up": true,
        "prompt": "Quillbrook wasn't recording from 9:00 AM to 12:00 PM, while your computer was on. If you worked then, here's what Windows saw you open:",
        "context": ["Your calendar: \u201cSite walk\u201d, 8:30 AM to 9:30 AM",
                    "9:40 AM \u00b7 a.txt",
                    "10:15 AM \u00b7 Budget.xlsx (2417 Riverside Library)"],
        "clues": [
            {"at": "09:00", "end": "09:30", "line": "Your calendar: \u201cSite walk\u201d, 8:30 AM to 9:30 AM", "kind": "meeting"},
            {"at": "09:40", "line": "9:40 AM \u00b7 a.txt", "kind": "file", "project_number": null},
            {"at": "10:15", "line": "10:15 AM \u00b7 Budget.xlsx (2417 Riverside Library)", "kind": "file", "project_number": "2417"}],
        "options": [
            {"id": "fill-2417", "label": "2417 Riverside Library", "outcome": {"fill": {"project_number": "2417", "note": "Budget"}}},
            {"id": "not_work", "label": "Not work", "outcome": {"resolve": "not_work"}},
            {"id": "skip", "label": "Skip", "outcome": {"resolve": "skip"}}],
        "allow_text": true})json");
    EXPECT_EQ(questions[0], expected);
    // The inbox takes it as it is.
    save_project_list({riverside});
    const Json report = dk::post(DAY, Json::array(), Json::array({questions[0]}), lf::SOURCE);
    EXPECT_EQ(report["added"], Json::array({"gap-0900"})) << report.dump();
}

TEST_F(Plan, SavedEntriesTakeTheirTime) {
    save_entries({entry("08:00", "18:00")});
    EXPECT_TRUE(plan().empty());
    // An entry inside splits the gap; a side of 14 minutes gets nothing; pieces are not snapped.
    save_entries({entry("09:14", "10:07"), entry("16:30", "17:00")});
    EXPECT_EQ(spans(plan()), (Spans{{"10:07", "16:30"}}));
    save_entries({entry("09:00", "09:45"), entry("10:00", "17:00")});
    EXPECT_EQ(spans(plan()), (Spans{{"09:45", "10:00"}}));
}

TEST_F(Plan, TheFindersOwnQuestions) {
    const auto own = [](const std::string& status, const Json& entry_ids = nullptr) {
        Json q{{"id", "gap-0900"}, {"start", "09:00"}, {"end", "12:00"}, {"status", status}};
        if (!entry_ids.is_null()) {
            q["entry_ids"] = entry_ids;
        }
        return q;
    };
    // Still open and without entries: asked again under the same id.
    set_items(Json::array({own("open", Json::array())}));
    std::vector<Json> questions = plan();
    EXPECT_EQ(spans(questions), (Spans{{"09:00", "17:00"}}));
    EXPECT_EQ(questions[0]["id"], "gap-0900");
    // Dealt with: its time is taken.
    for (const Json& q :
         {own("answered"), own("waiting"), own("superseded"), own("open", Json::array({"e-1"}))}) {
        set_items(Json::array({q}));
        EXPECT_EQ(spans(plan()), (Spans{{"12:00", "17:00"}})) << q.dump();
    }
}

TEST_F(Plan, OtherItemsThatStillStand) {
    const auto item = [](const std::string& id, const std::string& status) {
        return Json{{"id", id}, {"start", "09:00"}, {"end", "12:00"}, {"status", status}};
    };
    for (const auto& [questions, drafts, expected] : std::vector<std::tuple<Json, Json, Spans>>{
             {Json::array({item("t-0900", "open")}), Json::array(), {{"12:00", "17:00"}}},
             {Json::array({item("t-0900", "waiting")}), Json::array(), {{"12:00", "17:00"}}},
             {Json::array({item("t-0900", "answered")}), Json::array(), {{"09:00", "17:00"}}},
             {Json::array(), Json::array({item("t-0900", "proposed")}), {{"12:00", "17:00"}}},
             {Json::array(), Json::array({item("gap-0900", "waiting")}), {{"12:00", "17:00"}}},
             {Json::array(), Json::array({item("t-0900", "rejected")}), {{"09:00", "17:00"}}},
         }) {
        set_items(questions, drafts);
        EXPECT_EQ(spans(plan()), expected) << questions.dump() << drafts.dump();
    }
}

TEST_F(Plan, AnUnreadableInboxGivesNothingAndABadItemFails) {
    fs::create_directories(dk::REVIEW_DIR());
    qb_test::write_file(dk::path_for(DAY), "{not json");
    EXPECT_TRUE(plan().empty());
    fs::remove(dk::path_for(DAY));
    set_items(Json::array(
        {Json{{"id", "t-1"}, {"start", "10:00"}, {"end", "09:00"}, {"status", "open"}}}));
    EXPECT_THROW(plan(), dk::StoreError);
}

TEST_F(Plan, CalendarLines) {
    lf::DayInputs in = inputs();
    in.hours = lf::Hours{540, 600};
    in.events = std::vector<CalendarEvent>{
        meeting("Free", "09:00", "09:30", false),
        meeting("Before", "08:00", "09:00"),  // only touches the piece
        meeting("After", "10:00", "11:00"),
        meeting("Yesterday's", "23:00", "09:30", true, DAY - Duration(1)),
        meeting("", "09:10", "09:20"),
        meeting("   ", "09:15", "09:25"),
        meeting("Third", "09:20", "09:40"),
    };
    std::vector<Json> questions = plan(in);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0]["context"],
              Json::array({"Your calendar: \u201ca meeting\u201d, 9:10 AM to 9:20 AM",
                           "Your calendar: \u201c\u201d, 9:15 AM to 9:25 AM"}));
    EXPECT_EQ(questions[0]["prompt"],
              "Quillbrook wasn't recording from 9:00 AM to 10:00 AM, while your computer was on. "
              "If you worked then, add entries for what you remember.");
    // Long subjects are cut; an event past midnight shows its own end.
    in.events = std::vector<CalendarEvent>{{.subject = std::string(100, 's'),
                                            .start = at("09:50"),
                                            .end = at("00:30", DAY + Duration(1)),
                                            .location = "",
                                            .body = "",
                                            .busy = true}};
    questions = plan(in);
    EXPECT_EQ(questions[0]["context"][0],
              "Your calendar: \u201c" + std::string(80, 's') + "\u201d, 9:50 AM to 12:30 AM");
    EXPECT_EQ(questions[0]["clues"][0]["end"], "10:00");
    // No events and an empty list are alike.
    in.events = std::vector<CalendarEvent>{};
    lf::DayInputs without = in;
    without.events = std::nullopt;
    EXPECT_EQ(plan(in), plan(without));
    EXPECT_EQ(plan(in)[0]["context"], Json::array());
}

TEST_F(Plan, FileLinesPreferCluesWithProjects) {
    const Project riverside = project("2417", "Riverside Library");
    for (int i = 0; i < 5; ++i) {
        shortcut(recent, "n" + std::to_string(i) + ".txt.lnk", at("09:0" + std::to_string(i)));
    }
    shortcut(recent, "p1.xlsx.lnk", at("09:30"), "network.lnk");
    shortcut(recent, "p2.xlsx.lnk", at("09:40"), "network.lnk");
    lf::DayInputs in = inputs();
    in.events = std::vector<CalendarEvent>{meeting("One", "09:00", "09:10")};
    std::vector<Json> questions = plan(in, {riverside});
    ASSERT_FALSE(questions.empty());
    Json lines = questions[0]["context"];
    // One calendar line leaves room for five file lines: both with a project and the three
    // oldest of the others, in time order.
    EXPECT_EQ(lines, Json::array({"Your calendar: \u201cOne\u201d, 9:00 AM to 9:10 AM",
                                  "9:00 AM \u00b7 n0.txt", "9:01 AM \u00b7 n1.txt",
                                  "9:02 AM \u00b7 n2.txt",
                                  "9:30 AM \u00b7 p1.xlsx (2417 Riverside Library)",
                                  "9:40 AM \u00b7 p2.xlsx (2417 Riverside Library)"}));
    // Two calendar lines leave room for four.
    in.events->push_back(meeting("Two", "09:05", "09:15"));
    lines = plan(in, {riverside})[0]["context"];
    EXPECT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[2], "9:00 AM \u00b7 n0.txt");
    EXPECT_EQ(lines[4], "9:30 AM \u00b7 p1.xlsx (2417 Riverside Library)");
}

TEST_F(Plan, OptionsFromFills) {
    // An entry of a project that is not in the list is no fill; of a listed one it is, and a
    // category follows; labels are the display texts.
    const Project riverside = project("2417", "Riverside Library");
    save_entries({entry("08:00", "09:00", {.project = riverside}),
                  entry("17:00", "17:30", {.overhead = "Admin"})});
    const std::vector<Json> questions = plan(inputs(), {riverside});
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0]["options"], Json::parse(R"([
                {"id": "fill-2417", "label": "2417 Riverside Library",
                 "outcome": {"fill": {"project_number": "2417", "phase": null}}},
                {"id": "fill-Admin", "label": "Admin",
                 "outcome": {"fill": {"non_project_category": "Admin"}}},
                {"id": "not_work", "label": "Not work", "outcome": {"resolve": "not_work"}},
                {"id": "skip", "label": "Skip", "outcome": {"resolve": "skip"}}])"));
}

TEST_F(Plan, LaterGapsNeverAskAboutTheSameMinutes) {
    // Two awake spans that meet give two pieces of one gap, each its own question.
    lf::DayInputs in = inputs();
    in.awake = {{at("08:00"), at("11:00")}, {at("11:00"), at("18:00")}};
    EXPECT_EQ(spans(plan(in)), (Spans{{"09:00", "11:00"}, {"11:00", "17:00"}}));
    EXPECT_EQ(ids_of(Json(plan(in))), (std::vector<std::string>{"gap-0900", "gap-1100"}));
}

}  // namespace
}  // namespace lapsefinder_test
