// The tray without a display: menu states, the refresh, the update item, stopping, the review
// program's command line, Today So Far and the tooltip, the icon picture, and the guarded jobs of
// the minute thread and the draft loop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "docketry/store.hpp"
#include "fakes.hpp"
#include "foundation/clock.hpp"
#include "internal.hpp"
#include "outside/app_version.hpp"
#include "outside/tray_status.hpp"
#include "outside/work_hours.hpp"
#include "perchbar/perchbar.hpp"
#include "platform/desktop.hpp"
#include "qb_test/recorded_day.hpp"
#include "qb_test/support.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/notices.hpp"
#include "quillbrook_core/privacy.hpp"
#include "quillbrook_core/project_data/import.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace {

namespace fs = std::filesystem;
namespace sm = quillbrook_core::screenshot_memory;
namespace tr = quillbrook_core::tracker;
using foundation::Json;
using foundation::LocalDateTime;
using perchbar_test::FakeIcon;

class Tray : public testing::Test {
  protected:
    void SetUp() override {
        quillbrook_core::init();
        sm::save_prefs(Json::object());
        sm::_reset_screenshots_on_by_default();
        perchbar::_inbox_count = 0;
        std::error_code ignored;
        fs::remove_all(tr::LOG_DIR, ignored);
    }
    void TearDown() override { sm::save_prefs(Json::object()); }

    static Json samples(int active, int idle,
                        const std::vector<std::pair<std::string, int>>& apps = {}) {
        Json log = Json::array();
        for (const auto& [app, count] : apps) {
            for (int i = 0; i < count; ++i) {
                log.push_back({{"type", "active"}, {"app", app}});
            }
        }
        for (int i = static_cast<int>(log.size()); i < active; ++i) {
            log.push_back({{"type", "active"}, {"app", "excel.exe"}});
        }
        for (int i = 0; i < idle; ++i) {
            log.push_back({{"type", "idle"}, {"app", nullptr}});
        }
        return log;
    }
};

TEST_F(Tray, MenuItemsAndTheirStatesFollowThePreferences) {
    const auto menu = perchbar::build_menu();
    ASSERT_EQ(menu.size(), 9u);
    EXPECT_TRUE(menu[0].is_default);
    EXPECT_EQ(menu[0].current_label(), "\U0001F4CB Review Today's Time");
    EXPECT_TRUE(menu[7].separator);
    EXPECT_EQ(menu[8].current_label(), "\u23F9 Stop Recording Until Tomorrow");

    qb_test::FakeClockScope clock(1'710'500'000.0);
    const LocalDateTime now = foundation::clock::now();
    struct Case {
        bool enabled;
        std::optional<LocalDateTime> paused_until;
        bool checked;
        std::string pause_label;
        bool pause_enabled;
    };
    const Case cases[] = {
        {false, std::nullopt, false, "Pause Screenshots (30 min)", false},
        {true, std::nullopt, true, "Pause Screenshots (30 min)", true},
        {true, now + foundation::Duration::from_minutes(5), true, "Resume Screenshots", true},
        // Off while a pause is still stored: the pause can still be ended.
        {false, now + foundation::Duration::from_minutes(5), false, "Resume Screenshots", true},
        // A pause whose end has come is over.
        {true, now, true, "Pause Screenshots (30 min)", true},
    };
    for (const Case& c : cases) {
        sm::set_screenshots_enabled(c.enabled);
        sm::set_screenshots_paused_until(c.paused_until);
        EXPECT_EQ(menu[2].checked(), c.checked);
        EXPECT_EQ(menu[3].current_label(), c.pause_label);
        EXPECT_EQ(menu[3].enabled(), c.pause_enabled);
    }
    // No update is ever ready here: the item stays hidden and plain.
    EXPECT_FALSE(menu[6].visible());
    EXPECT_EQ(menu[6].current_label(), perchbar::UPDATE_LABEL);
    EXPECT_TRUE(menu[4].checked());
}

TEST_F(Tray, TheTogglesStoreAndRefreshAsEachShould) {
    qb_test::FakeClockScope clock(1'710'500'000.0);
    FakeIcon icon;
    sm::set_screenshots_enabled(true);
    perchbar::toggle_pause_screenshots(icon);
    EXPECT_TRUE(sm::screenshots_are_paused());
    EXPECT_EQ(sm::load_prefs()["screenshots_paused_until"], "2024-03-15T12:23:20");
    EXPECT_EQ(icon.images.size(), 1u);
    EXPECT_EQ(icon.menu_updates, 1);
    // Turning screenshots off ends the pause; on again starts none.
    perchbar::toggle_screenshots(icon);
    EXPECT_FALSE(sm::get_screenshots_enabled());
    EXPECT_FALSE(sm::load_prefs().contains("screenshots_paused_until"));
    perchbar::toggle_screenshots(icon);
    EXPECT_FALSE(sm::screenshots_are_paused());
    // The away prompts flip twice back to the start and redraw nothing.
    const auto redraws = icon.images.size();
    perchbar::toggle_away_prompts(icon);
    EXPECT_FALSE(sm::get_away_prompt_enabled());
    perchbar::toggle_away_prompts(icon);
    EXPECT_TRUE(sm::get_away_prompt_enabled());
    EXPECT_EQ(icon.images.size(), redraws);
}

// What the calls wrote to standard output.
std::string printed(const std::function<void()>& calls) {
    testing::internal::CaptureStdout();
    calls();
    return testing::internal::GetCapturedStdout();
}

TEST_F(Tray, PreferencesThatDoNotReadAreToldOnceAndTheCopyAToggleKeepsIsNamed) {
    qb_test::FakeClockScope clock(1'710'500'000.0);
    FakeIcon icon;
    const auto minute = [&] { perchbar::_minute_steps(icon); };
    ASSERT_EQ(sm::load_prefs(), Json::object());  // read as it was, before the edit
    // The README's line put last inside the braces, as a newcomer adds it.
    qb_test::write_file(sm::PREFS_PATH,
                        "{\n  \"working_hours\": {\"start\": \"08:30\", \"end\": \"17:30\"},\n"
                        "  \"ai_permission\": \"save\",\n}\n");
    const std::string prefs = sm::PREFS_PATH.string();
    std::string out = printed([&] {
        minute();
        minute();
    });
    ASSERT_EQ(icon.notices.size(), 1u);
    EXPECT_EQ(icon.notices[0],
              "Quillbrook: prefs.json doesn't read (line 3: a comma after the last setting); "
              "Quillbrook keeps using the settings it last read from it. JSON puts commas only "
              "between settings: remove the one after the last setting in " +
                  prefs + ".");

    // A toggle keeps the file aside before it writes, and says where it is kept.
    out += printed([&] {
        perchbar::toggle_away_prompts(icon);
        minute();
    });
    fs::path copy;
    for (const auto& entry : fs::directory_iterator(sm::CONFIG_ROOT)) {
        if (entry.path().filename().string().starts_with("prefs.unreadable-2024031")) {
            copy = entry.path();
        }
    }
    ASSERT_FALSE(copy.empty());
    ASSERT_EQ(icon.notices.size(), 2u);
    EXPECT_EQ(icon.notices[1].rfind("Quillbrook: Quillbrook could not read its preferences file " +
                                        prefs + " (line 3: a comma after the last setting)",
                                    0),
              0u);
    EXPECT_NE(icon.notices[1].find(", so it kept it as " + copy.filename().string() + " beside it"),
              std::string::npos);

    // Another edit that does not read is another change of the file: told again.
    qb_test::write_file(sm::PREFS_PATH, "{\"ai_permission\": save}");
    out += printed(minute);
    ASSERT_EQ(icon.notices.size(), 3u);
    EXPECT_NE(icon.notices[2].find("expecting value at line 1, column 19"), std::string::npos);
    // Standard output carries each sentence too, for a tray started from a terminal.
    for (const std::string& notice : icon.notices) {
        EXPECT_NE(out.find(notice.substr(std::string("Quillbrook: ").size()) + "\n"),
                  std::string::npos);
    }
    qb_test::write_file(sm::PREFS_PATH, "{}");
    fs::remove(copy);
}

TEST_F(Tray, TheUsualSlipWhileTheTrayRunsOrBeforeItStartsTurnsNothingOnAndSaysWhatIsInUse) {
    namespace pv = quillbrook_core::privacy;
    FakeIcon icon;
    // A data folder in use, which would turn screenshots on were no choice stored.
    qb_test::write_file(sm::PROJECTS_CSV_PATH, "Project Number,Project Name\n24017,Riverside\n");
    const std::string prefs = sm::PREFS_PATH.string();
    const std::string good =
        "{\n  \"screenshots_enabled\": false,\n  \"never_record\": {\"apps\": "
        "[\"spotify.exe\"]}\n}\n";
    const std::string slipped =
        "{\n  \"screenshots_enabled\": false,\n  \"never_record\": {\"apps\": [\"spotify.exe\"]},\n"
        "  \"ai_permission\": \"save\",\n}\n";
    const perchbar::Picture off = perchbar::create_tray_icon("off");
    const auto menu = perchbar::build_menu();
    // What a start and a minute show: the icon, the menu's check, the tooltip, the samples.
    const auto expect_off_with_spotify_kept_out = [&](bool kept_out) {
        EXPECT_EQ(perchbar::get_screenshot_mode(), "off");
        EXPECT_FALSE(menu[2].checked());
        EXPECT_FALSE(sm::get_screenshots_enabled());
        perchbar::refresh_tray_state(icon);
        EXPECT_EQ(icon.images.back(), off);
        EXPECT_NE(icon.title.find("screenshots off"), std::string::npos) << icon.title;
        EXPECT_EQ(pv::is_private_app("spotify.exe"), kept_out);
        EXPECT_FALSE(pv::is_private_app("word.exe"));
    };
    qb_test::write_file(sm::PREFS_PATH, good);
    printed([&] {
        expect_off_with_spotify_kept_out(true);
        perchbar::_tell_screenshots_default(icon);
        perchbar::_minute_steps(icon);
    });
    EXPECT_TRUE(icon.notices.empty());

    // The slip, while the tray runs.
    qb_test::write_file(sm::PREFS_PATH, slipped);
    const std::string kept =
        "prefs.json doesn't read (line 4: a comma after the last setting); Quillbrook keeps "
        "using the settings it last read from it. JSON puts commas only between settings: "
        "remove the one after the last setting in " +
        prefs + ".";
    const std::string out = printed([&] {
        perchbar::_tell_screenshots_default(icon);
        perchbar::_minute_steps(icon);
        perchbar::_minute_steps(icon);
    });
    EXPECT_EQ(icon.notices, std::vector<std::string>{"Quillbrook: " + kept});
    EXPECT_EQ(out, kept + "\n");
    expect_off_with_spotify_kept_out(true);

    // A start while it stands: the settings last read, from the copy the last reading left.
    const auto start_again = [] {
        sm::_forget_last_prefs_reading();
        sm::_reset_screenshots_on_by_default();
    };
    const auto told_now = [] {
        std::vector<std::string> sentences;
        for (const auto& file : quillbrook_core::notices::unreadable_files()) {
            sentences.push_back(file.sentence);
        }
        return sentences;
    };
    start_again();
    expect_off_with_spotify_kept_out(true);
    EXPECT_FALSE(sm::take_screenshots_on_by_default());
    EXPECT_EQ(told_now(), std::vector<std::string>{kept});

    // A first start with the slip in the file, no reading ever made: no screenshots, and
    // samples recorded as with no never-record list, and the notice says so.
    fs::remove(sm::STATE_ROOT / "prefs_last_read.json");
    start_again();
    expect_off_with_spotify_kept_out(false);
    EXPECT_FALSE(sm::take_screenshots_on_by_default());
    EXPECT_EQ(told_now(),
              std::vector<std::string>{
                  "prefs.json doesn't read (line 4: a comma after the last setting); Quillbrook "
                  "has no earlier reading of it, so until it is mended it takes no screenshots, "
                  "keeps no program or site out of the record and uses its defaults for every "
                  "other setting. JSON puts commas only between settings: remove the one after "
                  "the last setting in " +
                  prefs + "."});
    EXPECT_EQ(qb_test::read_file(sm::PREFS_PATH), slipped);
    // Mended, so that the next test's start writes over no file that does not read.
    qb_test::write_file(sm::PREFS_PATH, "{}");
    fs::remove(sm::PROJECTS_CSV_PATH);
    fs::remove(sm::PROJECTS_STORE_PATH);
}

TEST_F(Tray, ASettingThatCannotBeUsedIsToldOncePerValueWithTheValueUsed) {
    FakeIcon icon;
    const auto minute = [&] { perchbar::_minute_steps(icon); };
    const std::string prefs = sm::PREFS_PATH.string();
    const auto permission = [&](const std::string& found) {
        return "The setting \"ai_permission\" in " + prefs + " is " + found +
               ", which Quillbrook cannot use (it takes one of \"suggest\" or \"save\"), so it "
               "uses \"suggest\".";
    };
    const std::string hours =
        "The setting \"working_hours\" in " + prefs +
        " is \"weekdays 9 to 5\", which Quillbrook cannot use (it takes an object such as "
        "{\"days\": [1, 2, 3, 4, 5], \"start\": \"08:30\", \"end\": \"17:30\"}, its days 1 to 7 "
        "for Monday to Sunday and its start before its end), so it uses {\"days\": [1, 2, 3, 4, "
        "5], \"start\": \"07:00\", \"end\": \"19:00\"}.";
    qb_test::write_file(sm::PREFS_PATH,
                        R"({"ai_permission": 5, "working_hours": "weekdays 9 to 5", )"
                        R"("screenshots_enabled": false})");
    const std::string out = printed([&] {
        minute();
        minute();
    });
    // One notice, since a notice replaces the one before it; a line each on standard output.
    ASSERT_EQ(icon.notices.size(), 1u);
    EXPECT_EQ(icon.notices[0], "Quillbrook: " + permission("5") + "\n" + hours);
    EXPECT_EQ(out, permission("5") + "\n" + hours + "\n");

    // A change of the file that leaves them as they were tells nothing again.
    printed([&] {
        perchbar::toggle_away_prompts(icon);
        minute();
    });
    EXPECT_EQ(icon.notices.size(), 1u);
    // Another wrong value is told, alone; mended and then wrong as before, it is told again.
    const auto set_permission = [&](const Json& value) {
        Json document = sm::load_prefs();
        document["ai_permission"] = value;
        sm::save_prefs(document);
        printed(minute);
    };
    set_permission("Save");
    ASSERT_EQ(icon.notices.size(), 2u);
    EXPECT_EQ(icon.notices[1], "Quillbrook: " + permission("\"Save\""));
    set_permission("save");
    EXPECT_EQ(icon.notices.size(), 2u);
    set_permission(5);
    ASSERT_EQ(icon.notices.size(), 3u);
    EXPECT_EQ(icon.notices[2], "Quillbrook: " + permission("5"));
}

TEST_F(Tray, AStartOnADataFolderInUseSaysOnceThatScreenshotsAreOnAndHowToTurnThemOff) {
    FakeIcon icon;
    qb_test::write_file(sm::PROJECTS_CSV_PATH, "Project Number,Project Name\n24017,Riverside\n");
    // A start: the icon's first picture asks the screenshot mode, then the minute thread runs.
    const auto start = [&] {
        return printed([&] {
            EXPECT_EQ(perchbar::get_screenshot_mode(), "on");
            perchbar::_tell_screenshots_default(icon);  // the tooltip thread at once
            perchbar::_minute_steps(icon);
        });
    };
    const std::string out = start();
    const std::string notice = perchbar::screenshots_on_by_default();
    ASSERT_EQ(icon.notices, std::vector<std::string>{"Quillbrook: " + notice});
    EXPECT_EQ(out, notice + "\n");
    EXPECT_NE(notice.find("uncheck \"Screenshots On\" in the tray menu, or set "
                          "\"screenshots_enabled\": false in " +
                          sm::PREFS_PATH.string()),
              std::string::npos);

    // The next start finds the answer stored, and a start that found it off by a new data
    // folder's default has nothing to say either.
    sm::_reset_screenshots_on_by_default();
    start();
    EXPECT_EQ(icon.notices.size(), 1u);
    fs::remove(sm::PROJECTS_CSV_PATH);
    sm::save_prefs(Json::object());
    sm::_reset_screenshots_on_by_default();
    printed([&] {
        EXPECT_EQ(perchbar::get_screenshot_mode(), "off");
        perchbar::_minute_steps(icon);
    });
    EXPECT_EQ(icon.notices.size(), 1u);
}

TEST_F(Tray, AProjectListThatCannotBeReadIsToldOncePerChangeOfTheFile) {
    namespace pd = quillbrook_core::project_data;
    FakeIcon icon;
    fs::remove(sm::PROJECTS_STORE_PATH);
    // Chosen, so that screenshots on by a data folder's default are not among what is told.
    sm::set_screenshots_enabled(false);
    const std::string list = pd::DEFAULT_CSV_PATH.string();
    const auto hourly_pass_and_two_minutes = [&] {
        printed([&] {
            pd::load_projects();
            perchbar::_minute_steps(icon);
            perchbar::_minute_steps(icon);
        });
    };
    qb_test::write_file(pd::DEFAULT_CSV_PATH, "Project Number;Project Name\n24017;Riverside\n");
    hourly_pass_and_two_minutes();
    ASSERT_EQ(icon.notices.size(), 1u);
    EXPECT_EQ(icon.notices[0].rfind("Quillbrook: The project list " + list +
                                        " could not be read: its first line must name the columns",
                                    0),
              0u);
    EXPECT_NE(icon.notices[0].find("its fields separated by ';'"), std::string::npos);

    qb_test::write_file(pd::DEFAULT_CSV_PATH, "Job No,Job Name\n24017,Riverside\n");
    hourly_pass_and_two_minutes();
    ASSERT_EQ(icon.notices.size(), 2u);
    EXPECT_NE(icon.notices[1].find("holds \"Job No\", \"Job Name\""), std::string::npos);

    // Mended: the next pass reads it, and there is nothing more to tell.
    qb_test::write_file(pd::DEFAULT_CSV_PATH, "Project Number,Project Name\n24017,Riverside\n");
    hourly_pass_and_two_minutes();
    EXPECT_EQ(icon.notices.size(), 2u);
    EXPECT_EQ(pd::load_projects().size(), 1u);
    fs::remove(pd::DEFAULT_CSV_PATH);
    fs::remove(sm::PROJECTS_STORE_PATH);
}

TEST_F(Tray, TheUpdateItemSaysUpdatesComeWithThePackagesAndKeepsRecording) {
    FakeIcon icon;
    perchbar::restart_to_update(icon);  // nothing ready: nothing happens
    EXPECT_TRUE(icon.notices.empty());
    perchbar::install_if_away(icon);
    EXPECT_FALSE(icon.stopped);
}

TEST_F(Tray, StoppingMarksTheUsersStopAndEndsTheIcon) {
    FakeIcon icon;
    perchbar::quit_tracker(icon);
    EXPECT_TRUE(icon.stopped);
    EXPECT_TRUE(outside::tray_status::resuming_after_stop());
    EXPECT_FALSE(outside::tray_status::stop_times().empty());
    // A status that cannot be written still lets the program end.
    qb_test::write_file(outside::tray_status::stops_path(), "not json");
    FakeIcon second;
    perchbar::quit_tracker(second);
    EXPECT_TRUE(second.stopped);
    fs::remove(outside::tray_status::stops_path());
}

TEST_F(Tray, TheDataFolderOpensOrTheUserIsToldWhereItIs) {
    // The desktop's opener, as a fake on PATH: it notes its argument and ends with the status.
    const fs::path dir = qb_test::make_temp_dir("opener");
    const fs::path seen = dir / "seen";
    fs::create_directories(dir / "bin");
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((dir / "bin").string() + ":" + old_path).c_str(), 1);
    for (const int status : {3, 0}) {
        const fs::path opener = dir / "bin" / "xdg-open";
        qb_test::write_file(opener, "#!/bin/sh\nprintf '%s' \"$1\" > '" + seen.string() +
                                        "'\nexit " + std::to_string(status) + "\n");
        fs::permissions(opener, fs::perms::owner_all);
        FakeIcon icon;
        perchbar::open_log_folder(icon);
        EXPECT_TRUE(fs::is_directory(tr::LOG_DIR));
        EXPECT_EQ(qb_test::read_file(seen), tr::LOG_DIR.string());
        if (status == 0) {
            EXPECT_TRUE(icon.notices.empty());
        } else {
            ASSERT_EQ(icon.notices.size(), 1u);
            EXPECT_EQ(icon.notices[0],
                      "Quillbrook: The data folder could not be opened on this desktop. You'll "
                      "find it at " +
                          tr::LOG_DIR.string());
        }
    }
    ::setenv("PATH", old_path.c_str(), 1);
}

TEST_F(Tray, WithoutANotificationAreaTheUserIsToldHowToStop) {
    const std::string start =
        "This desktop has no notification area, so Quillbrook shows no icon; it is recording all "
        "the same, and its icon appears when a notification area starts. To stop recording, run: ";
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/perchbar", "/usr/bin/perchbar --stop"},
        // A path a shell would split or read otherwise is quoted for it.
        {"/opt/My Apps/perchbar", "'/opt/My Apps/perchbar' --stop"},
        {"/home/o'neil/$bin/perchbar", "'/home/o'\\''neil/$bin/perchbar' --stop"},
    };
    for (const auto& [program, command] : cases) {
        EXPECT_EQ(perchbar::no_tray_notice(program), start + command);
    }
}

TEST_F(Tray, TheReviewProgramGetsAnArgumentListOrTheUserANotice) {
    std::vector<std::vector<std::string>> started;
    perchbar::ScopedLinks links([&](perchbar::Links& l) {
        l.start_program = [&](const std::vector<std::string>& argv) {
            started.push_back(argv);
            return std::optional<pid_t>(4242);
        };
    });
    FakeIcon icon;
    // Nothing to start: the click says where the inbox can be settled instead.
    perchbar::open_review_app(icon);
    EXPECT_TRUE(started.empty());
    ASSERT_EQ(icon.notices.size(), 1u);
    EXPECT_EQ(icon.notices[0], std::string("Quillbrook: ") + perchbar::NO_REVIEW_PROGRAM);

    // A configured launcher, with a subject full of shell characters kept as one argument.
    const fs::path launcher = qb_test::make_temp_dir("review") / "review app";
    qb_test::write_file(launcher, "#!/bin/sh\n");
    Json prefs = sm::load_prefs();
    prefs["review_launcher_path"] = "  " + launcher.string() + " ";
    sm::save_prefs(prefs);
    const std::vector<std::string> args =
        perchbar::_new_entry_args(LocalDateTime(2025, 3, 3, 9, 5, 40),
                                  LocalDateTime(2025, 3, 3, 9, 47), "Plan; rm -rf ~ $(x)");
    const std::vector<std::string> copy = args;
    EXPECT_TRUE(perchbar::launch_review_app(args));
    EXPECT_EQ(args, copy);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0],
              (std::vector<std::string>{launcher.string(), "--new-entry", "2025-03-03T09:05",
                                        "2025-03-03T09:47", "Plan; rm -rf ~ $(x)"}));
    EXPECT_EQ(perchbar::_new_entry_args(LocalDateTime(2025, 3, 3, 9, 5),
                                        LocalDateTime(2025, 3, 3, 9, 47), "")
                  .size(),
              3u);
    // A launcher that cannot be started is an error for the caller.
    perchbar::ScopedLinks refusing([](perchbar::Links& l) {
        l.start_program = [](const std::vector<std::string>&) { return std::optional<pid_t>(); };
    });
    EXPECT_THROW(perchbar::launch_review_app(), perchbar::ReviewLaunchError);
}

TEST_F(Tray, TodaySoFarCountsHalfMinutesAndTheAppsUsedMost) {
    EXPECT_EQ(perchbar::today_so_far(Json::array(), "on"), "Nothing tracked yet today.");
    // The worked example: 300 active, 90 idle, Excel 200 and Outlook 100.
    EXPECT_EQ(
        perchbar::today_so_far(samples(300, 90, {{"EXCEL.EXE", 200}, {"outlook.exe", 100}}), "on"),
        "At the computer:  2.5 hours\nAway:  45 min\nScreenshots:  on\n\nUsed most:\n"
        "  \u2022 Excel: 1.7 hours\n  \u2022 Outlook: 50 min");
    struct Case {
        int active, idle;
        std::string first_line;
        bool away_line;
    };
    const Case cases[] = {{3, 0, "At the computer:  2 min", false},
                          {5, 1, "At the computer:  2 min", false},
                          {119, 2, "At the computer:  60 min", true},
                          {120, 0, "At the computer:  1.0 hours", false},
                          {150, 0, "At the computer:  1.2 hours", false}};
    for (const Case& c : cases) {
        const std::string text = perchbar::today_so_far(samples(c.active, c.idle), "off");
        EXPECT_EQ(text.substr(0, text.find('\n')), c.first_line);
        EXPECT_EQ(text.find("Away:  ") != std::string::npos, c.away_line) << text;
    }
    // Only idle samples: no "Used most"; seven apps: five listed, ties in first-seen order;
    // an empty app counts as Other.
    EXPECT_EQ(perchbar::today_so_far(samples(0, 2), "paused"),
              "At the computer:  0 min\nAway:  1 min\nScreenshots:  paused");
    const std::string seven = perchbar::today_so_far(samples(0, 0,
                                                             {{"a.exe", 1},
                                                              {"b.exe", 3},
                                                              {"", 3},
                                                              {"d.exe", 1},
                                                              {"e.exe", 2},
                                                              {"f.exe", 1},
                                                              {"g.exe", 1}}),
                                                     "on");
    EXPECT_NE(seven.find("Used most:\n  \u2022 B: 2 min\n  \u2022 Other: 2 min\n  \u2022 E: 1 min\n"
                         "  \u2022 A: 0 min\n  \u2022 D: 0 min"),
              std::string::npos)
        << seven;
    EXPECT_EQ(seven.find("F:"), std::string::npos);
}

TEST_F(Tray, TodaySoFarNamesTheProductsOwnWindowsQuillbrook) {
    // What the recorder takes of the tray's own Today box, and of the editor beside it.
    const auto own = static_cast<std::uint32_t>(::getpid());
    platform::desktop::FakeState state;
    state.windows[0x101] = {.title = "Quillbrook - Today", .pid = own};
    state.windows[0x102] = {.title = "notes.txt - gedit", .pid = 42};
    state.processes[own].image_path = "/opt/quillbrook/perchbar";
    state.processes[42].image_path = "/usr/bin/gedit";
    platform::desktop::ScopedBackend desktop(
        std::make_shared<platform::desktop::FakeBackend>(state));
    Json log = Json::array();
    LocalDateTime at(2024, 3, 15, 9, 0);
    for (const platform::desktop::WindowHandle window :
         {0x101, 0x101, 0x101, 0x101, 0x102, 0x102}) {
        log.push_back(tr::sample_window(at, 1.0, window));
        at = at + foundation::Duration::from_seconds(30);
    }
    EXPECT_EQ(log[0]["app"], "Quillbrook");
    EXPECT_EQ(perchbar::today_so_far(log, "on"),
              "At the computer:  3 min\nScreenshots:  on\n\nUsed most:\n"
              "  \u2022 Quillbrook: 2 min\n  \u2022 Gedit: 1 min");
}

// Lunch is time away from the last input on: the twelve minutes the recorder wrote the drawing
// left in front as active, before it knew, count with the idle samples, as the absence that the
// recorder hands over (11:59:58 to 12:29:37) has them.
TEST_F(Tray, TodaySoFarCountsARecordedLunchAsAwayFromTheLastInput) {
    const qb_test::RecordedDay day = qb_test::lunch_day(foundation::clock::today());
    EXPECT_EQ(perchbar::today_so_far(day.samples, "on"),
              "At the computer:  54 min\nAway:  30 min\nScreenshots:  on\n\nUsed most:\n"
              "  \u2022 AutoCAD: 24 min\n  \u2022 Outlook: 18 min\n  \u2022 Excel: 12 min");
    tr::save_log(day.samples);
    const std::string tooltip = perchbar::get_today_summary();
    EXPECT_NE(tooltip.find(" \u00B7 0.9h tracked today \u00B7 "), std::string::npos) << tooltip;
}

TEST_F(Tray, TheTooltipShowsHoursScreenshotsAndTheInbox) {
    tr::save_log(samples(420, 0));
    sm::set_screenshots_enabled(true);
    perchbar::_inbox_count = 2;
    EXPECT_EQ(perchbar::get_today_summary(),
              std::string("Quillbrook ") + outside::app_version::APP_VERSION +
                  " \u00B7 3.5h tracked today \u00B7 screenshots on \u00B7 2 in your Inbox");
    perchbar::_inbox_count = 0;
    sm::set_screenshots_enabled(false);
    EXPECT_EQ(perchbar::get_screenshot_mode(), "off");
    const std::string off = perchbar::get_today_summary();
    EXPECT_EQ(off.substr(off.size() - 15), "screenshots off");
}

// ---- The picture ----

using Pixel = std::array<std::uint8_t, 4>;

TEST_F(Tray, TheDrawnFaceCarriesTheRingOfItsModeAndTheInboxDot) {
    const fs::path none = qb_test::make_temp_dir("no-icon") / "quillbrook.ico";
    const perchbar::Picture on = perchbar::_tray_icon_image("on", none);
    ASSERT_EQ(on.width, 32);
    ASSERT_EQ(on.height, 32);
    EXPECT_EQ(on.at(0, 0)[3], 0);                         // transparent corner
    EXPECT_EQ(on.at(1, 16), (Pixel{61, 186, 111, 255}));  // the green ring's left edge
    const perchbar::Picture off = perchbar::_tray_icon_image("off", none);
    EXPECT_EQ(off.at(1, 16), (Pixel{232, 85, 85, 255}));
    const perchbar::Picture paused = perchbar::_tray_icon_image("paused", none);
    EXPECT_EQ(paused.at(1, 16), (Pixel{240, 160, 48, 255}));
    EXPECT_EQ(paused.at(24, 24), (Pixel{240, 160, 48, 255}));
    EXPECT_EQ(paused.at(16, 24), (Pixel{240, 160, 48, 255}));
    EXPECT_NE(on.at(24, 24), (Pixel{240, 160, 48, 255}));
    // Another mode word: no marks at all.
    const perchbar::Picture plain = perchbar::_tray_icon_image("sleeping", none);
    EXPECT_NE(plain.at(1, 16), on.at(1, 16));

    const perchbar::Picture dotted = perchbar::_apply_inbox_dot(on, true);
    EXPECT_EQ(dotted.at(25, 5), (Pixel{74, 158, 255, 255}));
    EXPECT_EQ(perchbar::_apply_inbox_dot(on, false), on);
    EXPECT_EQ(on.at(25, 5), perchbar::_tray_icon_image("on", none).at(25, 5));  // input unchanged
}

// Icon files written by Pillow (Debian's Python and its python3-pil). Each frame is "side mode
// r,g,b[,a]" in a mode of Pillow's (RGBA, RGB, P, L, 1); "half" after it leaves the left half
// transparent. The frames are stored as PNG or as bitmaps, the two forms icon files hold.
fs::path pillow_icon(const fs::path& path, const std::string& stored,
                     const std::vector<std::string>& frames) {
    static const std::string script = R"(
import sys
from PIL import Image
out, stored, frames = sys.argv[1], sys.argv[2], []
for spec in sys.argv[3:]:
    words = spec.split()
    side, mode, colour = int(words[0]), words[1], tuple(int(v) for v in words[2].split(','))
    image = Image.new('RGBA', (side, side), colour if len(colour) == 4 else colour + (255,))
    if 'half' in words:
        image.paste((0, 0, 0, 0), (0, 0, side // 2, side))
    frames.append(image if mode == 'RGBA' else image.convert('RGB').convert(mode))
frames.sort(key=lambda f: -f.size[0])
frames[0].save(out, format='ICO', sizes=[f.size for f in frames], append_images=frames[1:],
               bitmap_format=stored)
)";
    std::vector<std::string> argv{"/usr/bin/python3", "-c", script, path.string(), stored};
    argv.insert(argv.end(), frames.begin(), frames.end());
    EXPECT_EQ(qb_test::wait_child(qb_test::spawn(argv)), 0) << "Pillow could not write " << path;
    return path;
}

TEST_F(Tray, AnIconFileGivesItsThirtyTwoPixelImageOrItsLargest) {
    const fs::path dir = qb_test::make_temp_dir("icons");
    struct Case {
        std::string stored;
        std::vector<std::string> frames;
        Pixel at_centre;
    };
    const Case cases[] = {
        {"png", {"16 RGBA 255,0,0", "32 RGBA 0,255,0", "48 RGBA 0,0,255"}, {0, 255, 0, 255}},
        {"png", {"16 RGBA 255,0,0", "256 RGBA 0,0,255"}, {0, 0, 255, 255}},
        {"png", {"32 P 51,102,204"}, {51, 102, 204, 255}},
        {"png", {"32 L 90,90,90"}, {90, 90, 90, 255}},
        {"bmp", {"16 RGBA 255,0,0", "32 RGBA 0,255,0", "48 RGBA 0,0,255"}, {0, 255, 0, 255}},
        {"bmp", {"16 RGB 255,0,0", "64 RGB 10,20,30"}, {10, 20, 30, 255}},
        {"bmp", {"32 RGB 200,100,50"}, {200, 100, 50, 255}},
        {"bmp", {"32 P 51,102,204"}, {51, 102, 204, 255}},
        {"bmp", {"48 P 51,102,204"}, {51, 102, 204, 255}},
        {"bmp", {"32 1 255,255,255"}, {255, 255, 255, 255}},
        {"bmp", {"32 RGBA 10,200,30,128"}, {10, 200, 30, 128}},
        // Only smaller images: the largest is scaled up.
        {"png", {"16 RGBA 255,0,0", "24 RGBA 0,0,255"}, {0, 0, 255, 255}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const fs::path icon =
            pillow_icon(dir / ("icon" + std::to_string(n++) + ".ico"), c.stored, c.frames);
        const perchbar::Picture picture = perchbar::_tray_icon_image("none", icon);
        ASSERT_EQ(picture.width, 32);
        ASSERT_EQ(picture.height, 32);
        EXPECT_EQ(picture.at(16, 16), c.at_centre) << c.stored << " " << c.frames.front();
        EXPECT_EQ(picture.at(1, 1), c.at_centre) << c.stored << " " << c.frames.front();
    }
}

TEST_F(Tray, AnIconsTransparencyIsKeptAndLendsTheEdgesNoColour) {
    const fs::path dir = qb_test::make_temp_dir("clear-icons");
    for (const std::string stored : {"png", "bmp"}) {
        for (const std::string side : {"32", "48", "256"}) {
            const fs::path icon = pillow_icon(dir / (stored + side + ".ico"), stored,
                                              {side + " RGBA 200,30,40 half"});
            const perchbar::Picture picture = perchbar::_tray_icon_image("none", icon);
            SCOPED_TRACE(stored + " " + side);
            EXPECT_EQ(picture.at(2, 16), (Pixel{0, 0, 0, 0}));
            EXPECT_EQ(picture.at(29, 16), (Pixel{200, 30, 40, 255}));
            // Next to the edge of a scaled picture: partly covered, never darkened.
            const Pixel edge = picture.at(16, 16);
            EXPECT_GT(edge[3], 0);
            EXPECT_EQ((Pixel{edge[0], edge[1], edge[2], 255}), (Pixel{200, 30, 40, 255}));
        }
    }
}

TEST_F(Tray, AFileThatIsNoReadableIconGivesTheDrawnFace) {
    const fs::path dir = qb_test::make_temp_dir("bad-icons");
    const perchbar::Picture face = perchbar::_tray_icon_image("on", dir / "missing.ico");
    const std::string good =
        qb_test::read_file(pillow_icon(dir / "good.ico", "bmp", {"32 RGB 200,100,50"}));
    const std::string png =
        qb_test::read_file(pillow_icon(dir / "good-png.ico", "png", {"32 RGB 200,100,50"}));
    std::string wrong_type = good;
    wrong_type[2] = 2;  // a cursor file
    std::string past_the_end = good;
    past_the_end[21] = '\x7f';  // the image's offset lies far beyond the file
    std::string garbled_png = png;
    garbled_png[6 + 16 + 20] ^= 0x55;  // inside the PNG's header chunk: its checksum fails
    const std::pair<std::string, std::string> bad[] = {
        {"empty", ""},
        {"text", "not an icon at all"},
        {"cut short", good.substr(0, good.size() / 2)},
        {"directory only", good.substr(0, 22)},
        {"cursor", wrong_type},
        {"past the end", past_the_end},
        {"garbled PNG", garbled_png},
        {"a PNG file", png.substr(6 + 16)},
    };
    for (const auto& [name, bytes] : bad) {
        const fs::path icon = dir / (name + ".ico");
        qb_test::write_file(icon, bytes);
        EXPECT_EQ(perchbar::_tray_icon_image("on", icon), face) << name;
    }
}

// ---- The minute thread and the draft loop ----

TEST_F(Tray, TheMinuteCountsTheInboxAndTheNoticesAndRedraws) {
    const auto today = foundation::clock::today();
    docketry::update(today, [](Json& doc) {
        doc["drafts"].push_back({{"id", "d1"}, {"status", "proposed"}});
        doc["drafts"].push_back({{"id", "d2"}, {"status", "accepted"}});
        doc["questions"].push_back({{"id", "q1"}, {"status", "open"}});
        return 0;
    });
    quillbrook_core::notices::post_notice("perchbar-test", "A notice for the badge");
    FakeIcon icon;
    perchbar::_minute_steps(icon);
    EXPECT_EQ(perchbar::_inbox_count.load(), 3);
    ASSERT_EQ(icon.images.size(), 1u);
    EXPECT_EQ(icon.images[0].at(25, 5), (Pixel{74, 158, 255, 255}));
    EXPECT_NE(icon.title.find("3 in your Inbox"), std::string::npos);

    // An unreadable inbox keeps the last count, and the redraw still runs.
    qb_test::write_file(docketry::path_for(today), "{ broken");
    perchbar::_minute_steps(icon);
    EXPECT_EQ(perchbar::_inbox_count.load(), 3);
    EXPECT_EQ(icon.images.size(), 2u);
    fs::remove(docketry::path_for(today));
    quillbrook_core::notices::clear_notice("perchbar-test");
}

// The planner posts to the week before today and the gap finder to that week and today: the
// badge counts what waits over those days, and nothing before them or after today.
TEST_F(Tray, TheBadgeCountsWhatWaitsOverTheDaysThePlannersPostTo) {
    const auto today = foundation::clock::today();
    const auto day = [&](int offset) { return today + foundation::Duration::from_days(offset); };
    const auto post = [](const foundation::Date& date, const char* kind, int count,
                         const char* status) {
        docketry::update(date, [&](Json& doc) {
            for (int i = 0; i < count; ++i) {
                doc[kind].push_back(
                    {{"id", std::string(kind) + std::to_string(i)}, {"status", status}});
            }
            return 0;
        });
    };
    post(day(-1), "drafts", 3, "proposed");
    post(day(-1), "drafts", 1, "accepted");
    post(day(-7), "questions", 5, "open");
    post(day(0), "questions", 1, "open");
    post(day(-8), "drafts", 2, "proposed");
    post(day(1), "questions", 1, "open");
    FakeIcon icon;
    perchbar::_minute_steps(icon);
    EXPECT_EQ(perchbar::_inbox_count.load(), 9);
    ASSERT_EQ(icon.images.size(), 1u);
    EXPECT_EQ(icon.images[0].at(25, 5), (Pixel{74, 158, 255, 255}));
    EXPECT_NE(icon.title.find(" \u00B7 9 in your Inbox"), std::string::npos) << icon.title;
    for (const int offset : {-8, -7, -1, 0, 1}) {
        fs::remove(docketry::path_for(day(offset)));
    }
}

TEST_F(Tray, EveryDraftRowIsGuardedOnItsOwn) {
    std::vector<std::string> ran;
    perchbar::ScopedLinks links([&](perchbar::Links& l) {
        l.tallywright_run_recent = [&](const perchbar::ProjectList&,
                                       const perchbar::CalendarProvider&) {
            ran.push_back("tallywright");
            throw std::runtime_error("the planner fell over");
        };
        l.lapsefinder_run_recent = [&](const perchbar::ProjectList&,
                                       const perchbar::CalendarProvider& calendar) {
            ran.push_back("lapsefinder");
            EXPECT_EQ(calendar(foundation::Date(2024, 3, 15)), std::nullopt);  // not signed in
        };
    });
    const auto jobs = perchbar::draft_jobs();
    std::vector<std::string> names;
    for (const auto& job : jobs) {
        names.push_back(job.name);
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"tallywright", "lapsefinder", "work_hours", "fresh_start",
                                        "screenshots", "temp_cleanup", "firm_admin", "auto_update",
                                        "ai_onboarding", "experience_report", "error_reports"}));
    EXPECT_EQ(perchbar::_run_jobs(jobs), (std::vector<std::string>{"tallywright"}));
    EXPECT_EQ(ran, (std::vector<std::string>{"tallywright", "lapsefinder"}));

    // Within a row, a failing first call skips the second; the next row still runs.
    std::vector<std::string> order;
    const std::vector<perchbar::DraftJob> rows = {{"first",
                                                   [&] {
                                                       order.push_back("check_in");
                                                       throw std::runtime_error("down");
                                                       order.push_back("admin_notices");
                                                   }},
                                                  {"second", [&] { order.push_back("tick"); }}};
    EXPECT_EQ(perchbar::_run_jobs(rows), (std::vector<std::string>{"first"}));
    EXPECT_EQ(order, (std::vector<std::string>{"check_in", "tick"}));
}

// In a child: the crash log is the process's for the rest of its life.
TEST_F(Tray, OnlyAFailureThatIsNoStdExceptionReachesTheCrashLogAndTheLoopsGoOn) {
    const fs::path log = qb_test::make_temp_dir("loop-crash") / "tray_crash.log";
    const auto rows_go_on = [] {
        std::vector<std::string> order;
        const std::vector<perchbar::DraftJob> rows = {
            {"first", [] { throw std::runtime_error("down"); }},
            {"second", [] { throw 42; }},
            {"third", [&] { order.push_back("third"); }}};
        return perchbar::_run_jobs(rows) == std::vector<std::string>{"first", "second"} &&
               order == std::vector<std::string>{"third"};
    };
    EXPECT_EXIT(
        {
            outside::tray_status::log_crashes(log);
            std::_Exit(rows_go_on() ? 0 : 1);  // no exit-time leak check in the child
        },
        testing::ExitedWithCode(0), "");
    const std::string text = qb_test::read_file(log);
    EXPECT_EQ(text.find("down"), std::string::npos) << text;
    EXPECT_NE(text.find("  A failure of an unknown kind in the tray's second step; the loop goes "
                        "on\n"),
              std::string::npos)
        << text;
}

TEST_F(Tray, TheCalendarProviderGivesEventsOnlyForASignedInDayWithoutError) {
    using perchbar::CalendarEvent;
    bool signed_in = true;
    perchbar::DayEvents day;
    perchbar::ScopedLinks links([&](perchbar::Links& l) {
        l.calendar_signed_in = [&] { return signed_in; };
        l.load_calendar_events_with_status = [&](const foundation::Date&) { return day; };
    });
    const foundation::Date date(2024, 3, 15);
    EXPECT_EQ(perchbar::_calendar_for(date), std::vector<CalendarEvent>{});  // a day without events
    day.events = {CalendarEvent{"Stand-up", LocalDateTime(2024, 3, 15, 9),
                                LocalDateTime(2024, 3, 15, 9, 15), "", "", true}};
    EXPECT_EQ(perchbar::_calendar_for(date)->size(), 1u);
    day.error = "The calendar couldn't be reached.";
    EXPECT_EQ(perchbar::_calendar_for(date), std::nullopt);
    signed_in = false;
    day.error.reset();
    EXPECT_EQ(perchbar::_calendar_for(date), std::nullopt);
}

}  // namespace
