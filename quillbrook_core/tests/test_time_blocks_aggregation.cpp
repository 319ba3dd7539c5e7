// A day's samples to blocks: filtering, runs, away gaps, grid fitting, short idle blocks and
// midnight, and whole scripted days.
#include "blocks_fixture.hpp"
#include "time_blocks/internal.hpp"

namespace time_blocks_test {
namespace {

using foundation::ValueError;
using Lines = std::vector<std::string>;
using Ask = std::tuple<std::string, std::string, std::string>;

class Aggregation : public BlocksTest {
  protected:
    void SetUp() override {
        BlocksTest::SetUp();
        matcher.project_for("2301", project("2301"))
            .project_for("2417", project("2417"))
            .overhead_for("Inbox", "Admin");
    }
    std::vector<tb::TimeBlock> aggregate(const Json& samples) {
        return tb::aggregate_to_blocks(samples, matcher.fn());
    }
    Lines day(const Script& script) { return describe(aggregate(script.samples())); }

    FakeMatcher matcher;
};

TEST_F(Aggregation, SystemProcessesAreDroppedUnlessIdleOrPrivate) {
    EXPECT_TRUE(aggregate(Json::array()).empty());
    EXPECT_TRUE(aggregate(Json::object()).empty());
    Json lock_screen = Script().work("09:00", "09:30", "LockApp.exe", "Lock screen").samples();
    lock_screen.push_back(Json{{"type", "active"}, {"app", "dwm.exe"}});  // no timestamp: dropped
    EXPECT_TRUE(aggregate(lock_screen).empty());

    const Json kept = Script()
                          .work("09:00", "09:10", "private", "Not recorded (private)")
                          .idle("09:10", "09:30")
                          .samples();
    Json with_idle_system = kept;
    for (Json& sample : with_idle_system) {
        if (sample["type"] == "idle") {
            sample["app"] = "lockapp.exe";
        }
    }
    EXPECT_EQ(describe(aggregate(with_idle_system)),
              (Lines{"09:00-09:12 active private | Not recorded (private) | - | 100",
                     "09:12-09:30 idle lockapp.exe | Away / Inactive | - | 0"}));
    EXPECT_EQ(matcher.asked.front(), (Ask{"private", "Not recorded (private)", ""}));

    Json broken = kept;
    broken[3].erase("timestamp");
    EXPECT_THROW(aggregate(broken), ValueError);
    broken[3]["timestamp"] = "half past nine";
    EXPECT_THROW(aggregate(broken), ValueError);
    EXPECT_THROW(aggregate(Json::array({"not a sample"})), ValueError);
}

TEST_F(Aggregation, APathTheTitleDoesNotNameIsHidden) {
    Json samples =
        Script()
            .work("09:00", "09:06", "acad.exe", "2301 Site Plan.dwg",
                  "C:\\Jobs\\2301\\Site Plan.dwg")
            .work("09:06", "09:12", "revit.exe", "2301 Site Plan.dwg", "C:\\Jobs\\9999\\Other.dwg")
            .work("09:12", "09:18", "chrome.exe", "2301 portal", "https://portal.example.com/2301")
            .samples();
    const Json before = samples;
    aggregate(samples);
    EXPECT_EQ(samples, before);  // the samples themselves are never changed
    std::set<Ask> asked(matcher.asked.begin(), matcher.asked.end());
    EXPECT_TRUE(
        asked.contains({"acad.exe", "2301 Site Plan.dwg", "C:\\Jobs\\2301\\Site Plan.dwg"}));
    EXPECT_TRUE(asked.contains({"revit.exe", "2301 Site Plan.dwg", ""}));
    EXPECT_TRUE(asked.contains({"chrome.exe", "2301 portal", "https://portal.example.com/2301"}));
    for (const Ask& ask : asked) {
        EXPECT_NE(std::get<2>(ask), "C:\\Jobs\\9999\\Other.dwg");
    }
}

// Two samples' worth of one window and then another stay under the activity threshold, so the
// matcher is asked only by the runs: one question per run.
std::vector<Ask> run_questions(FakeMatcher& matcher, const Json& samples) {
    matcher.asked.clear();
    tb::aggregate_to_blocks(samples, matcher.fn());
    return matcher.asked;
}

TEST_F(Aggregation, RunsAreCutWhereTheProgramTypeOrDocumentChanges) {
    const auto two_windows = [](const std::string& app_a, const std::string& title_a,
                                const std::string& app_b, const std::string& title_b) {
        return Script()
            .work("09:00", "09:01", app_a, title_a)
            .work("09:01", "09:02", app_b, title_b)
            .samples();
    };
    EXPECT_EQ(run_questions(matcher, two_windows("acad.exe", "Level 1 Plan.rvt - Drafting",
                                                 "acad.exe", "Level 2 Plan.rvt - Drafting")),
              (std::vector<Ask>{{"acad.exe", "Level 1 Plan.rvt - Drafting", ""},
                                {"acad.exe", "Level 2 Plan.rvt - Drafting", ""}}));
    EXPECT_EQ(run_questions(matcher,
                            two_windows("olk.exe", "Inbox - Mail", "olk.exe", "Sent Items - Mail")),
              (std::vector<Ask>{{"olk.exe", "Sent Items - Mail", ""}}));  // the longer title
    EXPECT_EQ(run_questions(matcher, two_windows("sheets.exe", "Budget", "SHEETS.EXE", "Budget")),
              (std::vector<Ask>{{"sheets.exe", "Budget", ""}, {"SHEETS.EXE", "Budget", ""}}));

    // A missing program and a null one are one value, the empty program another.
    Json samples = two_windows("x", "Budget", "x", "Budget");
    samples[0].erase("app");
    samples[1]["app"] = nullptr;
    samples[2]["app"] = nullptr;
    samples[3]["app"] = "";
    EXPECT_TRUE(run_questions(matcher, samples).empty());  // no program, nothing to match
    samples[0]["type"] = "active";
    samples[1]["type"] = "busy";
    samples[3]["app"] = "acad.exe";
    EXPECT_EQ(run_questions(matcher, samples), (std::vector<Ask>{{"acad.exe", "Budget", ""}}));

    // An empty dominant title falls back to the run's first sample.
    samples = Script()
                  .work("09:00", "09:00:30", "acad.exe", "Plan")
                  .work("09:00:30", "09:01:30", "acad.exe", "")
                  .samples();
    EXPECT_EQ(run_questions(matcher, samples), (std::vector<Ask>{{"acad.exe", "Plan", ""}}));
}

TEST_F(Aggregation, APauseOfMoreThanThreeMinutesIsAnAwayGap) {
    const auto pair_apart = [](const std::string& second) {
        return Json::array({active_sample(at("09:00:00"), "acad.exe", "Plan.dwg"),
                            active_sample(at(second), "acad.exe", "Plan.dwg")});
    };
    // 180 s: one run of 210 s, enough for an active slot.
    EXPECT_EQ(describe(aggregate(pair_apart("09:03:00"))),
              (Lines{"09:00-09:06 active acad.exe | Plan.dwg | - | 100"}));
    // 181 s: two runs of 30 s with an away gap between them.
    EXPECT_EQ(describe(aggregate(pair_apart("09:03:01"))), (Lines{"09:00-09:06 gap"}));

    // The gap starts one poll after the sample before the pause: none of it falls into the
    // idle run's last slot.
    EXPECT_EQ(day(Script().idle("08:48", "09:06").work("09:20", "09:30", "acad.exe", "Plan.dwg")),
              (Lines{"08:48-09:06 idle  | Away / Inactive | - | 0", "09:06-09:18 gap",
                     "09:18-09:30 active acad.exe | Plan.dwg | - | 100"}));

    // Timestamps that go backwards are no gap: the run's block runs backwards and fills no slot.
    const Json backwards = Json::array({active_sample(at("09:10"), "acad.exe", "Plan.dwg"),
                                        active_sample(at("09:00"), "acad.exe", "Plan.dwg")});
    EXPECT_TRUE(aggregate(backwards).empty());
}

TEST_F(Aggregation, MakingTheBlockOfOneRun) {
    Json run = Script().idle("10:00", "10:02").samples();
    tb::SampleRefs refs;
    for (const Json& sample : run) {
        refs.push_back(&sample);
    }
    const tb::TimeBlock idle = tb::_make_block(refs, matcher.fn());
    EXPECT_EQ(idle.start, at(10, 0));
    EXPECT_EQ(idle.end, at(10, 2));
    EXPECT_TRUE(idle.is_idle);
    EXPECT_EQ(idle.app, "");
    EXPECT_EQ(idle.title, "");
    EXPECT_EQ(idle.engagement_percent, 0);
    EXPECT_EQ(idle.activity_mix.size(), 1U);
    EXPECT_FALSE(idle.project.has_value());
    EXPECT_TRUE(matcher.asked.empty());

    const Json one =
        Json::array({active_sample(at(10, 0), "excel.exe", "2417 Budget.xlsx", "", 6)});
    const tb::TimeBlock single = tb::_make_block({&one[0]}, matcher.fn());
    EXPECT_EQ(single.end, at(10, 0, 30));
    EXPECT_EQ(single.project->number, "2417");
    EXPECT_EQ(single.confidence, 0.8);
    EXPECT_EQ(single.engagement_percent, 80);
    EXPECT_EQ(single._activity_weights,
              (tb::ActivityWeights{{{"excel.exe", "2417 Budget.xlsx", ""}, 30.0}}));
}

TEST_F(Aggregation, ShortIdleBlocksAreDroppedAfterGridFitting) {
    // Idle for one slot: dropped; for two slots (12 minutes): kept; away gaps always stay.
    EXPECT_EQ(day(Script().work("09:00", "09:30", "acad.exe", "Plan").idle("09:30", "09:36")),
              (Lines{"09:00-09:30 active acad.exe | Plan | - | 100"}));
    EXPECT_EQ(day(Script().work("09:00", "09:30", "acad.exe", "Plan").idle("09:30", "09:41")),
              (Lines{"09:00-09:30 active acad.exe | Plan | - | 100",
                     "09:30-09:42 idle  | Away / Inactive | - | 0"}));
    EXPECT_EQ(day(Script()
                      .work("09:00", "09:30", "acad.exe", "Plan")
                      .work("09:34", "10:00", "acad.exe", "Plan")),
              (Lines{"09:00-09:30 active acad.exe | Plan | - | 100", "09:30-09:36 gap",
                     "09:36-10:00 active acad.exe | Plan | - | 100"}));
    use_slot(5);
    EXPECT_EQ(day(Script().work("09:00", "09:30", "acad.exe", "Plan").idle("09:30", "09:40")),
              (Lines{"09:00-09:30 active acad.exe | Plan | - | 100"}));
    EXPECT_EQ(day(Script().work("09:00", "09:30", "acad.exe", "Plan").idle("09:30", "09:41")),
              (Lines{"09:00-09:30 active acad.exe | Plan | - | 100",
                     "09:30-09:45 idle  | Away / Inactive | - | 0"}));
}

TEST_F(Aggregation, BlocksAreSplitAtTheFirstMidnightAfterTheirStart) {
    std::vector<tb::TimeBlock> blocks = {block("23:58", "+00:01", "acad.exe", "2301 Plan"),
                                         block("23:50", "+00:00", "acad.exe", "2301 Plan")};
    blocks[0].project = project("2301");
    blocks[0].engagement_percent = 70;
    blocks[0].activity_mix = Json::array({Json{{"app", "acad.exe"}, {"percent", 100.0}}});
    blocks[0]._activity_weights = tb::ActivityWeights{{{"acad.exe", "2301 Plan", ""}, 180.0}};
    const std::vector<tb::TimeBlock> split = tb::_split_at_midnight(blocks);
    EXPECT_EQ(describe(split), (Lines{"23:58-+00:00 active acad.exe | 2301 Plan | 2301 | 70",
                                      "+00:00-+00:01 active acad.exe | 2301 Plan | 2301 | 70",
                                      "23:50-+00:00 active acad.exe | 2301 Plan | - | none"}));
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(split[i].activity_mix, blocks[0].activity_mix);
        EXPECT_FALSE(split[i]._activity_weights.has_value());
    }

    // Two days' worth in one list: only the first midnight counts.
    tb::TimeBlock long_block = block("22:00", "+23:00", "acad.exe", "Plan");
    long_block.end = long_block.end + Duration(1);
    EXPECT_EQ(tb::_split_at_midnight({long_block}).size(), 2U);
}

// ---- Scripted days ---------------------------------------------------------------------------

TEST_F(Aggregation, AMorningOnOneDrawingLunchAwayAndAnAfternoonOfTwoProjectsAndMail) {
    const std::string plan = "2301 Site Plan.dwg - AutoCAD";
    const std::string budget = "2417 Budget.xlsx - Excel";
    const std::string inbox = "Inbox - Outlook";
    const Script script =
        Script()
            .work("08:00", "12:00", "acad.exe", plan, "C:\\Jobs\\Site Plan.dwg", 5)
            .idle("12:00", "13:00")
            .work("13:00", "14:00", "acad.exe", plan, "C:\\Jobs\\Site Plan.dwg", 5)
            .work("14:00", "14:10", "outlook.exe", inbox, "", 5)
            .work("14:10", "15:30", "excel.exe", budget, "", 5)
            .work("15:30", "15:32", "outlook.exe", inbox, "", 5)
            .work("15:32", "17:00", "excel.exe", budget, "", 5);
    const std::vector<tb::TimeBlock> blocks = aggregate(script.samples());
    EXPECT_EQ(describe(blocks),
              (Lines{"08:00-12:00 active acad.exe | " + plan + " | 2301 | 83",
                     "12:00-13:00 idle  | Away / Inactive | - | 0",
                     "13:00-14:00 active acad.exe | " + plan + " | 2301 | 83",
                     "14:00-14:12 active outlook.exe | " + inbox + " | (Admin) | 83",
                     "14:12-17:00 active excel.exe | " + budget + " | 2417 | 83"}));
    ASSERT_EQ(blocks.size(), 5U);
    EXPECT_EQ(blocks[0].activity_mix, Json::array({Json{{"app", "acad.exe"},
                                                        {"title", plan},
                                                        {"file_path", "C:\\Jobs\\Site Plan.dwg"},
                                                        {"seconds", 14400.0},
                                                        {"percent", 100.0}}}));
    EXPECT_EQ(blocks[0].display_duration(), "4h");
    // The two minutes of mail inside the afternoon's spreadsheet work stay in its mix.
    ASSERT_EQ(blocks[4].activity_mix.size(), 2U);
    EXPECT_EQ(blocks[4].activity_mix[1]["app"], "outlook.exe");
    EXPECT_EQ(blocks[4].activity_mix[1]["seconds"], 120.0);
    EXPECT_EQ(blocks[4].activity_mix[0]["seconds"], 168 * 60 - 120.0);
    // The mail slot that shares six minutes with the spreadsheet keeps both.
    EXPECT_EQ(blocks[3].activity_mix[1]["seconds"], 120.0);
}

TEST_F(Aggregation, ASleepGapBetweenTwoStretchesOfWork) {
    const Script script = Script()
                              .work("09:00:10", "09:58:40", "acad.exe", "2301 Plan.dwg")
                              .work("14:03:20", "15:00:20", "acad.exe", "2301 Plan.dwg");
    EXPECT_EQ(day(script),
              (Lines{"09:00-10:00 active acad.exe | 2301 Plan.dwg | 2301 | 100", "10:00-14:06 gap",
                     "14:06-15:00 active acad.exe | 2301 Plan.dwg | 2301 | 100"}));
}

TEST_F(Aggregation, ADayThatRunsToMidnight) {
    EXPECT_EQ(day(Script().work("22:00", "+00:00", "acad.exe", "2301 Plan.dwg")),
              (Lines{"22:00-+00:00 active acad.exe | 2301 Plan.dwg | 2301 | 100"}));
    const std::vector<tb::TimeBlock> blocks =
        aggregate(Script().work("22:00", "+00:04", "acad.exe", "2301 Plan.dwg").samples());
    EXPECT_EQ(describe(blocks),
              (Lines{"22:00-+00:00 active acad.exe | 2301 Plan.dwg | 2301 | 100",
                     "+00:00-+00:06 active acad.exe | 2301 Plan.dwg | 2301 | 100"}));
    ASSERT_EQ(blocks.size(), 2U);
    EXPECT_EQ(blocks[0].activity_mix, blocks[1].activity_mix);  // the pieces share the whole mix
}

// The night of 29 March 2026, when Berlin's clock skips from 02:00 to 03:00: an hour of real
// time sampled every 30 s from 01:30, drawing throughout, or with the user away (the input
// stops at 01:50 and comes again at 03:10, twenty minutes later), or with the computer asleep
// for those twenty minutes. The hour the clock skips is in no block: no pause while the user
// works, no part of a gap or of the time away when there is one.
TEST_F(Aggregation, TheHourTheClockSkipsIsNoPauseAndLiesInNoBlock) {
    qb_test::TzScope tz("Europe/Berlin");
    enum class Night { working, away, asleep };
    const auto night = [](Night kind) {
        const double first = foundation::to_timestamp(LocalDateTime(2026, 3, 29, 1, 30));
        Json samples = Json::array();
        for (int s = 0; s < 3600; s += 30) {
            const LocalDateTime t = foundation::from_timestamp(first + s);
            const bool gone = s >= 1200 && s < 2400;
            if (!gone || kind == Night::working) {
                samples.push_back(active_sample(t, "acad.exe", "2301 Plan.dwg", "", 1));
            } else if (kind == Night::away) {
                const int idle = s - 1200;
                samples.push_back(idle >= 720
                                      ? idle_sample(t, idle)
                                      : active_sample(t, "acad.exe", "2301 Plan.dwg", "", idle));
            }
        }
        return samples;
    };
    const auto spans = [](const std::vector<tb::TimeBlock>& blocks) {
        Lines lines;
        for (const tb::TimeBlock& b : blocks) {
            lines.push_back(foundation::strftime(b.start, "%H:%M-") +
                            foundation::strftime(b.end, "%H:%M ") +
                            (b.is_gap    ? "gap"
                             : b.is_idle ? "idle"
                                         : "active"));
        }
        return lines;
    };
    EXPECT_EQ(spans(aggregate(night(Night::working))),
              (Lines{"01:30-02:00 active", "03:00-03:30 active"}));
    // Away from the last input on: the samples before 02:00 that still showed the drawing too.
    EXPECT_EQ(spans(aggregate(night(Night::away))),
              (Lines{"01:30-01:48 active", "01:48-02:00 idle", "03:00-03:12 idle",
                     "03:12-03:30 active"}));
    EXPECT_EQ(
        spans(aggregate(night(Night::asleep))),
        (Lines{"01:30-01:48 active", "01:48-02:00 gap", "03:00-03:12 gap", "03:12-03:30 active"}));
}

TEST_F(Aggregation, TheSameMorningOnAFifteenMinuteGrid) {
    const Script script = Script()
                              .work("09:02", "09:20", "acad.exe", "2301 Plan.dwg")
                              .work("09:20", "09:21", "outlook.exe", "Inbox - Outlook")
                              .work("09:21", "09:40", "excel.exe", "2417 Budget.xlsx")
                              .work("09:50", "10:00", "excel.exe", "2417 Budget.xlsx");
    EXPECT_EQ(day(script), (Lines{"09:00-09:18 active acad.exe | 2301 Plan.dwg | 2301 | 100",
                                  "09:18-09:42 active excel.exe | 2417 Budget.xlsx | 2417 | 100",
                                  "09:42-09:48 gap",
                                  "09:48-10:00 active excel.exe | 2417 Budget.xlsx | 2417 | 100"}));
    use_slot(15);
    EXPECT_EQ(day(script), (Lines{"09:00-09:15 active acad.exe | 2301 Plan.dwg | 2301 | 100",
                                  "09:15-10:00 active excel.exe | 2417 Budget.xlsx | 2417 | 100"}));
}

}  // namespace
}  // namespace time_blocks_test
