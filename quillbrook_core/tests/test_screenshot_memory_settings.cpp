// The screenshot, pause, keep-period, away-prompt, review-program and fresh-start settings.
#include "appdata_fixture.hpp"
#include "foundation/errors.hpp"
#include "foundation/json.hpp"
#include "foundation/time.hpp"
#include "screenshot_memory/internal.hpp"

namespace appdata_test {
namespace {

using foundation::Date;
using foundation::Json;
using foundation::LocalDateTime;

class SettingsTest : public AppDataTest {
  protected:
    void store(const Json& prefs) { write(sm::PREFS_PATH, foundation::write_json(prefs)); }
    Json stored() { return sm::load_prefs(); }
};

// ---- Whether screenshots are on ------------------------------------------------------------

struct InstallCase {
    const char* label;
    std::vector<std::string> files;  // relative to DATA_ROOT; a trailing "/" makes a folder
    bool in_use;
};

void PrintTo(const InstallCase& c, std::ostream* out) {
    *out << c.label;
}

class FirstAnswerTest : public SettingsTest, public ::testing::WithParamInterface<InstallCase> {};

TEST_P(FirstAnswerTest, ComputedFromTheDataOnDiskAndStored) {
    for (const std::string& name : GetParam().files) {
        if (name.back() == '/') {
            fs::create_directories(sm::DATA_ROOT / name);
        } else {
            write(sm::DATA_ROOT / name, "");
        }
    }
    sm::_reset_screenshots_on_by_default();
    EXPECT_EQ(sm::_was_in_use(), GetParam().in_use);
    EXPECT_EQ(sm::get_screenshots_enabled(), GetParam().in_use);
    EXPECT_EQ(stored(), Json({{"screenshots_enabled", GetParam().in_use}}));
    // On by that default, not by the user's choice, is for the user to hear, once.
    EXPECT_EQ(sm::take_screenshots_on_by_default(), GetParam().in_use);
    EXPECT_FALSE(sm::take_screenshots_on_by_default());
}

TEST_F(SettingsTest, ScreenshotsOnByTheDataFoldersDefaultAreToldOnceAndNeverAfterAChoice) {
    write(sm::PROJECTS_CSV_PATH, "");
    // The stored answer of an earlier start is no default any more.
    sm::_reset_screenshots_on_by_default();
    store({{"screenshots_enabled", true}});
    EXPECT_TRUE(sm::get_screenshots_enabled());
    EXPECT_FALSE(sm::take_screenshots_on_by_default());

    // Preferences that do not read keep the choice last read from them: nothing to tell.
    write(sm::PREFS_PATH, "{broken");
    EXPECT_TRUE(sm::get_screenshots_enabled());
    EXPECT_FALSE(sm::take_screenshots_on_by_default());

    // A choice made before it was told leaves nothing to tell.
    sm::_reset_screenshots_on_by_default();
    store(Json::object());
    EXPECT_TRUE(sm::get_screenshots_enabled());
    sm::set_screenshots_enabled(true);
    EXPECT_FALSE(sm::take_screenshots_on_by_default());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstAnswerTest,
    ::testing::Values(
        InstallCase{"new_installation", {}, false},
        InstallCase{"project_store", {"projects.json"}, true},
        InstallCase{"older_project_list", {"projects.csv"}, true},
        InstallCase{"a_screenshot_folder", {"screenshots/2024-03-15/"}, true},
        InstallCase{"empty_folders_and_activity_logs",
                    {"screenshots/", "logs/activity_2024-03-15.json"},
                    false},
        InstallCase{"an_entries_file", {"logs/entries_2024-03-15.json"}, true},
        InstallCase{"entries_name_not_matching", {"logs/entries_2024-03-15.json.bak"}, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SettingsTest, AStoredBooleanIsTheAnswerAndAnythingElseMeansNoneAndStays) {
    write(sm::PROJECTS_CSV_PATH, "");
    store({{"screenshots_enabled", false}});
    EXPECT_FALSE(sm::get_screenshots_enabled());

    store({{"other", 1}, {"screenshots_enabled", "yes"}});
    EXPECT_FALSE(sm::get_screenshots_enabled());
    EXPECT_FALSE(sm::take_screenshots_on_by_default());
    EXPECT_EQ(stored(), Json({{"other", 1}, {"screenshots_enabled", "yes"}}));

    sm::set_screenshots_enabled(false);
    EXPECT_FALSE(sm::get_screenshots_enabled());
}

TEST_F(SettingsTest, ADocumentThatNeverReadMeansNoScreenshotsAndIsNotWritten) {
    write(sm::PROJECTS_CSV_PATH, "");
    write(sm::PREFS_PATH, "{broken");
    EXPECT_FALSE(sm::get_screenshots_enabled());
    EXPECT_FALSE(sm::get_screenshots_enabled());
    EXPECT_EQ(read(sm::PREFS_PATH), "{broken");
    EXPECT_EQ(names_in(sm::CONFIG_ROOT), std::vector<std::string>{"prefs.json"});
}

// ---- Keep period and expiry ----------------------------------------------------------------

struct KeepCase {
    const char* label;
    Json stored;  // null: absent
    int days;
};

void PrintTo(const KeepCase& c, std::ostream* out) {
    *out << c.label;
}

class KeepDaysTest : public SettingsTest, public ::testing::WithParamInterface<KeepCase> {};

TEST_P(KeepDaysTest, OnlyTheChoicesCount) {
    if (!GetParam().stored.is_null()) {
        store({{"screenshot_keep_days", GetParam().stored}});
    }
    EXPECT_EQ(sm::get_screenshot_keep_days(), GetParam().days);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeepDaysTest,
    ::testing::Values(KeepCase{"absent", nullptr, 60}, KeepCase{"not_a_choice", 30, 60},
                      KeepCase{"text", "90", 60}, KeepCase{"boolean", true, 60},
                      KeepCase{"ninety", 90, 90}, KeepCase{"forty_five_as_float", 45.0, 45}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SettingsTest, SettingAKeepPeriodOutsideTheChoicesIsRefused) {
    sm::set_screenshot_keep_days(90);
    try {
        sm::set_screenshot_keep_days(30);
        ADD_FAILURE() << "30 was accepted";
    } catch (const foundation::ValueError& e) {
        EXPECT_STREQ(e.what(), "Screenshots are kept for one of (45, 60, 90) days.");
    }
    EXPECT_EQ(stored(), Json({{"screenshot_keep_days", 90}}));
}

TEST_F(SettingsTest, ExpiryRemovesOnlyDayFoldersOlderThanTheKeepPeriod) {
    const Date today(2024, 5, 1);
    for (const char* day : {"2024-03-01", "2024-03-02", "2024-02-01", "2024-05-09", "20240101"}) {
        write(sm::SCREENSHOT_ROOT / day / "a.jpg", "jpeg");
    }
    fs::create_directories(sm::SCREENSHOT_ROOT / "tmp");
    write(sm::SCREENSHOT_ROOT / "2023-01-01", "a file, not a day folder");
    // A cached day that expiry removes is read anew afterwards.
    sm::ScreenshotRecord record{
        "s1", LocalDateTime(2024, 3, 1, 9), "app", "t", "a.jpg", "event_capture", "ab", true};
    sm::save_screenshot_records(Date(2024, 3, 1), {record});
    ASSERT_EQ(sm::load_screenshot_records(Date(2024, 3, 1)).size(), 1u);

    EXPECT_EQ(sm::expire_screenshots(today), 2);

    // 61 and 90 days old go; 60 days old and later stay. The basic-form name is another
    // spelling of a date whose extended-form folder does not exist, so it stays.
    EXPECT_EQ(
        names_in(sm::SCREENSHOT_ROOT),
        (std::vector<std::string>{"2023-01-01", "2024-03-02", "2024-05-09", "20240101", "tmp"}));
    EXPECT_TRUE(sm::load_screenshot_records(Date(2024, 3, 1)).empty());
}

TEST_F(SettingsTest, ExpiryDefaultsToTodayAndCountsNothingWithoutFolders) {
    EXPECT_EQ(sm::expire_screenshots(), 0);
    write(sm::SCREENSHOT_ROOT / "2024-01-10" / "a.jpg", "");  // 65 days before the fake today
    write(sm::SCREENSHOT_ROOT / "2024-01-20" / "a.jpg", "");
    EXPECT_EQ(sm::expire_screenshots(), 1);
    EXPECT_EQ(names_in(sm::SCREENSHOT_ROOT), std::vector<std::string>{"2024-01-20"});
}

// ---- Pause ---------------------------------------------------------------------------------

TEST_F(SettingsTest, APauseEndingLaterPausesAndAnEndedOneIsCleared) {
    const LocalDateTime now(2024, 3, 15, 10, 0, 0);
    sm::set_screenshots_paused_until(LocalDateTime(2024, 3, 15, 10, 1, 0, 500'000));
    EXPECT_EQ(stored()["screenshots_paused_until"], "2024-03-15T10:01:00");
    EXPECT_TRUE(sm::screenshots_are_paused(now));
    EXPECT_TRUE(stored().contains("screenshots_paused_until"));

    EXPECT_FALSE(sm::screenshots_are_paused(LocalDateTime(2024, 3, 15, 10, 1, 0)));
    EXPECT_FALSE(stored().contains("screenshots_paused_until"));
    EXPECT_EQ(sm::get_screenshots_paused_until(), std::nullopt);
}

TEST_F(SettingsTest, ThePauseUsesTheClockWhenNoTimeIsGiven) {
    const LocalDateTime now = foundation::clock::now();
    sm::set_screenshots_paused_until(now + foundation::Duration::from_minutes(30));
    EXPECT_TRUE(sm::screenshots_are_paused());
    clock_->advance(30 * 60);
    EXPECT_FALSE(sm::screenshots_are_paused());
    sm::set_screenshots_paused_until(std::nullopt);
    EXPECT_EQ(stored(), Json::object());
}

struct PauseCase {
    const char* label;
    Json stored;
    std::optional<LocalDateTime> until;
};

void PrintTo(const PauseCase& c, std::ostream* out) {
    *out << c.label;
}

class PauseValueTest : public SettingsTest, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(PauseValueTest, UnusableValuesGiveNoPauseAndStay) {
    store({{"screenshots_paused_until", GetParam().stored}});
    EXPECT_EQ(sm::get_screenshots_paused_until(), GetParam().until);
    if (!GetParam().until) {
        EXPECT_FALSE(sm::screenshots_are_paused(LocalDateTime(2024, 1, 1)));
        EXPECT_EQ(stored()["screenshots_paused_until"], GetParam().stored);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PauseValueTest,
    ::testing::Values(PauseCase{"date_time", "2024-03-15T10:30:00",
                                LocalDateTime(2024, 3, 15, 10, 30)},
                      PauseCase{"date_alone_is_midnight", "2024-03-15", LocalDateTime(2024, 3, 15)},
                      PauseCase{"not_a_date_time", "soon", std::nullopt},
                      PauseCase{"empty", "", std::nullopt}, PauseCase{"number", 5, std::nullopt},
                      PauseCase{"zoned", "2024-03-15T10:30:00+01:00", std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- Fresh start, review program, prompts ---------------------------------------------------

struct FreshCase {
    const char* label;
    Json stored;  // null: absent
    std::optional<Date> date;
};

void PrintTo(const FreshCase& c, std::ostream* out) {
    *out << c.label;
}

class FreshStartTest : public SettingsTest, public ::testing::WithParamInterface<FreshCase> {};

TEST_P(FreshStartTest, OnlyACalendarDateCounts) {
    if (!GetParam().stored.is_null()) {
        store({{"fresh_start_date", GetParam().stored}});
    }
    EXPECT_EQ(sm::get_fresh_start(), GetParam().date);
}

INSTANTIATE_TEST_SUITE_P(Cases, FreshStartTest,
                         ::testing::Values(FreshCase{"absent", nullptr, std::nullopt},
                                           FreshCase{"empty", "", std::nullopt},
                                           FreshCase{"impossible", "2024-02-30", std::nullopt},
                                           FreshCase{"false", false, std::nullopt},
                                           FreshCase{"date", "2024-03-15", Date(2024, 3, 15)}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(SettingsTest, FreshStartIsStoredAsIsoTextAndRemovedByNone) {
    sm::set_fresh_start(Date(2024, 3, 5));
    EXPECT_EQ(stored(), Json({{"fresh_start_date", "2024-03-05"}}));
    EXPECT_EQ(sm::get_fresh_start(), Date(2024, 3, 5));
    sm::set_fresh_start(std::nullopt);
    EXPECT_EQ(stored(), Json::object());
}

TEST_F(SettingsTest, ReviewLauncherPathIsTrimmedText) {
    EXPECT_EQ(sm::get_review_launcher_path(), std::nullopt);
    for (const Json& unusable : {Json("   "), Json(7)}) {
        store({{"review_launcher_path", unusable}});
        EXPECT_EQ(sm::get_review_launcher_path(), std::nullopt);
    }
    store({{"review_launcher_path", "  C:\\Apps\\Review.exe \t"}});
    EXPECT_EQ(sm::get_review_launcher_path(), "C:\\Apps\\Review.exe");
}

TEST_F(SettingsTest, PromptFlagsHaveTheirDefaultsForAnythingButTrueOrFalse) {
    EXPECT_TRUE(sm::get_away_prompt_enabled());
    EXPECT_FALSE(sm::get_screenshots_intro_shown());
    store({{"away_prompt_enabled", 0}, {"screenshots_intro_shown", "yes"}});
    EXPECT_TRUE(sm::get_away_prompt_enabled());
    EXPECT_FALSE(sm::get_screenshots_intro_shown());
    store({{"away_prompt_enabled", false}, {"screenshots_intro_shown", true}});
    EXPECT_FALSE(sm::get_away_prompt_enabled());
    EXPECT_TRUE(sm::get_screenshots_intro_shown());
    sm::set_away_prompt_enabled(true);
    sm::set_screenshots_intro_shown(false);
    EXPECT_EQ(stored(), Json({{"away_prompt_enabled", true}, {"screenshots_intro_shown", false}}));
}

}  // namespace
}  // namespace appdata_test
