// Evidence of an entry from the activity log: the raw log reader, trusted document paths, the
// time away in a log, and the windows weighed by time over the entry's span.
#include "qb_test/recorded_day.hpp"
#include "time_blocks/internal.hpp"
#include "time_blocks_fixture.hpp"

namespace time_blocks_test {
namespace {

using quillbrook_core::project_data::EvidenceWindow;

Json active(const LocalDateTime& t, const std::string& app, const std::string& title,
            const std::string& path = "") {
    return {{"timestamp", t.isoformat()},
            {"type", "active"},
            {"idle_seconds", 3},
            {"app", app},
            {"title", title},
            {"file_path", path}};
}

Json idle(const LocalDateTime& t) {
    return {{"timestamp", t.isoformat()},
            {"type", "idle"},
            {"idle_seconds", 900},
            {"app", nullptr},
            {"title", nullptr}};
}

// Samples every 30 s from `from`, `count` of them, all alike.
void run(Json& log, const LocalDateTime& from, int count, const std::string& app,
         const std::string& title, const std::string& path = "") {
    for (int i = 0; i < count; ++i) {
        log.push_back(active(from + foundation::Duration::from_seconds(30 * i), app, title, path));
    }
}

void idle_run(Json& log, const LocalDateTime& from, int count) {
    for (int i = 0; i < count; ++i) {
        log.push_back(idle(from + foundation::Duration::from_seconds(30 * i)));
    }
}

void write_log(const Date& date, const Json& samples) {
    qb_test::write_file(activity_file(date),
                        foundation::write_json(samples, foundation::WriteOptions::indented(false)));
}

class Evidence : public TimeBlocksTest {};

// ---- The raw log --------------------------------------------------------------------------

TEST_F(Evidence, RawLogIsTheStoredListOrEmpty) {
    EXPECT_EQ(tb::load_raw_log(DAY), Json::array());  // missing

    const Json samples = Json::array({active(at(9, 0, 30), "EXCEL.EXE", "Budget"), idle(at(9, 0)),
                                      "not a sample", Json{{"timestamp", "later"}}});
    write_log(DAY, samples);
    EXPECT_EQ(tb::load_raw_log(DAY), samples);  // file order, as stored

    for (const std::string bytes :
         {"[{\"timestamp\": ", "{\"samples\": []}", "\"text\"", "\xEF\xBB\xBF[]", ""}) {
        qb_test::write_file(activity_file(DAY), bytes);
        EXPECT_EQ(tb::load_raw_log(DAY), Json::array()) << bytes;
    }
    fs::create_directories(activity_file(NEXT_DAY));
    EXPECT_EQ(tb::load_raw_log(NEXT_DAY), Json::array());
}

// ---- Trusted paths ------------------------------------------------------------------------

TEST(TrustedPath, LocalPathsTheTitleDoesNotNameAreBlanked) {
    struct Case {
        Json path;  // null: no file_path member
        std::string title;
        bool blanked;
    };
    const std::vector<Case> cases = {
        {R"(C:\Jobs\2417\Site plan.dwg)", "Site plan.dwg - AutoCAD", false},
        {R"(C:\Jobs\2417\Site plan.dwg)", "Budget.xlsx - Excel", true},
        {"c:/jobs/report final.docx", "Report_Final (1) - Word", false},
        {R"(\\server\share\Minutes.docx)", "Inbox - Outlook", true},
        {"https://example.com/plans/site.pdf", "Inbox - Outlook", false},
        {"/home/ann/site.pdf", "Inbox", false},
        {"", "Anything", false},
        {nullptr, "Anything", false},
    };
    for (const Case& c : cases) {
        Json sample = active(at(9, 0), "ACAD.EXE", c.title);
        if (c.path.is_null()) {
            sample.erase("file_path");
        } else {
            sample["file_path"] = c.path;
        }
        const Json original = sample;
        const Json result = tb::_trusted_path_entry(sample);
        EXPECT_EQ(sample, original);
        if (c.blanked) {
            Json expected = original;
            expected["file_path"] = "";
            EXPECT_EQ(result, expected) << c.path << " / " << c.title;
        } else {
            EXPECT_EQ(result, original) << c.path << " / " << c.title;
        }
    }
    // A title that is null, and samples that are no objects, never fail.
    Json untitled = active(at(9, 0), "ACAD.EXE", "", R"(C:\a\Plan.dwg)");
    untitled["title"] = nullptr;
    EXPECT_EQ(tb::_trusted_path_entry(untitled)["file_path"], "");
    EXPECT_EQ(tb::_trusted_path_entry(Json("x")), Json("x"));
}

// ---- Time away ----------------------------------------------------------------------------

// One sample of a case: seconds after 12:00:00, 'a'ctive or 'i'dle, its idle seconds.
struct Taken {
    int at;
    char type;
    Json idle;
};

Json samples_of(const std::vector<Taken>& taken) {
    Json out = Json::array();
    for (const Taken& t : taken) {
        const std::string stamp =
            (at(12, 0) + foundation::Duration::from_seconds(t.at)).isoformat();
        if (t.type == 'a') {
            out.push_back(Json{{"timestamp", stamp},
                               {"type", "active"},
                               {"idle_seconds", t.idle},
                               {"app", "acad.exe"},
                               {"title", "Plan"},
                               {"file_path", ""}});
        } else {
            out.push_back(Json{{"timestamp", stamp},
                               {"type", "idle"},
                               {"idle_seconds", t.idle},
                               {"app", nullptr},
                               {"title", nullptr}});
        }
    }
    return out;
}

TEST(AwaySamples, TheActiveSamplesFromTheLastInputToTheFirstIdleOneAreAway) {
    const struct {
        const char* label;
        std::vector<Taken> taken;
        std::vector<bool> away;
    } cases[] = {
        {"rising idle seconds up to the first idle sample",
         {{0, 'a', 2},
          {30, 'a', 20},
          {60, 'a', 50},
          {90, 'a', 80},
          {120, 'i', 110},
          {150, 'i', 140},
          {180, 'a', 1}},
         {false, true, true, true, false, false, false}},
        {"a sample taken at the very last input is away too",
         {{0, 'a', 0}, {30, 'a', 30}, {60, 'i', 60}},
         {true, true, false}},
        {"an input after the stretch began ends it",
         {{0, 'a', 10}, {30, 'a', 40}, {60, 'a', 5}, {90, 'a', 35}, {120, 'i', 65}},
         {false, false, true, true, false}},
        {"within the seconds that cut stamps and rounded idle times move the last input",
         {{0, 'a', 9}, {30, 'a', 38}, {60, 'a', 70}, {90, 'i', 99}},
         {true, true, true, false}},
        {"three seconds later is another input",
         {{0, 'a', 9}, {30, 'a', 36}, {60, 'a', 70}, {90, 'i', 99}},
         {false, false, true, false}},
        {"active samples that show input after the idle sample's last input stay",
         {{0, 'a', 0}, {30, 'a', 0}, {60, 'i', 300}},
         {false, false, false}},
        {"absent idle seconds are an input at the sample's time",
         {{0, 'a', 0}, {30, 'a', nullptr}, {60, 'i', 60}},
         {false, false, false}},
        {"idle seconds that are not a number end the stretch",
         {{0, 'a', 0}, {30, 'a', "30"}, {60, 'a', 60}, {90, 'i', 90}},
         {false, false, true, false}},
        {"an idle sample whose idle seconds cannot be read marks nothing",
         {{0, 'a', 0}, {30, 'a', 30}, {60, 'i', "60"}},
         {false, false, false}},
        {"nor one without idle seconds",
         {{0, 'a', nullptr}, {0, 'a', nullptr}, {0, 'i', nullptr}},
         {false, false, false}},
        {"the log begins idle", {{0, 'i', 800}, {30, 'a', 1}}, {false, false}},
        {"two absences",
         {{0, 'a', 700},
          {30, 'i', 730},
          {60, 'a', 1},
          {90, 'a', 1},
          {120, 'a', 31},
          {150, 'i', 61}},
         {true, false, false, true, true, false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tb::away_samples(samples_of(c.taken)), c.away) << c.label;
    }
    EXPECT_TRUE(tb::away_samples(Json::object()).empty());
    // A sample whose time cannot be read ends the stretch.
    Json unreadable = samples_of({{0, 'a', 0}, {30, 'a', 30}, {60, 'a', 60}, {90, 'i', 90}});
    unreadable[1]["timestamp"] = "half past twelve";
    EXPECT_EQ(tb::away_samples(unreadable), (std::vector<bool>{false, false, true, false}));
}

// ---- Weighing windows ---------------------------------------------------------------------

// The scripted day: an entry from 23:30 to 00:30 over two days' logs, with a window before the
// span, idle samples, a system process, a sample followed by a gap of ten minutes, a local path
// that the title does not name and a sample after the span.
TEST_F(Evidence, ScriptedLogAcrossMidnight) {
    const auto late = [](int h, int m, int s = 0) { return LocalDateTime(2024, 3, 15, h, m, s); };
    const auto early = [](int h, int m, int s = 0) { return LocalDateTime(2024, 3, 16, h, m, s); };
    Json first = Json::array();
    run(first, late(23, 0), 60, "WINWORD.EXE", "Letter.docx - Word", R"(C:\Jobs\Letter.docx)");
    run(first, late(23, 30), 30, "EXCEL.EXE", "2417 Budget.xlsx - Excel",
        R"(C:\Jobs\2417 Budget.xlsx)");
    first.push_back(Json{{"timestamp", "not a time"}, {"type", "active"}, {"app", "x.exe"}});
    run(first, late(23, 45), 20, "svchost.exe", "Service Host");
    first.push_back(active(late(23, 55), "chrome.exe", "Site plan review - Google Chrome",
                           "https://example.com/plans"));
    Json second = Json::array();
    run(second, early(0, 5), 36, "ACAD.EXE", "Site plan.dwg - AutoCAD", R"(C:\Other\Old.dwg)");
    idle_run(second, early(0, 23), 14);
    run(second, early(0, 30), 10, "EXCEL.EXE", "2417 Budget.xlsx - Excel");
    write_log(DAY, first);
    write_log(NEXT_DAY, second);

    // Excel 900 s, chrome 180 s (not 600), AutoCAD 1080 s; Word before the span, the idle and
    // system samples and Excel after the span count nothing. Chrome holds under a fifth.
    const std::vector<EvidenceWindow> expected = {
        {"ACAD.EXE", "Site plan.dwg - AutoCAD", ""},
        {"EXCEL.EXE", "2417 Budget.xlsx - Excel", R"(C:\Jobs\2417 Budget.xlsx)"},
    };
    EXPECT_EQ(tb::entry_evidence(late(23, 30), early(0, 30)), expected);

    // The same samples given, in any order, weigh the same.
    Json both = second;
    for (const Json& sample : first) {
        both.push_back(sample);
    }
    EXPECT_EQ(tb::entry_evidence(late(23, 30), early(0, 30), both), expected);

    // An entry within the first day reads that day's log alone: the last sample gets 30 s.
    EXPECT_EQ(tb::entry_evidence(late(23, 30), late(23, 59, 59)),
              (std::vector<EvidenceWindow>{expected[1]}));
}

TEST_F(Evidence, RulesOfWeighing) {
    struct Case {
        const char* name;
        std::function<void(Json&)> script;  // samples from 09:00
        LocalDateTime end;
        std::vector<std::string> apps;  // the chosen windows' programs, in order
    };
    const std::vector<Case> cases = {
        {"a sample counts at most 180 s before the next",
         [](Json& log) {
             log.push_back(active(at(9, 0), "chrome.exe", "Plans"));
             run(log, at(9, 5), 26, "EXCEL.EXE", "Budget");  // 780 s: chrome 180 of 960
         },
         at(9, 18),
         {"EXCEL.EXE"}},
        {"an idle sample ends the window before it",
         [](Json& log) {
             run(log, at(9, 0), 6, "chrome.exe", "Plans");  // 150 s + 10 s to the idle one
             log.push_back(idle(at(9, 2, 40)));
             run(log, at(9, 3), 12, "EXCEL.EXE", "Budget");
         },
         at(9, 9),
         {"EXCEL.EXE"}},
        {"only active samples of a program count",
         [](Json& log) {
             run(log, at(9, 0), 20, "svchost.exe", "Host");
             run(log, at(9, 10), 20, "Private", "private");
             for (int i = 0; i < 20; ++i) {
                 Json untyped = active(at(9, 20) + foundation::Duration::from_seconds(30 * i),
                                       "WINWORD.EXE", "Letter");
                 untyped.erase("type");
                 log.push_back(untyped);
             }
             run(log, at(9, 30), 20, "", "No program");
             run(log, at(9, 40), 10, "EXCEL.EXE", "Budget");
         },
         at(10, 0),
         {"EXCEL.EXE"}},
        {"exactly 180 s and a fifth is enough",
         [](Json& log) {
             run(log, at(9, 0), 6, "chrome.exe", "Plans");
             run(log, at(9, 3), 24, "EXCEL.EXE", "Budget");
         },
         at(9, 15),
         {"EXCEL.EXE", "chrome.exe"}},
        {"mail needs two fifths",
         [](Json& log) {
             run(log, at(9, 0), 10, "OUTLOOK.EXE", "Inbox");  // 300 of 1000 s
             run(log, at(9, 5), 24, "EXCEL.EXE", "Budget");   // 700 s up to the end
         },
         LocalDateTime(2024, 3, 15, 9, 16, 40),
         {"EXCEL.EXE"}},
        {"equal weights keep the order first seen",
         [](Json& log) {
             run(log, at(9, 0), 10, "b.exe", "B");
             run(log, at(9, 5), 10, "a.exe", "A");
         },
         at(9, 10),
         {"b.exe", "a.exe"}},
        {"blanked paths of one window weigh together",
         [](Json& log) {
             run(log, at(9, 0), 5, "ACAD.EXE", "Site plan - AutoCAD", R"(C:\x\One.dwg)");
             run(log, at(9, 2, 30), 5, "ACAD.EXE", "Site plan - AutoCAD", R"(C:\x\Two.dwg)");
         },
         at(9, 5),
         {"ACAD.EXE"}},
        {"samples outside the span are clipped",
         [](Json& log) {
             run(log, at(8, 30), 60, "WINWORD.EXE", "Letter");  // up to 09:00
             run(log, at(9, 0), 10, "EXCEL.EXE", "Budget");
         },
         at(9, 5),
         {"EXCEL.EXE"}},
        {"nothing in the span",
         [](Json& log) { run(log, at(8, 0), 10, "EXCEL.EXE", "Budget"); },
         at(10, 0),
         {}},
        {"an entry that ends before it starts",
         [](Json& log) { run(log, at(9, 0), 20, "EXCEL.EXE", "Budget"); },
         at(8, 0),
         {}},
    };
    for (const Case& c : cases) {
        Json log = Json::array();
        c.script(log);
        std::vector<std::string> apps;
        for (const EvidenceWindow& w : tb::entry_evidence(at(9, 0), c.end, log)) {
            apps.push_back(w.app);
        }
        EXPECT_EQ(apps, c.apps) << c.name;
    }
    EXPECT_TRUE(tb::entry_evidence(at(9, 0), at(10, 0), Json{{"samples", Json::array()}}).empty());
}

// The span the recorder hands over for lunch is no evidence of anything, although it wrote the
// drawing left in front as active until it knew; the drawing before the last input still is.
TEST_F(Evidence, TheAbsenceOfARecordedLunchIsNoEvidence) {
    const qb_test::RecordedDay day = qb_test::lunch_day(DAY);
    write_log(DAY, day.samples);
    const std::vector<EvidenceWindow> plan = {
        {qb_test::LUNCH_DAY_PLAN.app, qb_test::LUNCH_DAY_PLAN.title, ""}};
    EXPECT_EQ(tb::entry_evidence(day.left_at, day.back_at), std::vector<EvidenceWindow>{});
    EXPECT_EQ(tb::entry_evidence(at(12, 0), at(12, 30), day.samples),
              std::vector<EvidenceWindow>{});
    EXPECT_EQ(tb::entry_evidence(at(11, 36), at(12, 0), day.samples), plan);
    EXPECT_EQ(tb::entry_evidence(at(11, 54), at(12, 12), day.samples), plan);
}

}  // namespace
}  // namespace time_blocks_test
