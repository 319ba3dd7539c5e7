// The pass over recent days: which days are examined and planned, day keys, withdrawing,
// posting, stamping, and what the pass does when a read fails.
#include "platform/launch.hpp"
#include "run_fixture.hpp"

namespace lapsefinder_test {
namespace {

class Run : public FinderTest {
  protected:
    std::vector<Date> run(const lf::EventReader& read = awake_all_week(),
                          const lf::CalendarProvider& calendar = {}) {
        return lf::run_recent(projects, std::nullopt, calendar, read);
    }
    static std::optional<Json> stamp(const Date& date) {
        if (!fs::exists(dk::path_for(date))) {
            return std::nullopt;
        }
        Json doc;
        try {
            doc = stored(date);
        } catch (const foundation::JsonError&) {
            return std::nullopt;
        }
        return doc.contains("lapsefinder") ? std::optional<Json>(doc["lapsefinder"]) : std::nullopt;
    }
    static std::vector<Date> stamped_days() {
        std::vector<Date> days;
        for (int back = 10; back >= 0; --back) {
            if (stamp(TODAY - Duration(back))) {
                days.push_back(TODAY - Duration(back));
            }
        }
        return days;
    }
    static Json question(const std::string& id, const std::string& from, const std::string& to,
                         const std::string& status = "open") {
        return {{"id", id}, {"start", from}, {"end", to}, {"status", status}, {"prompt", "?"}};
    }

    std::vector<Project> projects;
};

std::vector<Date> week_from(int back_from) {
    std::vector<Date> days;
    for (int back = back_from; back >= 0; --back) {
        days.push_back(TODAY - Duration(back));
    }
    return days;
}

TEST_F(Run, EightDaysOldestFirstOverOneWindow) {
    std::vector<std::pair<LocalDateTime, LocalDateTime>> windows;
    const auto read = [&](const LocalDateTime& s, const LocalDateTime& e) {
        windows.emplace_back(s, e);
        return std::string();
    };
    std::vector<Date> asked;
    const auto calendar = [&](const Date& date) {
        asked.push_back(date);
        return std::optional<std::vector<lf::CalendarEvent>>();
    };
    EXPECT_TRUE(run(read, calendar).empty());
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].first, LocalDateTime(2024, 3, 7));
    EXPECT_EQ(windows[0].second, NOW);
    EXPECT_EQ(asked, week_from(7));
    EXPECT_EQ(stamped_days(), week_from(7));
    // The cache is saved even when nothing was looked up.
    EXPECT_EQ(qb_test::read_file(lf::CACHE_PATH()), R"({"version": 4})");
}

TEST_F(Run, DayKeys) {
    const std::vector<LocalDateTime> stops = {at("10:00:00.250000"), at("12:00", TODAY),
                                              at("17:30")};
    EXPECT_EQ(lf::_day_key(DAY, stops, lf::Hours{480, 1020}),
              Json::parse(R"([4, ["2024-03-14T10:00:00.250000", "2024-03-14T17:30:00"],
                              [480, 1020], null, null])"));
    write_log(samples("09:00", "09:01"));
    save_entries({entry("09:00", "10:00")});
    const Json key = lf::_day_key(DAY, {}, std::nullopt);
    EXPECT_EQ(key[1], Json::array());
    EXPECT_TRUE(key[2].is_null());
    const foundation::files::Stamp log = *foundation::files::stamp_of(activity_log());
    EXPECT_EQ(key[3], Json::array({log.size, log.mtime_ns}));
    EXPECT_TRUE(key[4].is_array());
    // A stored key compares equal after the document is written and read again.
    dk::update(DAY, [&](Json& doc) { doc["lapsefinder"] = {{"at", "x"}, {"key", key}}; });
    EXPECT_EQ(stored()["lapsefinder"]["key"], key);
}

TEST_F(Run, AFreshStartSkipsTheDaysBeforeIt) {
    sm::update_prefs([](Json& prefs) {
        prefs["fresh_start_date"] = (TODAY - Duration(3)).isoformat();
        return true;
    });
    run();
    EXPECT_EQ(stamped_days(), week_from(3));
    for (const auto& item : fs::directory_iterator(dk::REVIEW_DIR())) {
        fs::remove(item.path());
    }
    fs::remove(lf::CACHE_PATH());
    sm::update_prefs([](Json& prefs) {
        prefs["fresh_start_date"] = (TODAY + Duration(1)).isoformat();
        return true;
    });
    EXPECT_TRUE(run().empty());
    EXPECT_TRUE(stamped_days().empty());
    EXPECT_TRUE(fs::exists(lf::CACHE_PATH()));
}

TEST_F(Run, UnchangedPastDaysRestTodayIsPlannedEveryPass) {
    run();
    const Json past = *stamp(DAY);
    clock_.advance(3600);
    run();
    EXPECT_EQ(*stamp(DAY), past);  // its "at" keeps the old time
    EXPECT_NE((*stamp(TODAY))["at"], past["at"]);
    // A new sample, a stop on that day or other working hours bring a past day back.
    write_log(samples("09:00", "09:01"));
    clock_.advance(60);
    run();
    EXPECT_NE((*stamp(DAY))["at"], past["at"]);
    const Json with_log = *stamp(DAY);
    write_stops({at("10:00", DAY - Duration(1))});
    clock_.advance(60);
    run();
    EXPECT_EQ(*stamp(DAY), with_log);  // a stop on another day
    write_stops({at("10:00")});
    clock_.advance(60);
    run();
    EXPECT_NE(*stamp(DAY), with_log);
    const Json with_stop = *stamp(DAY);
    outside::work_hours::set_backend({.minutes = [](const Date&) { return lf::Hours{480, 1020}; }});
    clock_.advance(60);
    run();
    EXPECT_NE(*stamp(DAY), with_stop);
    EXPECT_EQ((*stamp(DAY))["key"][2], Json::array({480, 1020}));
}

TEST_F(Run, QuestionsPostedReplacedAndWithdrawn) {
    // DAY's usual hours from three weekdays before it; no samples on DAY itself.
    for (int back : {1, 2, 3}) {
        write_log(samples("09:00", "17:00", DAY - Duration(back)), DAY - Duration(back));
    }
    dk::update(DAY, [&](Json& doc) {
        doc["questions"] =
            Json::array({question("gap-1500", "15:00", "16:00"),  // stale: withdrawn
                         [&] {
                             Json q = question("gap-1600", "16:00", "16:30");  // time entered: kept
                             q["entry_ids"] = Json::array({"e-1"});
                             return q;
                         }(),
                         [&] {
                             Json q =
                                 question("gap-1700", "17:00", "17:30");  // null entries: withdrawn
                             q["entry_ids"] = nullptr;
                             return q;
                         }(),
                         question("t-1500", "15:00", "16:00"),               // another source's
                         question("gap-0700", "07:00", "07:30", "waiting"),  // never withdrawn
                         question("gap-0730", "07:30", "08:00", "answered"),
                         Json{{"start", "07:00"}, {"end", "07:10"}, {"status", "open"}}});
        doc["drafts"] = Json::array({Json{{"id", "gap-1800"},
                                          {"start", "18:00"},
                                          {"end", "18:30"},
                                          {"status", "proposed"},
                                          {"project_number", "1"}}});
    });
    const std::vector<Date> changed = run();
    EXPECT_EQ(changed, std::vector<Date>{DAY});
    const Json doc = stored();
    EXPECT_EQ(ids_of(doc["questions"]),
              (std::vector<std::string>{"gap-1600", "t-1500", "gap-0700", "gap-0730", "(no id)",
                                        "gap-0900", "gap-1630"}));
    EXPECT_TRUE(doc["drafts"].empty());
    const Json& asked = doc["questions"][5];
    EXPECT_EQ(asked["start"], "09:00");
    EXPECT_EQ(asked["end"], "15:00");  // the other source's open question holds 15:00 on
    EXPECT_EQ(doc["questions"][6]["start"], "16:30");  // after the one with time entered
    EXPECT_EQ(asked["source"], "Quillbrook");
    EXPECT_EQ(asked["status"], "open");
    EXPECT_TRUE(asked["heads_up"].get<bool>());
    EXPECT_EQ(doc["lapsefinder"]["key"], lf::_day_key(DAY, {}, lf::Hours{420, 1140}));

    // The same plan again: re-posted in place, nothing added or withdrawn.
    write_log(Json::array(), DAY);
    EXPECT_TRUE(run().empty());
    EXPECT_EQ(ids_of(stored()["questions"]), ids_of(doc["questions"]));
}

TEST_F(Run, ADayWithoutWorkingHoursIsStillPlannedAndStamped) {
    for (int back : {1, 2, 3}) {
        write_log(samples("09:00", "17:00", DAY - Duration(back)), DAY - Duration(back));
    }
    dk::update(DAY, [&](Json& doc) {
        doc["questions"] = Json::array({question("gap-0900", "09:00", "12:00")});
    });
    outside::work_hours::set_backend(
        {.minutes = [](const Date&) { return std::optional<lf::Hours>(); }});
    std::vector<Date> asked;
    const auto calendar = [&](const Date& date) {
        asked.push_back(date);
        return std::optional<std::vector<lf::CalendarEvent>>();
    };
    EXPECT_EQ(run(awake_all_week(), calendar), std::vector<Date>{DAY});
    EXPECT_TRUE(stored()["questions"].empty());
    EXPECT_TRUE((*stamp(DAY))["key"][2].is_null());
    EXPECT_EQ(asked.size(), 8u);
}

TEST_F(Run, AReaderThatFailsEndsThePassTouchingNothing) {
    for (const lf::EventReader& read : std::vector<lf::EventReader>{
             [](const LocalDateTime&, const LocalDateTime&) -> std::string {
                 throw lf::EventLogError("wevtutil failed");
             },
             [](const LocalDateTime&, const LocalDateTime&) -> std::string {
                 throw platform::launch::RunError(platform::launch::RunError::Kind::timed_out,
                                                  "The event log reader ran out of time.");
             }}) {
        EXPECT_TRUE(run(read).empty());
        EXPECT_TRUE(stamped_days().empty());
        EXPECT_FALSE(fs::exists(lf::CACHE_PATH()));
    }
    // Another failure reaches the caller.
    EXPECT_THROW(run([](const LocalDateTime&, const LocalDateTime&) -> std::string {
                     throw std::logic_error("bug");
                 }),
                 std::logic_error);
}

TEST_F(Run, FailuresOfOneDayLeaveTheOthersPlanned) {
    for (int back : {1, 2, 3}) {
        write_log(samples("09:00", "17:00", DAY - Duration(back)), DAY - Duration(back));
    }
    // A calendar that fails for one day: that day is planned without meetings.
    const auto calendar = [](const Date& date) -> std::optional<std::vector<lf::CalendarEvent>> {
        if (date == DAY) {
            throw std::runtime_error("offline");
        }
        return std::nullopt;
    };
    // A review document that cannot be read: that day alone is skipped, unstamped.
    fs::create_directories(dk::REVIEW_DIR());
    const Date unreadable = DAY - Duration(1);
    qb_test::write_file(dk::path_for(unreadable), "{");
    // A stored item whose times cannot be read: noted in the log, the day unstamped, the pass
    // goes on.
    const Date damaged = DAY - Duration(4);
    dk::update(damaged, [&](Json& doc) {
        doc["questions"] = Json::array({question("t-1", "25:99", "26:00")});
    });
    run(awake_all_week(), calendar);
    std::vector<Date> expected = week_from(7);
    std::erase(expected, unreadable);
    std::erase(expected, damaged);
    EXPECT_EQ(stamped_days(), expected);
    EXPECT_EQ(ids_of(stored()["questions"]), std::vector<std::string>{"gap-0900"});
    const std::string log = qb_test::read_file(lf::_log_path());
    EXPECT_NE(log.find("Gap questions for 2024-03-10 were not planned: "), std::string::npos)
        << log;
    EXPECT_TRUE(fs::exists(lf::CACHE_PATH()));
    EXPECT_EQ(qb_test::read_file(dk::path_for(unreadable)), "{");
}

}  // namespace
}  // namespace lapsefinder_test
