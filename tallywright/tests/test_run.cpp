// The planner run: the switch, day keys, a day brought into its inbox, and the week's pass.
#include <sys/stat.h>

#include "plan_fixture.hpp"

namespace tallywright_test {
namespace {

namespace activities = outside::activities;

std::vector<Date> days_back(std::initializer_list<int> backs) {
    std::vector<Date> dates;
    for (const int back : backs) {
        dates.push_back(TODAY - Duration(back));
    }
    return dates;
}

class PlannerRun : public DayPlanTest {
  protected:
    void SetUp() override {
        DayPlanTest::SetUp();
        save_project_list();
    }
    // The user's project list, which the review inbox checks posted rows against.
    void save_project_list() { ASSERT_TRUE(pd::get_project_store().save(projects).saved); }
    std::vector<Date> run(const tw::CalendarProvider& calendar = {}) {
        return tw::run_recent(projects, TODAY, calendar);
    }
    static Json stored_key(const Date& date = DAY) {
        const Json doc = stored(date);
        return doc.contains("quillbrook_rules") ? doc["quillbrook_rules"]["key"] : Json(nullptr);
    }
    static foundation::files::Stamp stamp_of_review(const Date& date = DAY) {
        return *foundation::files::stamp_of(dk::path_for(date));
    }
    // Active samples of one window every 30 seconds from `from` up to (not including) `to`.
    static void work(Json& samples, const std::string& from, const std::string& to,
                     const std::string& app, const std::string& title) {
        for (LocalDateTime t = at(from); t < at(to); t += Duration::from_seconds(30)) {
            samples.push_back({{"timestamp", t.isoformat()},
                               {"type", "active"},
                               {"app", app},
                               {"title", title},
                               {"file_path", ""},
                               {"idle_seconds", 0}});
        }
    }
    // Appends to the day's activity log, as the recorder would while the day is planned.
    static void record_a_sample(const Date& date = DAY) {
        const std::string log = qb_test::read_file(activity_log(date));
        qb_test::write_file(activity_log(date), log + " ");
    }
};

TEST_F(PlannerRun, TheSwitchIsOffOnlyForAStoredFalse) {
    save_blocks({matched("09:00", "09:30", P1)});
    set_prefs([](Json& prefs) { prefs[tw::PREF] = false; });
    EXPECT_FALSE(tw::enabled());
    EXPECT_TRUE(run().empty());
    EXPECT_FALSE(fs::exists(dk::REVIEW_DIR()));
    for (const Json& value : {Json(true), Json(0), Json(nullptr), Json("off")}) {
        set_prefs([&value](Json& prefs) { prefs[tw::PREF] = value; });
        EXPECT_TRUE(tw::enabled()) << value.dump();
        // A value that is not true or false is named, with the planner's answer.
        std::vector<std::string> told;
        for (const sm::UnreadableFile& file : sm::setting_troubles()) {
            if (file.setting == tw::PREF) {
                told.push_back(file.sentence);
            }
        }
        EXPECT_EQ(told.size(), value.is_boolean() || value.is_null() ? 0u : 1u) << value.dump();
        if (!told.empty()) {
            EXPECT_TRUE(told[0].ends_with("(it takes true or false), so it uses true.")) << told[0];
        }
    }
    tw::set_enabled(false);
    EXPECT_EQ(sm::load_prefs()[tw::PREF], false);
    tw::set_enabled(true);
    EXPECT_EQ(run(), days_back({1}));
}

TEST_F(PlannerRun, AWeekIsVisitedYesterdayFirstFromTheFreshStartOn) {
    for (int back = 0; back <= 8; ++back) {
        save_blocks({}, TODAY - Duration(back));
    }
    save_entries({entry("09:00", "10:00", {.project = P1, .date = TODAY - Duration(9)})},
                 TODAY - Duration(9));
    EXPECT_EQ(run(), days_back({1, 2, 3, 4, 5, 6, 7}));
    EXPECT_FALSE(fs::exists(dk::path_for(TODAY)));
    EXPECT_FALSE(fs::exists(dk::path_for(TODAY - Duration(8))));

    for (int back = 1; back <= 7; ++back) {
        fs::remove(dk::path_for(TODAY - Duration(back)));
    }
    sm::set_fresh_start(TODAY - Duration(3));
    EXPECT_EQ(run(), days_back({1, 2, 3}));
}

TEST_F(PlannerRun, TheDayKeyHoldsTheFilesSizesAndNanosecondTimesExactly) {
    save_blocks({});
    struct stat st {};
    ASSERT_EQ(::stat(activity_log().c_str(), &st), 0);
    const std::int64_t ns =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    EXPECT_EQ(tw::_day_key(DAY).dump(),
              Json::array({tw::PLAN_VERSION, Json::array({2, ns}), nullptr}).dump());
    save_entries({entry("09:00", "10:00", {.project = P1})});
    const Json key = tw::_day_key(DAY);
    EXPECT_TRUE(key[2].is_array());
    EXPECT_EQ(key[2][0], fs::file_size(tb::LOG_DIR / ("entries_" + DAY.isoformat() + ".json")));
    EXPECT_EQ(tw::_day_key(DAY - Duration(30)).dump(),
              "[" + std::to_string(tw::PLAN_VERSION) + ",null,null]");
}

TEST_F(PlannerRun, APlannedDayIsSkippedUntilOneOfItsFilesChanges) {
    save_blocks({matched("09:00", "09:30", P1)});
    EXPECT_EQ(run(), days_back({1}));
    EXPECT_EQ(stored_key(), tw::_day_key(DAY));
    EXPECT_EQ(stored()["quillbrook_rules"]["at"], dk::now_iso());
    const foundation::files::Stamp before = stamp_of_review();
    EXPECT_TRUE(run().empty());
    EXPECT_EQ(stamp_of_review(), before);  // nothing written

    save_entries({entry("12:00", "13:00", {.project = P2})});
    EXPECT_EQ(run(), days_back({1}));
    EXPECT_TRUE(stored_key()[2].is_array());
    record_a_sample();
    EXPECT_EQ(run(), days_back({1}));
    EXPECT_TRUE(run().empty());
}

TEST_F(PlannerRun, AKeyOfAnEarlierVersionNeverMatches) {
    save_blocks({});
    EXPECT_EQ(run(), days_back({1}));
    dk::update(DAY, [](Json& doc) { doc["quillbrook_rules"]["key"][0] = 2; });
    EXPECT_EQ(run(), days_back({1}));
    EXPECT_EQ(stored_key()[0], tw::PLAN_VERSION);
}

// A day the last release planned, before the blocks kept their tied candidates and questions
// offered them: its stamp holds that release's key, and its question about the ambiguous
// morning offers "Not work" alone. The first pass after the upgrade plans it again, and the
// question offers both projects.
TEST_F(PlannerRun, ADayPlannedBeforeTheBlocksOrQuestionsChangedIsPlannedAgain) {
    projects = {project("24017", "Riverside Library"), project("24-017", "Riverside Lofts")};
    save_project_list();
    Json samples = Json::array();
    work(samples, "08:00", "09:48", "Revit.exe", "24017 Riverside.rvt - Autodesk Revit");
    qb_test::write_file(activity_log(), foundation::write_json(samples));
    EXPECT_EQ(run(), days_back({1}));
    dk::update(DAY, [](Json& doc) {
        doc["quillbrook_rules"]["key"][0] = 3;
        Json& options = doc["questions"][0]["options"];
        options = Json::array({options.back()});
    });
    ASSERT_EQ(option_ids(stored()["questions"][0]), std::vector<std::string>{"not_work"});

    EXPECT_EQ(run(), days_back({1}));
    const Json doc = stored();
    ASSERT_EQ(doc["questions"].size(), 1u);
    EXPECT_EQ(option_ids(doc["questions"][0]),
              (std::vector<std::string>{"p-24017", "p-24-017", "not_work"}));
    EXPECT_EQ(stored_key(), tw::_day_key(DAY));
    EXPECT_TRUE(run().empty());
}

TEST_F(PlannerRun, AChangeWhileTheDayIsPlannedIsPlannedAgain) {
    save_blocks({matched("09:00", "09:30", P1)});
    int changes = 0;
    activities::set_backend({.remembered = [&changes](const auto&, const auto&, const auto&) {
        if (changes++ == 0) {
            record_a_sample();  // a sample lands while the drafts are made
        }
        return std::optional<std::string>();
    }});
    EXPECT_EQ(run(), days_back({1}));
    EXPECT_NE(stored_key(), tw::_day_key(DAY));
    EXPECT_EQ(run(), days_back({1}));
    EXPECT_EQ(stored_key(), tw::_day_key(DAY));
    EXPECT_TRUE(run().empty());
}

TEST_F(PlannerRun, ADayWhoseCalendarFailedIsPlannedAgainWithItsMeetings) {
    save_blocks({matched("09:00", "09:30", P1)});
    bool calendar_up = false;
    const tw::CalendarProvider calendar = [&calendar_up](const Date& date) {
        if (!calendar_up) {
            throw std::runtime_error("no network");
        }
        std::vector<CalendarEvent> events;
        if (date == DAY) {
            events.push_back(event("Design review", "14:00", "15:00"));
        }
        return std::optional<std::vector<CalendarEvent>>(events);
    };
    EXPECT_EQ(run(calendar), days_back({1}));
    EXPECT_EQ(ids_of(stored()["drafts"]), std::vector<std::string>{"t-0900"});  // still posted
    EXPECT_FALSE(stored().contains("quillbrook_rules"));

    calendar_up = true;
    EXPECT_EQ(run(calendar), days_back({1}));
    EXPECT_EQ(ids_of(stored()["questions"]), std::vector<std::string>{"t-1400"});
    EXPECT_EQ(stored_key(), tw::_day_key(DAY));
    EXPECT_TRUE(run(calendar).empty());
}

TEST_F(PlannerRun, ADayWhoseInboxCannotBeReadIsLeftForTheNextPass) {
    for (int back = 1; back <= 7; ++back) {
        save_blocks({}, TODAY - Duration(back));
    }
    const Date third = TODAY - Duration(3);
    qb_test::write_file(dk::path_for(third), "[1, 2");
    EXPECT_EQ(run(), days_back({1, 2, 4, 5, 6, 7}));
    EXPECT_EQ(qb_test::read_file(dk::path_for(third)), "[1, 2");  // never overwritten
    fs::remove(dk::path_for(third));
    EXPECT_EQ(run(), days_back({3}));
}

TEST_F(PlannerRun, DraftsAndQuestionsArePostedUnderTheRulesSource) {
    save_blocks({matched("09:00", "09:30", P1), block("10:00", "10:30")});
    const Json report = tw::run_day(DAY, projects);
    EXPECT_EQ(report["added"], Json::array({"t-0900", "t-1000"}));
    EXPECT_EQ(report["replaced"], Json::array());
    EXPECT_EQ(report["refused"], Json::array());
    EXPECT_EQ(report["withdrawn"], Json::array());
    EXPECT_EQ(report["settled"], 0);
    const Json doc = stored();
    EXPECT_EQ(doc["drafts"][0]["source"], "Quillbrook");
    EXPECT_EQ(doc["drafts"][0]["status"], "proposed");
    EXPECT_EQ(doc["questions"][0]["source"], "Quillbrook");
    EXPECT_EQ(doc["questions"][0]["status"], "open");
}

TEST_F(PlannerRun, APlanWithNothingToPostStillStampsTheDay) {
    save_blocks({});
    const Json report = tw::run_day(DAY, projects);
    EXPECT_EQ(report.dump(), Json({{"added", Json::array()},
                                   {"replaced", Json::array()},
                                   {"refused", Json::array()},
                                   {"withdrawn", Json::array()},
                                   {"settled", 0}})
                                 .dump());
    const Json doc = stored();
    EXPECT_EQ(doc["drafts"], Json::array());
    EXPECT_EQ(doc["questions"], Json::array());
    EXPECT_EQ(doc["answers"], Json::array());
    EXPECT_EQ(doc["quillbrook_rules"]["key"], tw::_day_key(DAY));
}

TEST_F(PlannerRun, OnlyThePlannersOwnOpenItemsThatThePlanDropsAreWithdrawn) {
    const auto item = [](const std::string& id, const std::string& from, const std::string& to,
                         const std::string& status, const std::string& source) {
        return Json{{"id", id},         {"start", from},    {"end", to},
                    {"source", source}, {"status", status}, {"project_number", "24-017"}};
    };
    Json doc = dk::_empty(DAY);
    doc["drafts"] = Json::array({item("t-0700", "07:00", "07:30", "proposed", "Quillbrook"),
                                 item("t-0730", "07:30", "07:45", "accepted", "Quillbrook"),
                                 item("t-0745", "07:45", "07:55", "waiting", "Quillbrook"),
                                 item("t-0600", "06:00", "06:30", "proposed", "Assistant"),
                                 item("gap-1", "05:00", "05:30", "proposed", "Quillbrook"),
                                 item("t-0900", "09:00", "09:20", "proposed", "Quillbrook")});
    qb_test::write_file(dk::path_for(DAY),
                        foundation::write_json(doc, foundation::WriteOptions::indented()));
    save_blocks({matched("09:00", "09:30", P1)});
    const Json report = tw::run_day(DAY, projects);
    EXPECT_EQ(report["withdrawn"], Json::array({"t-0700"}));
    EXPECT_EQ(report["replaced"], Json::array({"t-0900"}));
    EXPECT_EQ(ids_of(stored()["drafts"]),
              (std::vector<std::string>{"t-0730", "t-0745", "t-0600", "gap-1", "t-0900"}));
    EXPECT_EQ(stored()["drafts"][4]["end"], "09:30");
}

TEST_F(PlannerRun, SettledSpansGetBlockStatesThenOneRecordEach) {
    TimeBlock first = block("17:02", "17:08");
    first.engagement_percent = 5;
    TimeBlock second = block("17:09", "17:12");
    second.engagement_percent = 5;
    save_blocks({first, second});
    const Json report = tw::run_day(DAY, projects);
    EXPECT_EQ(report["settled"], 1);
    const auto states = sm::load_block_state(DAY);
    ASSERT_EQ(states.size(), 2U);
    EXPECT_EQ(states[1].block_start, at("17:09"));
    EXPECT_EQ(states[1].state, "resolved");
    EXPECT_EQ(states[1].reason, "no_time_entry_needed");
    const Json settled = stored()["auto_settled"];
    ASSERT_EQ(settled.size(), 1U);
    EXPECT_EQ(settled[0]["start"], "17:02");
    EXPECT_EQ(settled[0]["end"], "17:12");
    EXPECT_EQ(settled[0]["reason"], tw::TAIL_REASON);
    EXPECT_EQ(settled[0]["blocks"].dump(),
              Json::array({Json::array({"2024-03-14T17:02:00", "2024-03-14T17:08:00"}),
                           Json::array({"2024-03-14T17:09:00", "2024-03-14T17:12:00"})})
                  .dump());
    EXPECT_EQ(settled[0]["memory"].dump(), Json({{"kind", "tail"}}).dump());
    // Settled, the blocks are never planned again.
    fs::remove(dk::path_for(DAY));
    EXPECT_EQ(tw::run_day(DAY, projects)["settled"], 0);
}

TEST_F(PlannerRun, ARecordedDayBecomesDraftsQuestionsAndLearnedMeetings) {
    // A real activity log, aggregated into blocks and matched against the project list.
    projects = {project("2301", "Harbour Hall")};
    save_project_list();
    Json samples = Json::array();
    work(samples, "09:00", "10:00", "acad.exe", "2301 Site Plan.dwg - AutoCAD");
    work(samples, "10:30", "11:00", "notepad.exe", "todo.txt - Notepad");
    qb_test::write_file(activity_log(), foundation::write_json(samples));
    save_entries({entry("14:00", "15:00", {.project = projects[0]})});
    const std::vector<CalendarEvent> events = {
        event("Harbour Hall site meeting", "14:00", "15:00")};
    const Json report = tw::run_day(DAY, projects, events);
    EXPECT_EQ(report["added"], Json::array({"t-0900", "t-1030"}));
    const Json doc = stored();
    EXPECT_EQ(doc["drafts"][0]["project_number"], "2301");
    EXPECT_EQ(doc["drafts"][0]["note"], "2301 Site Plan.dwg");
    EXPECT_EQ(doc["questions"][0]["context"][0], "Notepad: todo.txt (30 min)");
    // The entry during the meeting taught its answer for that subject and day.
    const Json meetings = la::get_learned_answers().data()["meetings"];
    EXPECT_EQ(
        meetings[la::normalize_subject("Harbour Hall site meeting")]["by_date"][DAY.isoformat()],
        "P:2301");
}

// The firm's 5,000 projects, among them two whose numbers one window title cannot tell apart.
std::vector<Project> five_thousand_projects() {
    std::vector<Project> list;
    list.reserve(5000);
    for (int i = 0; list.size() < 5000; ++i) {
        if (list.size() == 1200) {
            list.push_back(project("24017", "Riverside Library"));
        } else if (list.size() == 3700) {
            list.push_back(project("24-017", "Riverside Lofts"));
        } else {
            std::string number = std::to_string(10000 + i);
            list.push_back(project("25-" + number.substr(1), "Tower " + std::to_string(i)));
        }
    }
    return list;
}

// The morning's drawing names a number that two projects share once a dash is left out: the
// question about it offers both before "Not work", rather than "Not work" alone, whether the
// day's blocks are built from the log or read from the block cache.
TEST_F(PlannerRun, OnAFiveThousandProjectDayAnAmbiguousMorningOffersBothProjects) {
    projects = five_thousand_projects();
    save_project_list();
    Json samples = Json::array();
    work(samples, "08:00", "09:48", "Revit.exe", "24017 Riverside.rvt - Autodesk Revit");
    work(samples, "13:00", "15:00", "acad.exe", "25-0042 Tower 42.dwg - AutoCAD");
    qb_test::write_file(activity_log(), foundation::write_json(samples));

    const Json report = tw::run_day(DAY, projects, std::nullopt);
    EXPECT_EQ(report["added"], Json::array({"t-1300", "t-0800"}));  // drafts first
    const Json doc = stored();
    ASSERT_EQ(doc["questions"].size(), 1u);
    const Json& question = doc["questions"][0];
    EXPECT_EQ(question["start"], "08:00");
    EXPECT_EQ(question["end"], "09:48");
    const std::vector<std::string> offered = {"p-24017", "p-24-017", "not_work"};
    ASSERT_EQ(option_ids(question), offered);
    EXPECT_EQ(question["options"][0]["label"], "24017 Riverside Library");
    EXPECT_EQ(question["options"][1]["label"], "24-017 Riverside Lofts");
    const Json& booked = question["options"][1]["outcome"]["entries"][0];
    EXPECT_EQ(booked["project_number"], "24-017");
    EXPECT_EQ(booked["start"], "08:00");
    EXPECT_EQ(booked["end"], "09:48");

    // Planned again from the block cache, the question offers the same.
    const std::vector<TimeBlock> cached = tb::load_blocks_for_date(DAY, projects);
    ASSERT_FALSE(cached.empty());
    EXPECT_FALSE(cached[0]._activity_weights) << "read from the cache";
    EXPECT_EQ(cached[0].match_reason, "Ambiguous (riverside): 24017, 24-017");
    const tw::DayPlan again = tw::plan_day(DAY, projects);
    ASSERT_EQ(again.questions.size(), 1u);
    EXPECT_EQ(option_ids(again.questions[0]), offered);
}

// Six active projects share "Riverside", the one the user works on last in the list. The
// morning's notes tie all six: their block keeps, and its question offers, the project booked
// just before and then the week's projects by hours, ahead of the others in list order, whether
// the day is built from the log or read from the block cache.
TEST_F(PlannerRun, ATieOfSixOffersTheProjectJustWorkedOnAndTheWeeksFirst) {
    projects = {project("23090", "Riverside Park"),   project("25010", "Riverside Clinic"),
                project("25020", "Riverside School"), project("24-017", "Riverside Lofts"),
                project("26031", "Riverside Depot"),  project("24017", "Riverside Library")};
    save_project_list();
    const Project& library = projects.back();
    const Project& depot = projects[4];
    for (int back = 1; back <= 5; ++back) {
        const Date day = DAY - Duration(back);
        save_entries({entry("08:00", "15:00", {.project = library, .date = day}),
                      entry("15:00", "16:00", {.project = depot, .date = day})},
                     day);
    }
    save_entries({entry("08:00", "09:00", {.project = library})});
    Json samples = Json::array();
    work(samples, "09:00", "10:30", "WINWORD.EXE", "Riverside notes.docx - Word");
    qb_test::write_file(activity_log(), foundation::write_json(samples));

    const std::vector<std::string> offered = {"p-24017", "p-26031", "p-23090", "p-25010",
                                              "not_work"};
    tw::run_day(DAY, projects, std::nullopt);
    const Json doc = stored();
    ASSERT_EQ(doc["questions"].size(), 1u);
    const Json& question = doc["questions"][0];
    EXPECT_EQ(question["start"], "09:00");
    EXPECT_EQ(option_ids(question), offered);
    EXPECT_EQ(question["options"][0]["label"], "24017 Riverside Library");
    EXPECT_TRUE(question["context"].back().get<std::string>().starts_with(
        "Just before: 24017 Riverside Library"));

    const std::vector<TimeBlock> cached = tb::load_blocks_for_date(DAY, projects);
    ASSERT_EQ(cached.size(), 1u);
    EXPECT_FALSE(cached[0]._activity_weights) << "read from the cache";
    EXPECT_EQ(cached[0].match_reason,
              "Ambiguous (riverside): 23090, 25010, 25020, 24-017, 26031, 24017");
    const tw::DayPlan again = tw::plan_day(DAY, projects);
    ASSERT_EQ(again.questions.size(), 1u);
    EXPECT_EQ(option_ids(again.questions[0]), offered);
}

}  // namespace
}  // namespace tallywright_test
