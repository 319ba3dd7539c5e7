// Which of a day's recorded blocks are covered, settled or uncovered, whether a day is complete
// and ready, and the backlog of recent days.
#include "day_status_fixture.hpp"
#include "foundation/files.hpp"
#include "qb_test/support.hpp"

namespace day_status_test {
namespace {

namespace sm = quillbrook_core::screenshot_memory;
using quillbrook_core::project_data::Project;

std::vector<std::string> spans(const std::vector<tb::TimeBlock>& blocks) {
    std::vector<std::string> out;
    for (const tb::TimeBlock& block : blocks) {
        out.push_back(block.start.isoformat().substr(11, 5) + "-" +
                      block.end.isoformat().substr(11, 5));
    }
    return out;
}

using Spans = std::vector<std::string>;

class DayClasses : public DayStatusTest {
  protected:
    static sm::BlockStateRecord state(const std::string& from, const std::string& to,
                                      const char* state_word, const char* reason) {
        return sm::BlockStateRecord{at(from), at(to), state_word, reason, at("19:00")};
    }
    const std::vector<Project> projects{};
};

TEST_F(DayClasses, EachRealBlockFallsUnderTheFirstRuleThatHolds) {
    record_day({
        work("08:00", "08:30"),             // an entry only touches it
        work("10:00", "10:30"),             // an entry overlaps its last minute only
        idle("11:00", "11:30"),             // idle: never classified
        work("12:00", "12:30"),             // records cover exactly 80 %
        work("13:00", "13:30"),             // records cover less
        work("14:00", "14:30"),             // resolved for another reason
        work("15:00", "15:30"),             // suppressed, whatever the reason
        work("16:00", "16:30", "PRIVATE"),  // private
        work("17:00", "17:30", "Private"),  // private, but an entry overlaps it
        work("18:00", "18:30"),             // a removed entry overlaps it
        idle("19:00", "20:00", true),       // away gap: never classified
    });
    Json deleted_here = removed_row("e", "13:00", "13:30");  // deleted, not removed elsewhere
    deleted_here["removed_by"] = nullptr;
    write_rows(Json::array({entry_row("a", "07:00", "08:00"), entry_row("b", "10:29", "11:00"),
                            entry_row("c", "17:10", "17:20"), removed_row("d", "18:00", "18:30"),
                            deleted_here}));
    sm::save_block_state(
        DAY, {state("12:00", "12:12", "suppressed", ""),
              state("12:10", "12:24", "resolved", "no_time_entry_needed"),
              state("13:00", "13:12", "suppressed", ""), state("13:10", "13:23", "suppressed", ""),
              state("14:00", "14:30", "resolved", "entered"),
              state("15:00", "15:30", "suppressed", "anything")});

    const ds::BlockClasses classes = ds::classify_blocks(DAY, projects);
    // The 29 minutes before the entry need one of their own; the private block's 10-minute ends
    // stay covered.
    EXPECT_EQ(spans(classes.covered), (Spans{"10:29-10:30", "17:00-17:30"}));
    EXPECT_EQ(spans(classes.settled),
              (Spans{"12:00-12:30", "15:00-15:30", "16:00-16:30", "18:00-18:30"}));
    EXPECT_EQ(spans(classes.uncovered),
              (Spans{"08:00-08:30", "10:00-10:29", "13:00-13:30", "14:00-14:30"}));
    EXPECT_EQ(ds::real_blocks(DAY, projects).size(), 9u);
    EXPECT_FALSE(ds::day_complete(DAY, projects));
}

// After an away entry that runs 6 minutes into the afternoon's 78-minute block, the rest of the
// block still needs an entry: a free stretch of at least REMAINDER_MINUTES is a block of its own.
TEST_F(DayClasses, ABlockEnteredInPartLeavesItsLongFreeStretchesOpen) {
    record_day({work("12:42", "14:00")});
    const struct {
        std::vector<std::pair<const char*, const char*>> entries;
        Spans covered;
        Spans uncovered;
    } cases[] = {
        {{{"12:00", "12:48"}}, {"12:42-12:48"}, {"12:48-14:00"}},
        {{{"12:00", "13:48"}}, {"12:42-13:48"}, {"13:48-14:00"}},  // exactly 12 minutes left
        {{{"12:00", "13:49"}}, {"12:42-14:00"}, {}},               // 11 minutes stay covered
        {{{"13:00", "13:30"}}, {"13:00-13:30"}, {"12:42-13:00", "13:30-14:00"}},
        {{{"12:30", "12:48"}, {"13:54", "14:30"}}, {"12:42-12:48", "13:54-14:00"}, {"12:48-13:54"}},
        {{{"12:40", "12:50"}, {"12:58", "13:52"}}, {"12:42-14:00"}, {}},  // 8 + 8 minutes free
        {{{"12:42", "14:00"}}, {"12:42-14:00"}, {}},
    };
    for (const auto& c : cases) {
        Json rows = Json::array();
        for (const auto& [from, to] : c.entries) {
            rows.push_back(entry_row("e" + std::to_string(rows.size()), from, to));
        }
        write_rows(rows);
        const ds::BlockClasses classes = ds::classify_blocks(DAY, projects);
        EXPECT_EQ(spans(classes.covered), c.covered) << rows.dump();
        EXPECT_EQ(spans(classes.uncovered), c.uncovered) << rows.dump();
        EXPECT_TRUE(classes.settled.empty());
        EXPECT_EQ(ds::day_complete(DAY, projects), c.uncovered.empty()) << rows.dump();
        EXPECT_EQ(ds::day_ready(DAY, projects), c.uncovered.empty()) << rows.dump();
    }
}

TEST_F(DayClasses, AnOpenStretchOfABlockEnteredInPartIsSettledByItsOwnRules) {
    record_day({work("12:42", "14:00"), work("15:00", "16:00", "Private"), work("16:30", "17:30")});
    write_rows(Json::array({entry_row("a", "12:00", "12:48"), entry_row("b", "15:00", "15:30"),
                            entry_row("c", "16:30", "16:40"), removed_row("d", "17:00", "17:10")}));
    sm::save_block_state(DAY, {state("12:48", "14:00", "resolved", "no_time_entry_needed")});
    const ds::BlockClasses classes = ds::classify_blocks(DAY, projects);
    EXPECT_EQ(spans(classes.covered), (Spans{"12:42-12:48", "15:00-15:30", "16:30-16:40"}));
    EXPECT_EQ(spans(classes.settled), (Spans{"12:48-14:00", "15:30-16:00", "16:40-17:30"}));
    EXPECT_TRUE(classes.uncovered.empty());
    EXPECT_TRUE(ds::day_complete(DAY, projects));
}

TEST_F(DayClasses, SettlingRecordsMustCoverEightyPercentOfABlock) {
    record_day({work("10:00", "11:40")});  // 100 minutes
    const struct {
        const char* until;
        bool settled;
    } cases[] = {{"11:19", false}, {"11:20", true}, {"11:40", true}};
    for (const auto& c : cases) {
        sm::save_block_state(DAY, {state("10:00", c.until, "suppressed", "")});
        const ds::BlockClasses classes = ds::classify_blocks(DAY, projects);
        EXPECT_EQ(classes.settled.size(), c.settled ? 1u : 0u) << c.until;
        EXPECT_EQ(classes.uncovered.size(), c.settled ? 0u : 1u) << c.until;
    }
}

TEST_F(DayClasses, DaysBeforeTheFreshStartNeedNoEntries) {
    const Date next(2025, 3, 4);
    record_day({work("09:00", "09:30"), work("10:00", "10:30")});
    record_day({work("09:00", "09:30", "acad.exe", next)}, 240, next);
    write_rows(Json::array({entry_row("a", "09:10", "09:20")}));

    sm::set_fresh_start(next);
    ds::BlockClasses classes = ds::classify_blocks(DAY, projects);
    EXPECT_EQ(spans(classes.covered), (Spans{"09:00-09:30"}));  // the covered rule comes first
    EXPECT_EQ(spans(classes.settled), (Spans{"10:00-10:30"}));
    EXPECT_TRUE(ds::day_complete(DAY, projects));
    EXPECT_EQ(spans(ds::classify_blocks(next, projects).uncovered), (Spans{"09:00-09:30"}));

    sm::set_fresh_start(std::nullopt);
    EXPECT_EQ(spans(ds::classify_blocks(DAY, projects).uncovered), (Spans{"10:00-10:30"}));
}

TEST_F(DayClasses, ADayOfOnlyIdleTimeOrNothingIsComplete) {
    record_day({idle("09:00", "09:30"), idle("10:00", "11:00", true)});
    const ds::BlockClasses classes = ds::classify_blocks(DAY, projects);
    EXPECT_TRUE(classes.covered.empty() && classes.settled.empty() && classes.uncovered.empty());
    EXPECT_TRUE(ds::day_complete(DAY, projects));
    EXPECT_TRUE(ds::day_complete(Date(2025, 3, 9), projects));
}

TEST_F(DayClasses, BlocksBuiltFromTheActivityLogAreClassified) {
    Json samples = Json::array();
    for (LocalDateTime t = at("09:00"); t < at("10:00");
         t += foundation::Duration::from_seconds(30)) {
        samples.push_back({{"timestamp", t.isoformat()},
                           {"type", "active"},
                           {"app", "acad.exe"},
                           {"title", "2301 Site Plan.dwg - AutoCAD"},
                           {"file_path", ""},
                           {"idle_seconds", 0}});
    }
    write_json_file(tb::LOG_DIR / ("activity_" + DAY.isoformat() + ".json"), samples);
    EXPECT_EQ(spans(ds::classify_blocks(DAY, projects).uncovered), (Spans{"09:00-10:00"}));
    write_rows(Json::array({entry_row("a", "09:30", "09:36")}));
    const ds::BlockClasses classes = ds::classify_blocks(DAY, projects);
    EXPECT_EQ(spans(classes.covered), (Spans{"09:30-09:36"}));
    EXPECT_EQ(spans(classes.uncovered), (Spans{"09:00-09:30", "09:36-10:00"}));
}

// A day whose entries cannot be read is not a day without entries: taking it as one would put
// every block under "uncovered" and drafts on time already entered.
TEST_F(DayClasses, AnUnreadableEntriesFileIsNeverADayWithoutEntries) {
    record_day({work("09:00", "09:30")});
    for (const std::string& bad :
         {std::string("[{\"entry_id\": \"a\", \"start\": "), std::string("{\"rows\": []}"),
          std::string("[{\"entry_id\": \"a\", \"start\": \"soon\", \"end\": \"later\"}]"),
          std::string("\xef\xbb\xbf[]")}) {
        write(entries_path(), bad);
        EXPECT_THROW(ds::classify_blocks(DAY, projects), tb::EntriesUnreadable) << bad;
        EXPECT_THROW(ds::day_complete(DAY, projects), tb::EntriesUnreadable) << bad;
        EXPECT_FALSE(ds::day_ready(DAY, projects)) << bad;
        EXPECT_EQ(read(entries_path()), bad);  // left as it was
    }
    write_rows(Json::array({entry_row("a", "09:00", "09:30")}));
    EXPECT_TRUE(ds::day_ready(DAY, projects));
}

TEST_F(DayClasses, ACompleteDayIsReadyOnlyWhenNothingWaitsInItsInbox) {
    record_day({work("09:00", "09:30")});
    write_rows(Json::array({entry_row("a", "09:00", "09:30")}));
    write_questions(Json::array({{{"id", "q1"}, {"status", "open"}}}));
    EXPECT_TRUE(ds::day_complete(DAY, projects));
    EXPECT_FALSE(ds::day_ready(DAY, projects));
    write_questions(Json::array({{{"id", "q1"}, {"status", "answered"}},
                                 {{"id", "q2"}, {"status", "open"}, {"heads_up", true}}}));
    EXPECT_TRUE(ds::day_ready(DAY, projects));

    write_rows(Json::array());
    EXPECT_FALSE(ds::day_ready(DAY, projects));  // uncovered again
}

// ---- Backlog ------------------------------------------------------------------------------

class Backlog : public DayClasses {
  protected:
    static std::vector<std::string> dates(const std::vector<Json>& rows) {
        std::vector<std::string> out;
        for (const Json& row : rows) {
            out.push_back(row["date"].get<std::string>());
        }
        return out;
    }
    std::vector<Json> backlog(int days_back, const Date& today) {
        return ds::backlog(days_back, projects, today);
    }
};

TEST_F(Backlog, RowsDescribeEachWorkedDayOldestFirst) {
    const Date today(2026, 3, 20);
    const Date d17(2026, 3, 17), d18(2026, 3, 18), d19(2026, 3, 19);
    // 150 samples, one block entered for its first half (its second half uncovered), one
    // settled (6 + 12 + 30 minutes), one uncovered.
    record_day({work("08:00", "08:06", "acad.exe", d17), work("09:00", "10:30", "acad.exe", d17),
                work("11:00", "11:06", "PRIVATE", d17), work("11:30", "11:42", "PRIVATE", d17),
                work("12:00", "12:30", "PRIVATE", d17)},
               150, d17);
    write_rows(Json::array({entry_row("a", "09:00", "09:45", d17)}), d17);
    // 150 samples, every block private.
    record_day({work("09:00", "10:00", "PRIVATE", d18)}, 150, d18);
    // 200 samples, no real block.
    record_day({idle("09:00", "10:00", false, d19)}, 200, d19);
    record_day({work("09:00", "10:00", "acad.exe", today)}, 200, today);  // today: never

    const std::vector<Json> rows = backlog(3, today);
    ASSERT_EQ(dates(rows), (Spans{"2026-03-17", "2026-03-18", "2026-03-19"}));
    EXPECT_EQ(foundation::write_json(rows[0]),
              R"({"date": "2026-03-17", "weekday": "Tuesday", "status": "needs entries", )"
              R"("hours_tracked": 1.25, "hours_entered": 0.75, "hours_settled": 0.8, )"
              R"("hours_uncovered": 0.85, "uncovered_blocks": 2})");
    EXPECT_EQ(rows[1]["status"], "all personal");
    EXPECT_EQ(rows[1]["hours_uncovered"], 0.0);
    EXPECT_EQ(rows[1]["uncovered_blocks"], 0);
    EXPECT_EQ(rows[1]["weekday"], "Wednesday");
    EXPECT_EQ(rows[2]["status"], "no blocks");
    EXPECT_EQ(rows[2]["hours_settled"], 0.0);

    write_rows(
        Json::array({entry_row("a", "08:00", "09:00", d17), entry_row("b", "09:00", "10:30", d17)}),
        d17);
    EXPECT_EQ(backlog(3, today)[0]["status"], "ok");

    sm::set_fresh_start(d18);
    EXPECT_EQ(dates(backlog(3, today)), (Spans{"2026-03-18", "2026-03-19"}));
    EXPECT_TRUE(backlog(0, today).empty());
    EXPECT_TRUE(backlog(-2, today).empty());
}

// The night of 29 March 2026, when the clock skips from 02:00 to 03:00 (in Berlin and in New
// York alike, a few weeks apart): two and a half hours worked, and entries over them that count
// the time that passed, not the hour the clock skips.
TEST_F(Backlog, EnteredHoursAcrossTheSpringJumpAreTheTimeThatPassed) {
    for (const auto& [zone, day] : {std::pair("Europe/Berlin", Date(2026, 3, 29)),
                                    std::pair("America/New_York", Date(2026, 3, 8))}) {
        SCOPED_TRACE(zone);
        qb_test::TzScope tz(zone);
        record_day(
            {work("01:00", "02:00", "acad.exe", day), work("03:00", "04:30", "acad.exe", day)}, 300,
            day);
        write_rows(Json::array({entry_row("a", "01:00", "03:30", day),
                                entry_row("b", "03:30", "04:30", day)}),
                   day);
        EXPECT_DOUBLE_EQ(ds::hours_entered(day), 2.5);
        const std::vector<Json> rows = backlog(1, day + foundation::Duration::from_days(1));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0]["status"], "ok");
        EXPECT_EQ(rows[0]["hours_tracked"], 2.5);
        EXPECT_EQ(rows[0]["hours_entered"], 2.5);
    }
}

TEST_F(Backlog, ADayUnderAnHourIsReportedOnlyWhenSomethingIsUncovered) {
    const Date today(2026, 3, 20), day(2026, 3, 19);
    record_day({work("09:00", "09:30", "acad.exe", day)}, 100, day);
    write_rows(Json::array({entry_row("a", "09:00", "09:30", day)}), day);
    EXPECT_TRUE(backlog(1, today).empty());

    write_rows(Json::array(), day);
    std::vector<Json> rows = backlog(1, today);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["status"], "needs entries");
    EXPECT_EQ(rows[0]["hours_tracked"], 0.83);

    record_day({work("09:00", "09:30", "acad.exe", day)}, 45, day);
    EXPECT_EQ(backlog(1, today)[0]["hours_tracked"], 0.38);  // 0.375, half to even

    // Entries but no active sample: a day not worked on this computer.
    record_day({work("09:00", "09:30", "acad.exe", day)}, 0, day);
    write_rows(Json::array({entry_row("a", "09:00", "09:30", day)}), day);
    EXPECT_TRUE(backlog(1, today).empty());
}

TEST_F(Backlog, CoversThirtyFiveDaysByDefaultFromTheFreshStartOn) {
    const Date today = foundation::clock::today();  // the test clock's day
    const Date first = today - foundation::Duration::from_days(35);
    const Date too_old = today - foundation::Duration::from_days(36);
    const Date yesterday = today - foundation::Duration::from_days(1);
    for (const Date& day : {too_old, first, yesterday, today}) {
        record_day({work("09:00", "10:00", "acad.exe", day)}, 150, day);
    }
    EXPECT_EQ(dates(ds::backlog()), (Spans{first.isoformat(), yesterday.isoformat()}));

    sm::set_fresh_start(yesterday);
    EXPECT_EQ(dates(ds::backlog()), (Spans{yesterday.isoformat()}));
    sm::set_fresh_start(today);
    EXPECT_TRUE(ds::backlog().empty());
}

TEST_F(Backlog, AnUnreadableEntriesFileEndsTheCallWithItsName) {
    const Date today(2026, 3, 20), day(2026, 3, 18);
    record_day({work("09:00", "10:00", "acad.exe", day)}, 150, day);
    write(entries_path(day), "[{");
    try {
        backlog(5, today);
        FAIL() << "no error";
    } catch (const tb::EntriesUnreadable& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("entries_2026-03-18.json "))
            << error.what();
    }
}

}  // namespace
}  // namespace day_status_test
