// The recorder: idle time, building and masking a sample, one sample end to end, the return
// after an absence, the sampling thread, and the exit of a process whose recorder runs.
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "desktop_fixture.hpp"
#include "qb_test/recorded_day.hpp"
#include "quillbrook_core/time_blocks/evidence.hpp"
#include "screenshot_capture/internal.hpp"
#include "tracker/internal.hpp"

namespace desktop_test {
namespace {

namespace tr = quillbrook_core::tracker;
namespace sc = quillbrook_core::screenshot_capture;
namespace pv = quillbrook_core::privacy;
using foundation::Date;
using foundation::Duration;
using foundation::LocalDateTime;
using foundation::LocalInstant;

constexpr pd::WindowHandle WINDOW = 0x101;
const Date TODAY(2024, 3, 15);
// The fixture's clock: 2024-03-15 11:53:20 local time.
const LocalDateTime NOW(2024, 3, 15, 11, 53, 20);

// ---- Idle time -----------------------------------------------------------------------------

TEST(IdleTime, TheDifferenceIsRightAcrossTheCountersWrap) {
    struct Case {
        std::int64_t tick, last_input;
        std::uint32_t millis;
    };
    const Case cases[] = {
        {5, 4294967296 - 6, 11},
        {1000, 1000, 0},
        {100, 101, 4294967295u},
        {1500, 0, 1500},
        // A tick read as a negative 32-bit number gives what the unsigned reading gives.
        {-5, 4294967296 - 20, 15},
        {4294967296 - 5, 4294967296 - 20, 15},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tr::idle_millis(c.tick, c.last_input), c.millis) << c.tick << " " << c.last_input;
    }
}

class RecorderTest : public DesktopTest {
  protected:
    void SetUp() override {
        DesktopTest::SetUp();
        desktop_->set_state(one_window("C:\\Office\\WINWORD.EXE", "Plan - Word"));
    }
    std::vector<std::string> probes() {
        std::vector<std::string> names;
        for (const pd::FakeCall& call : desktop_->calls()) {
            names.push_back(call.probe);
        }
        return names;
    }
    Json log() { return tr::read_log(TODAY); }
};

TEST_F(RecorderTest, IdleSecondsComeFromTheLastInputThenTheTick) {
    EXPECT_DOUBLE_EQ(tr::get_idle_seconds(), 1.5);
    EXPECT_EQ(probes(), (std::vector<std::string>{"last_input_tick", "tick_count"}));
    // A last-input time that cannot be read is an error, never the whole uptime as idle time.
    desktop_->update([](pd::FakeState& s) { s.idle_millis.reset(); });
    EXPECT_THROW(tr::get_idle_seconds(), pd::DesktopError);
}

// ---- Building a sample ---------------------------------------------------------------------

class SampleTest : public RecorderTest {
  protected:
    void SetUp() override {
        RecorderTest::SetUp();
        write_prefs(Json::parse(R"({"never_record": {"apps": ["bank.exe"],
            "sites": ["clinic.example"], "labels": {"bank.exe": "Bank"}}})"));
    }
};

TEST_F(SampleTest, AWindowSampleIsMaskedWhenItsProgramOrAddressIsNeverRecord) {
    const LocalDateTime time(2024, 3, 15, 10, 0, 0, 750000);
    struct Case {
        const char* app;
        const char* title;
        const char* address;
        double idle;
        Json expected;
    };
    const Case cases[] = {
        {"Bank.exe",
         "Statement",
         "C:\\Bank\\statement.pdf",
         2.5,
         {{"timestamp", "2024-03-15T10:00:00"},
          {"type", "active"},
          {"idle_seconds", 2},
          {"app", "private"},
          {"title", "Bank (private)"},
          {"file_path", ""}}},
        {"chrome.exe",
         "Portal",
         "https://portal.clinic.example/p",
         3.5,
         {{"timestamp", "2024-03-15T10:00:00"},
          {"type", "active"},
          {"idle_seconds", 4},
          {"app", "private"},
          {"title", "Not recorded (private)"},
          {"file_path", ""}}},
        {"chrome.exe",
         "News",
         "news.example",
         0.4,
         {{"timestamp", "2024-03-15T10:00:00"},
          {"type", "active"},
          {"idle_seconds", 0},
          {"app", "chrome.exe"},
          {"title", "News"},
          {"file_path", "news.example"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tr::window_sample(time, c.idle, c.app, c.title, c.address), c.expected) << c.app;
    }
}

TEST_F(SampleTest, ANeverRecordProgramIsNamedButNothingOfItsWindowIsRead) {
    desktop_->update([](pd::FakeState& s) {
        s.processes[42].image_path = "C:\\Bank\\BANK.EXE";
        s.windows[WINDOW].title = "C:\\Bank\\statement.pdf - Bank";
    });
    EXPECT_EQ(tr::sample_window(NOW, 1.0, WINDOW), Json({{"timestamp", "2024-03-15T11:53:20"},
                                                         {"type", "active"},
                                                         {"idle_seconds", 1},
                                                         {"app", "private"},
                                                         {"title", "Bank (private)"},
                                                         {"file_path", ""}}));
    EXPECT_EQ(probes(), (std::vector<std::string>{"window_process_id", "process_image_path"}));
}

TEST_F(SampleTest, TheAddressOrFolderStandsInForAMissingDocument) {
    struct Case {
        const char* label;
        const char* image;
        const char* title;
        std::optional<std::string> address;
        std::optional<std::vector<std::string>> folders;
        std::set<std::string> existing;
        const char* file_path;
        bool asks_browser;
    };
    const Case cases[] = {
        {"browser_address",
         "C:\\Chrome\\CHROME.EXE",
         "News - Google Chrome",
         "news.example/today",
         std::nullopt,
         {},
         "news.example/today",
         true},
        {"browser_search_text",
         "C:\\Chrome\\chrome.exe",
         "Search - Google Chrome",
         "plans for x",
         std::nullopt,
         {},
         "",
         true},
        {"browser_showing_a_document",
         "C:\\Edge\\msedge.exe",
         "C:\\Jobs\\Plan.pdf - Edge",
         "file:///C:/Jobs/Plan.pdf",
         std::nullopt,
         {"C:\\Jobs\\Plan.pdf"},
         "C:\\Jobs\\Plan.pdf",
         false},
        {"explorer_folder",
         "C:\\Windows\\explorer.exe",
         "Drawings - File Explorer",
         std::nullopt,
         std::vector<std::string>{"C:\\Jobs\\Photos", "C:\\Jobs\\Drawings"},
         {},
         "C:\\Jobs\\Drawings",
         false},
        {"other_program",
         "C:\\Apps\\viewer.exe",
         "News",
         "news.example",
         std::nullopt,
         {},
         "",
         false},
    };
    for (const Case& c : cases) {
        desktop_->set_state(one_window(c.image, c.title));
        desktop_->update([&c](pd::FakeState& s) {
            s.windows[WINDOW].browser_address = c.address;
            s.windows[WINDOW].explorer_folders = c.folders;
            s.existing_paths = c.existing;
        });
        desktop_->clear_calls();
        const Json sample = tr::sample_window(NOW, 1.0, WINDOW);
        EXPECT_EQ(sample["file_path"], c.file_path) << c.label;
        EXPECT_EQ(sample["title"], c.title) << c.label;
        const std::vector<std::string> asked = probes();
        EXPECT_EQ(std::count(asked.begin(), asked.end(), "browser_address"), c.asks_browser ? 1 : 0)
            << c.label;
    }
}

// ---- One sample end to end -----------------------------------------------------------------

TEST_F(RecorderTest, AnIdleSampleAsksNothingOfTheWindow) {
    desktop_->update([](pd::FakeState& s) { s.idle_millis = 720'000; });
    tr::ActivityTracker tracker;
    tr::_sample(tracker);
    EXPECT_EQ(log(), Json::array({Json{{"timestamp", "2024-03-15T11:53:20"},
                                       {"type", "idle"},
                                       {"idle_seconds", 720},
                                       {"app", nullptr},
                                       {"title", nullptr}}}));
    EXPECT_EQ(probes(), (std::vector<std::string>{"last_input_tick", "tick_count"}));
    EXPECT_TRUE(
        sc::ScreenshotCaptureService::State::of(tr::_screenshot_service(tracker))._last_was_idle);
}

// A window change in the middle of a sample never mixes two windows in it.
TEST_F(RecorderTest, EveryProbeOfASampleAsksAboutTheWindowTakenAtItsStart) {
    sm::set_screenshots_enabled(true);
    desktop_->update([](pd::FakeState& s) {
        s.windows[0x202] = s.windows[WINDOW];
        s.windows[0x202].title = "Other window";
        s.windows[0x202].rect = pd::Rect{0, 0, 100, 100};
    });
    bool switched = false;
    desktop_->set_hook([this, &switched](const pd::FakeCall& call) {
        if (call.probe == "foreground_window" && !switched) {
            switched = true;
            desktop_->update([](pd::FakeState& s) { s.foreground = 0x202; });
        }
    });
    tr::ActivityTracker tracker;
    tr::_sample(tracker);
    desktop_->set_hook({});

    std::size_t foreground_calls = 0;
    for (const pd::FakeCall& call : desktop_->calls()) {
        if (call.probe == "foreground_window") {
            ++foreground_calls;
        } else if (call.probe.starts_with("window_")) {
            EXPECT_EQ(call.argument, WINDOW) << call.probe;
        }
    }
    EXPECT_EQ(foreground_calls, 1u);
    EXPECT_EQ(log()[0]["title"], "Plan - Word");
    const std::vector<sm::ScreenshotRecord> shots = sm::load_screenshot_records(TODAY);
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].title, "Plan - Word");
}

TEST_F(RecorderTest, AFailingScreenshotIsLoggedAndTheSampleStillRecorded) {
    sm::set_screenshots_enabled(true);
    desktop_->update([](pd::FakeState& s) { s.image = pd::Image{4, 4, {1, 2, 3}}; });
    tr::ActivityTracker tracker;
    tr::_sample(tracker);
    ASSERT_EQ(log().size(), 1u);
    EXPECT_EQ(log()[0]["app"], "WINWORD.EXE");
    const std::vector<std::string> lines = tracker_log_texts();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("screenshot failed: invalid_argument: ")) << lines[0];
}

TEST_F(RecorderTest, AFailingIdleTimeEndsTheSampleBeforeAnythingIsRecorded) {
    desktop_->update([](pd::FakeState& s) { s.idle_millis.reset(); });
    tr::ActivityTracker tracker;
    EXPECT_THROW(tr::_sample(tracker), pd::DesktopError);
    EXPECT_FALSE(fs::exists(tr::log_path_for_date(TODAY)));
    EXPECT_EQ(probes(), (std::vector<std::string>{"last_input_tick"}));
}

// While the never-record lists cannot be read, those last read from them stay in force: a
// listed program shows nothing of its window, in this process or the next.
TEST_F(RecorderTest, UnreadableListsLeaveTheListsLastReadInForce) {
    sm::set_screenshots_enabled(true);
    write_prefs({{"screenshots_enabled", true}, {"never_record", {{"apps", {"winword.exe"}}}}});
    sm::load_prefs();
    write(sm::PREFS_PATH, "{\"never_record\": ");
    sm::_forget_last_prefs_reading();  // a new process: the copy in the state folder stands
    quillbrook_core::privacy::_reset_snapshot();
    tr::ActivityTracker tracker;
    tr::_sample(tracker);
    EXPECT_EQ(log(), Json::array({Json{{"timestamp", "2024-03-15T11:53:20"},
                                       {"type", "active"},
                                       {"idle_seconds", 2},
                                       {"app", "private"},
                                       {"title", "Not recorded (private)"},
                                       {"file_path", ""}}}));
    const std::vector<std::string> asked = probes();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "window_title"), 0);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "capture"), 0);
    EXPECT_EQ(read(sm::PREFS_PATH), "{\"never_record\": ");
}

// With no reading of the lists ever made, a sample is recorded as with no lists (and, with no
// choice of screenshots read either, without a picture).
TEST_F(RecorderTest, ListsNeverReadRecordTheSampleInTheClearWithoutAPicture) {
    write(sm::PREFS_PATH, "{\"never_record\": ");
    tr::ActivityTracker tracker;
    tr::_sample(tracker);
    ASSERT_EQ(log().size(), 1u);
    EXPECT_EQ(log()[0]["app"], "WINWORD.EXE");
    EXPECT_EQ(log()[0]["title"], "Plan - Word");
    const std::vector<std::string> asked = probes();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "capture"), 0);
    EXPECT_EQ(read(sm::PREFS_PATH), "{\"never_record\": ");
}

// ---- The return after an absence -----------------------------------------------------------

struct Step {
    double at;  // seconds after NOW on the wall clock
    bool idle;
    double idle_seconds;
    std::optional<double> elapsed{};  // seconds after NOW on the monotonic clock, else `at`
};

struct AbsenceCase {
    const char* label;
    std::vector<Step> steps;
    std::vector<std::pair<double, double>> absences;  // start and return, seconds after NOW
};

TEST(Absences, StartAtTheLastInputOrTheSampleBeforeASleepAndEndAtTheReturn) {
    const AbsenceCase cases[] = {
        {"idle_run",
         {{0, false, 5},
          {30, false, 35},
          {60, true, 750},
          {90, true, 780},
          {120, false, 2},
          {150, false, 3}},
         {{60 - 750, 120}}},
        {"short_idle_below_the_threshold",
         {{0, false, 5}, {30, false, 700}, {60, false, 719}, {90, false, 1}},
         {}},
        {"sleep_gap", {{0, false, 5}, {1000, false, 1}, {1030, false, 2}}, {{0, 1000}}},
        {"gap_of_exactly_the_threshold", {{0, false, 5}, {720, false, 1}}, {}},
        {"sleep_during_an_idle_run",
         {{0, false, 5}, {30, true, 750}, {5000, false, 1}},
         {{-720, 5000}}},
        {"woken_without_the_user",
         {{0, false, 5}, {3000, true, 800}, {3030, false, 1}},
         {{0, 3030}}},
        {"first_sample_idle", {{0, true, 900}, {30, false, 1}}, {{-900, 30}}},
        {"two_absences",
         {{0, true, 800}, {30, false, 1}, {60, true, 760}, {90, true, 790}, {120, false, 1}},
         {{-800, 30}, {60 - 760, 120}}},
        {"clock_set_back", {{0, false, 5}, {-5000, false, 1, 30}, {-4970, false, 1, 60}}, {}},
        // A wall clock set an hour ahead while the user works is no absence; one set back an
        // hour while the user is away hides none.
        {"clock_set_ahead", {{0, false, 5}, {3630, false, 1, 30}, {3660, false, 2, 60}}, {}},
        {"clock_set_back_while_away",
         {{0, false, 5}, {30, true, 750}, {60 - 3600, true, 780, 60}, {90 - 3600, false, 1, 90}},
         {{30 - 750, 90 - 3600}}},
    };
    const double wall_now = foundation::to_timestamp(NOW);
    for (const AbsenceCase& c : cases) {
        tr::AbsenceWatch watch;
        std::vector<tr::Absence> seen;
        for (const Step& step : c.steps) {
            if (auto absence =
                    watch.observe(wall_now + step.at, 1000 + step.elapsed.value_or(step.at),
                                  step.idle, step.idle_seconds)) {
                seen.push_back(*absence);
            }
        }
        std::vector<tr::Absence> expected;
        for (const auto& [start, back] : c.absences) {
            expected.push_back({LocalInstant::from_timestamp(wall_now + start),
                                LocalInstant::from_timestamp(wall_now + back)});
        }
        EXPECT_EQ(seen, expected) << c.label;
    }
}

// The nights of 2026 when Berlin's clocks change, sampled every 30 s of real time: on 29 March
// the clock skips from 02:00 to 03:00, on 25 October it shows 02:00 to 03:00 twice. `left` and
// `back` are real times, as instants; the input stops at `left` and comes again at `back`. An
// absence is reported as the moments it began and ended, each with its offset, so that one
// across the change back keeps its length wherever its clock times lie.
struct NightCase {
    const char* label;
    LocalDateTime from;                             // the first sample
    double minutes;                                 // of real time sampled
    std::optional<std::pair<double, double>> away;  // left and back, minutes after `from`
    std::vector<tr::Absence> absences;
};

TEST(Absences, AChangeOfSummerTimeNeitherMakesNorHidesOne) {
    qb_test::TzScope tz("Europe/Berlin");
    // A wall time of the night and the offset it was shown with, in hours east of UTC.
    const auto at = [](int month, int day, int hour, int minute, int offset) {
        return LocalInstant{LocalDateTime(2026, month, day, hour, minute),
                            Duration::from_hours(offset)};
    };
    const NightCase cases[] = {
        // The mouse moves every second while the clock jumps from 01:59:30 to 03:00:00.
        {"spring_at_work", {2026, 3, 29, 1, 30}, 90, std::nullopt, {}},
        // Away from 01:50 to 03:10: twenty minutes, reported once, from the last input.
        {"spring_away",
         {2026, 3, 29, 1, 30},
         90,
         {{20, 40}},
         {{at(3, 29, 1, 50, 1), at(3, 29, 3, 10, 2)}}},
        {"autumn_at_work", {2026, 10, 25, 2, 30}, 90, std::nullopt, {}},
        // Away from 02:40 in summer time to 02:45 in winter time: 65 minutes, although the
        // clock times lie 5 minutes apart.
        {"autumn_away_within_the_repeated_hour",
         {2026, 10, 25, 2, 30},
         90,
         {{10, 75}},
         {{at(10, 25, 2, 40, 2), at(10, 25, 2, 45, 1)}}},
        {"autumn_away_past_it",
         {2026, 10, 25, 2, 30},
         120,
         {{10, 100}},
         {{at(10, 25, 2, 40, 2), at(10, 25, 3, 10, 1)}}},
        // Away from 02:45 in summer time to 02:10 in winter time: the return reads earlier
        // than the start, 25 minutes after it.
        {"autumn_back_before_the_start_on_the_clock",
         {2026, 10, 25, 2, 30},
         60,
         {{15, 40}},
         {{at(10, 25, 2, 45, 2), at(10, 25, 2, 10, 1)}}},
    };
    for (const NightCase& c : cases) {
        const double first = foundation::to_timestamp(c.from);
        tr::AbsenceWatch watch;
        std::vector<tr::Absence> seen;
        for (double s = 0; s < c.minutes * 60; s += tr::POLL_INTERVAL_SECONDS) {
            double idle = 1;
            if (c.away && s >= c.away->first * 60 && s < c.away->second * 60) {
                idle = s - c.away->first * 60;
            }
            const bool is_idle = idle >= tr::IDLE_THRESHOLD_MINUTES * 60;
            if (auto absence = watch.observe(first + s, 5000 + s, is_idle, idle)) {
                seen.push_back(*absence);
            }
        }
        EXPECT_EQ(seen, c.absences) << c.label;
        for (std::size_t i = 0; i < std::min(seen.size(), c.absences.size()); ++i) {
            EXPECT_EQ(seen[i].start.utc_offset, c.absences[i].start.utc_offset) << c.label;
            EXPECT_EQ(seen[i].returned_at.utc_offset, c.absences[i].returned_at.utc_offset)
                << c.label;
        }
    }
}

TEST_F(RecorderTest, TheCallbackRunsAfterTheReturningSampleIsRecordedAndMayFail) {
    std::vector<tr::Absence> reported;
    std::vector<std::size_t> log_sizes;
    bool fail = false;
    tr::ActivityTracker tracker([&](const LocalInstant& start, const LocalInstant& back) {
        reported.push_back({start, back});
        log_sizes.push_back(tr::read_log(TODAY).size());
        if (fail) {
            throw std::runtime_error("the popup could not be shown");
        }
    });
    const std::uint32_t idle_millis[] = {1000, 750'000, 1000, 800'000, 2000};
    for (const std::uint32_t millis : idle_millis) {
        pd::FakeState state = one_window("C:\\Office\\WINWORD.EXE", "Plan - Word", millis);
        desktop_->queue_state(state);
    }
    for (std::size_t i = 0; i < std::size(idle_millis); ++i) {
        fail = i == 4;
        EXPECT_NO_THROW(tr::_sample(tracker));
        clock_->advance(30);
    }
    EXPECT_EQ(reported,
              (std::vector<tr::Absence>{{LocalInstant::of(NOW + Duration::from_seconds(30 - 750)),
                                         LocalInstant::of(NOW + Duration::from_seconds(60))},
                                        {LocalInstant::of(NOW + Duration::from_seconds(90 - 800)),
                                         LocalInstant::of(NOW + Duration::from_seconds(120))}}));
    EXPECT_EQ(log_sizes, (std::vector<std::size_t>{3, 5}));
    const std::vector<std::string> lines = tracker_log_texts();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "away return callback failed: runtime_error: the popup could not be shown");
}

// The shared lunch day is what this recorder writes of such a late morning, and the readers of
// the log find the absence it reports: every active sample from its start to the return is
// away, and no other.
TEST_F(RecorderTest, ARecordedLunchIsAwayInTheLogFromWhereTheReportedAbsenceStarts) {
    const qb_test::RecordedDay day = qb_test::lunch_day(TODAY);
    // From a minute before the user gets up to a minute after the return.
    const Duration minute = Duration::from_seconds(60);
    std::vector<qb_test::RecordedSample> stretch;
    Json expected = Json::array();
    for (std::size_t i = 0; i < day.script.size(); ++i) {
        if (day.script[i].at >= day.left_at - minute && day.script[i].at <= day.back_at + minute) {
            stretch.push_back(day.script[i]);
            expected.push_back(day.samples[i]);
        }
    }
    std::vector<tr::Absence> reported;
    tr::ActivityTracker tracker([&](const LocalInstant& start, const LocalInstant& back) {
        reported.push_back({start, back});
    });
    clock_->advance((stretch.front().at - NOW).total_seconds());
    for (const qb_test::RecordedSample& s : stretch) {
        const qb_test::RecordedWindow& window = s.window ? *s.window : qb_test::LUNCH_DAY_PLAN;
        desktop_->queue_state(one_window("C:\\Programs\\" + window.app, window.title,
                                         static_cast<std::uint32_t>(s.idle_seconds * 1000)));
        tr::_sample(tracker);
        clock_->advance(tr::POLL_INTERVAL_SECONDS);
    }
    EXPECT_EQ(log(), expected);
    ASSERT_EQ(
        reported,
        (std::vector<tr::Absence>{{LocalInstant::of(day.left_at), LocalInstant::of(day.back_at)}}));

    const std::vector<bool> away = quillbrook_core::time_blocks::away_samples(log());
    ASSERT_EQ(away.size(), stretch.size());
    int marked = 0;
    for (std::size_t i = 0; i < away.size(); ++i) {
        const bool within = stretch[i].at >= day.left_at && stretch[i].at < day.back_at;
        EXPECT_EQ(away[i], within && stretch[i].window != nullptr) << stretch[i].at.isoformat();
        marked += away[i] ? 1 : 0;
    }
    EXPECT_EQ(marked, 24);  // the twelve minutes up to the idle threshold
}

// ---- The sampling thread -------------------------------------------------------------------

class ThreadTest : public RecorderTest {
  protected:
    void SetUp() override {
        RecorderTest::SetUp();
        gated_ = std::make_shared<GatedClock>(START_TIME);
        foundation::clock::set_source(gated_);
    }
    void TearDown() override {
        gated_->open();
        RecorderTest::TearDown();
    }
    std::shared_ptr<GatedClock> gated_;
};

TEST_F(ThreadTest, StartTakesTheFirstSampleAtOnceAndStopEndsTheLoopAfterItsWait) {
    desktop_->queue_state(one_window("C:\\Office\\WINWORD.EXE", "First"));
    pd::FakeState failing = one_window("C:\\Office\\WINWORD.EXE", "Second");
    failing.idle_millis.reset();
    desktop_->queue_state(failing);
    desktop_->queue_state(one_window("C:\\Office\\WINWORD.EXE", "Third"));

    tr::ActivityTracker tracker;
    EXPECT_FALSE(tracker.running());
    EXPECT_FALSE(tr::_thread_alive(tracker));
    tracker.start();
    EXPECT_TRUE(tracker.running());
    EXPECT_TRUE(tr::_thread_alive(tracker));

    ASSERT_TRUE(gated_->wait_for_waits(1));
    EXPECT_EQ(log().size(), 1u) << "the first sample needs no wait";
    gated_->pass();
    ASSERT_TRUE(gated_->wait_for_waits(2));
    gated_->pass();
    ASSERT_TRUE(gated_->wait_for_waits(3));
    const Json day = log();
    ASSERT_EQ(day.size(), 2u);
    EXPECT_EQ(day[0]["title"], "First");
    EXPECT_EQ(day[1]["title"], "Third");
    EXPECT_EQ(day[1]["timestamp"], "2024-03-15T11:54:20") << "one sample every 30 seconds";
    EXPECT_EQ(tracker_log_texts(),
              (std::vector<std::string>{"sample failed: DesktopError: the time of the last input "
                                        "cannot be read"}));

    // stop() returns at once; the thread ends after its wait and takes no further sample.
    tracker.stop();
    EXPECT_FALSE(tracker.running());
    EXPECT_TRUE(tr::_thread_alive(tracker));
    gated_->pass();
    EXPECT_TRUE(eventually([&] { return !tr::_thread_alive(tracker); }));
    EXPECT_EQ(log().size(), 2u);
    EXPECT_EQ(gated_->waits(), 3);
}

TEST_F(ThreadTest, StartingAgainWhileTheLoopWaitsKeepsThatOneLoop) {
    tr::ActivityTracker tracker;
    tracker.start();
    ASSERT_TRUE(gated_->wait_for_waits(1));
    tracker.stop();
    tracker.start();  // the stopping loop is still in its wait and goes on
    EXPECT_TRUE(tracker.running());
    gated_->pass();
    ASSERT_TRUE(gated_->wait_for_waits(2));
    EXPECT_EQ(log().size(), 2u);
    tracker.stop();
    gated_->pass();
    EXPECT_TRUE(eventually([&] { return !tr::_thread_alive(tracker); }));
    EXPECT_EQ(gated_->waits(), 2) << "one loop only";

    // Once that loop has ended, a new start makes a new one.
    tracker.start();
    ASSERT_TRUE(gated_->wait_for_waits(3));
    EXPECT_EQ(log().size(), 3u);
    tracker.stop();
}

TEST_F(ThreadTest, DestroyingARunningTrackerLeavesItsThreadToEndOnItsOwn) {
    // The callback goes with the recorder's state, which the thread keeps until it ends.
    struct Sentinel {
        explicit Sentinel(std::atomic<bool>& flag) : gone(flag) {}
        ~Sentinel() { gone = true; }
        std::atomic<bool>& gone;
    };
    std::atomic<bool> gone{false};
    auto sentinel = std::make_shared<Sentinel>(gone);
    auto tracker = std::make_unique<tr::ActivityTracker>(
        [sentinel](const LocalInstant&, const LocalInstant&) {});
    sentinel.reset();
    tracker->start();
    ASSERT_TRUE(gated_->wait_for_waits(1));
    tracker.reset();
    EXPECT_FALSE(gone) << "the waiting thread still holds the state";
    gated_->pass();
    EXPECT_TRUE(eventually([&] { return gone.load(); }));
    EXPECT_EQ(gated_->waits(), 1);
    EXPECT_EQ(log().size(), 1u) << "no sample after the tracker was destroyed";
}

// ---- Exit of the process while the recorder runs -------------------------------------------

// The child side of the exit test below; skipped in an ordinary run.
TEST(TrackerExitChild, StartsARecorderAndExitsWhileItRuns) {
    const char* mode_env = std::getenv("QB_TRACKER_EXIT_MODE");
    const char* root_env = std::getenv("QB_TRACKER_EXIT_ROOT");
    if (mode_env == nullptr || root_env == nullptr) {
        GTEST_SKIP() << "runs only as the child process of TrackerExit";
    }
    const std::string mode = mode_env;
    const fs::path root = root_env;
    ::setenv("APPDATA", (root / "roaming").c_str(), 1);
    ::setenv("LOCALAPPDATA", (root / "local").c_str(), 1);
    quillbrook_core::init();
    sm::_fix_constants();

    // Everything the recorder's thread may reach lives until the process is gone.
    auto& desktop = *new std::shared_ptr<pd::FakeBackend>(
        std::make_shared<pd::FakeBackend>(one_window("C:\\Office\\WINWORD.EXE", "Plan - Word")));
    pd::set_backend(desktop);
    auto& second_sample = *new std::atomic<bool>(false);
    if (mode == "sampling") {
        // Samples follow each other at once, and the second one is slow.
        foundation::clock::set_source(std::make_shared<foundation::clock::FakeClock>());
        auto& titles = *new std::atomic<int>(0);
        desktop->set_hook([&titles, &second_sample](const pd::FakeCall& call) {
            if (call.probe == "window_title" && ++titles == 2) {
                second_sample = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
        });
    }
    auto* tracker = new tr::ActivityTracker();
    tracker->start();
    if (mode == "sampling") {
        ASSERT_TRUE(eventually([&] { return second_sample.load(); }));
    } else {
        ASSERT_TRUE(eventually([] { return tr::load_today_log().size() == 1; }));
    }
    std::exit(0);
}

TEST(TrackerExit, TheProcessExitsCleanlyWhetherTheRecorderWaitsOrSamples) {
    struct Case {
        const char* mode;
        std::size_t samples;  // the sample in progress is let finish
    };
    for (const Case& c : {Case{"asleep", 1}, Case{"sampling", 2}}) {
        const fs::path root = qb_test::make_temp_dir(c.mode);
        fs::create_directories(root / "tmp");
        const pid_t child = qb_test::spawn(
            {"/proc/self/exe", "--gtest_filter=TrackerExitChild.*"},
            {std::string("QB_TRACKER_EXIT_MODE=") + c.mode, "QB_TRACKER_EXIT_ROOT=" + root.string(),
             // where the child's test root goes
             "TMPDIR=" + (root / "tmp").string()},
            {"QB_TRACKER_EXIT_"});
        EXPECT_EQ(qb_test::wait_child(child), 0) << c.mode;

        const fs::path logs = root / "local" / "QuillbrookTest" / "logs";
        std::vector<fs::path> days;
        for (const auto& entry : fs::directory_iterator(logs)) {
            if (entry.path().filename().string().starts_with("activity_")) {
                days.push_back(entry.path());
            }
        }
        ASSERT_EQ(days.size(), 1u) << c.mode;
        EXPECT_EQ(foundation::parse_json(qb_test::read_file(days[0])).size(), c.samples) << c.mode;
        EXPECT_FALSE(fs::exists(root / "local" / "QuillbrookTest" / "tracker.log")) << c.mode;
    }
}

}  // namespace
}  // namespace desktop_test
