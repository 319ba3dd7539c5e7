// The application name, the per-user folders, the legacy migration and init().
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "appdata_fixture.hpp"
#include "quillbrook_core/init.hpp"
#include "screenshot_memory/internal.hpp"

namespace appdata_test {
namespace {

struct NameCase {
    const char* label;
    std::optional<std::string> env;  // nullopt: unset
    std::string app_name;
};

void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.label;
}

class AppNameTest : public AppDataTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(AppNameTest, NameIsTrimmedWithTheDefaultForBlankAndFoldersEndInIt) {
    const NameCase& c = GetParam();
    if (c.env) {
        ::setenv("QUILLBROOK_APP_NAME", c.env->c_str(), 1);
    } else {
        ::unsetenv("QUILLBROOK_APP_NAME");
    }
    sm::_fix_constants();
    EXPECT_EQ(sm::APP_NAME, c.app_name);
    EXPECT_EQ(sm::CONFIG_ROOT, roaming_ / c.app_name);
    EXPECT_EQ(sm::DATA_ROOT, local_ / c.app_name);
    EXPECT_EQ(sm::LEGACY_APP_ROOT, home_ / c.app_name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppNameTest,
    ::testing::Values(NameCase{"unset", std::nullopt, "Quillbrook"},
                      NameCase{"empty", "", "Quillbrook"}, NameCase{"blanks", " \t ", "Quillbrook"},
                      NameCase{"default_with_blanks", "  Quillbrook \n", "Quillbrook"},
                      NameCase{"other_case", "quillbrook", "quillbrook"},
                      NameCase{"other", "Acme Time", "Acme Time"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(AppDataTest, EveryPathConstantHasItsPlace) {
    const fs::path config = roaming_ / "QuillbrookTest";
    const fs::path data = local_ / "QuillbrookTest";
    const std::vector<std::pair<fs::path, fs::path>> expected = {
        {sm::CONFIG_ROOT, config},
        {sm::DATA_ROOT, data},
        {sm::APP_ROOT, data},
        {sm::PREFS_PATH, config / "prefs.json"},
        {sm::MS_TOKEN_PATH, config / "ms_token.json"},
        {sm::GOOGLE_TOKEN_PATH, config / "google_token.json"},
        {sm::GOOGLE_CLIENT_CONFIG_PATH, config / "google_oauth_client.json"},
        {sm::PROJECTS_CSV_PATH, data / "projects.csv"},
        {sm::PROJECTS_STORE_PATH, data / "projects.json"},
        {sm::PRIVATE_PROJECTS_PATH, data / "private_projects.json"},
        {sm::SCREENSHOT_ROOT, data / "screenshots"},
        {sm::STATE_ROOT, data / "state"},
        {sm::LOG_ROOT, data / "logs"},
        {sm::LEGACY_WEXMOOR_ROOT, home_ / "Wexmoor_TimeTracker"},
    };
    for (const auto& [actual, want] : expected) {
        EXPECT_EQ(actual, want);
    }
    EXPECT_EQ(sm::LEGACY_ROOTS,
              (std::vector<fs::path>{home_ / "QuillbrookTest", home_ / "Wexmoor_TimeTracker"}));
    EXPECT_EQ(sm::_legacy_paths("logs"),
              (std::vector<fs::path>{home_ / "QuillbrookTest" / "logs",
                                     home_ / "Wexmoor_TimeTracker" / "logs"}));
    // Fixing the constants creates nothing.
    EXPECT_FALSE(fs::exists(config));
    EXPECT_FALSE(fs::exists(data));
}

// Sets or unsets (nullopt) an environment variable for the life of the object.
class EnvVar {
  public:
    EnvVar(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            previous_ = old;
        }
        set(value);
    }
    ~EnvVar() { set(previous_); }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

  private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    const char* name_;
    std::optional<std::string> previous_;
};

TEST_F(AppDataTest, EmptyProfileVariablesFallBackToTheBaseFoldersOfTheDesktop) {
    const fs::path config_home = root_ / "xdg-config";
    const fs::path data_home = root_ / "xdg-data";
    struct Case {
        const char* label;
        std::optional<std::string> xdg_config, xdg_data;
        fs::path config, data;
    };
    const Case cases[] = {
        {"unset", std::nullopt, std::nullopt, home_ / ".config", home_ / ".local" / "share"},
        {"empty", "", "", home_ / ".config", home_ / ".local" / "share"},
        {"set", config_home.string(), data_home.string(), config_home, data_home},
        {"relative is ignored", "cfg", "data", home_ / ".config", home_ / ".local" / "share"},
    };
    ::setenv("APPDATA", "", 1);
    ::unsetenv("LOCALAPPDATA");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EnvVar config("XDG_CONFIG_HOME", c.xdg_config);
        EnvVar data("XDG_DATA_HOME", c.xdg_data);
        sm::_fix_constants();
        EXPECT_EQ(sm::CONFIG_ROOT, c.config / "QuillbrookTest");
        EXPECT_EQ(sm::DATA_ROOT, c.data / "QuillbrookTest");
    }
    EXPECT_FALSE(fs::exists(home_ / ".config")) << "fixing the constants creates nothing";
}

TEST_F(AppDataTest, FoldersInTheEarlierFallbackStayInUseUntilTheDesktopsOnesExist) {
    EnvVar config("XDG_CONFIG_HOME", std::nullopt);
    EnvVar data("XDG_DATA_HOME", std::nullopt);
    ::unsetenv("APPDATA");
    ::unsetenv("LOCALAPPDATA");
    const fs::path earlier_config = home_ / "AppData" / "Roaming" / "QuillbrookTest";
    const fs::path earlier_data = home_ / "AppData" / "Local" / "QuillbrookTest";
    write(earlier_config / "prefs.json", R"({"kept": true})");
    write(earlier_data / "logs" / "activity_2024-03-14.jsonl", "{}\n");
    sm::_fix_constants();
    EXPECT_EQ(sm::CONFIG_ROOT, earlier_config);
    EXPECT_EQ(sm::DATA_ROOT, earlier_data);
    EXPECT_EQ(sm::load_prefs(), sm::Json({{"kept", true}}));
    EXPECT_TRUE(foundation::files::in_private_folder(earlier_data / "logs"));

    // Once the user has moved a folder to its desktop place (or it exists there for another
    // reason), that one is used; each folder on its own.
    fs::create_directories(home_ / ".local" / "share");
    fs::rename(earlier_data, home_ / ".local" / "share" / "QuillbrookTest");
    sm::_fix_constants();
    EXPECT_EQ(sm::CONFIG_ROOT, earlier_config);
    EXPECT_EQ(sm::DATA_ROOT, home_ / ".local" / "share" / "QuillbrookTest");
    fs::create_directories(home_ / ".config" / "QuillbrookTest");
    sm::_fix_constants();
    EXPECT_EQ(sm::CONFIG_ROOT, home_ / ".config" / "QuillbrookTest");
    // A variable that is set always wins.
    ::setenv("APPDATA", roaming_.c_str(), 1);
    sm::_fix_constants();
    EXPECT_EQ(sm::CONFIG_ROOT, roaming_ / "QuillbrookTest");
}

TEST_F(AppDataTest, WhatTheApplicationWritesInItsFoldersIsTheUsersAlone) {
    const mode_t previous_umask = ::umask(022);
    sm::save_prefs({{"screenshots_enabled", true}});
    const sm::Date day(2024, 3, 15);
    sm::save_screenshot_records(day, {});
    sm::upsert_block_state(day, sm::LocalDateTime(2024, 3, 15, 9),
                           sm::LocalDateTime(2024, 3, 15, 10), "resolved", "test");
    foundation::files::write_log_line(sm::LOG_ROOT / "tray.log", "started");
    ::umask(previous_umask);
    const auto mode = [](const fs::path& path) { return fs::status(path).permissions(); };
    for (const fs::path& folder :
         {sm::CONFIG_ROOT, sm::DATA_ROOT, sm::SCREENSHOT_ROOT, sm::SCREENSHOT_ROOT / "2024-03-15",
          sm::STATE_ROOT, sm::LOG_ROOT}) {
        EXPECT_EQ(mode(folder), fs::perms::owner_all) << folder;
    }
    for (const fs::path& file : {sm::PREFS_PATH, sm::_screenshot_metadata_path(day),
                                 sm::_block_state_path(day), sm::LOG_ROOT / "tray.log"}) {
        EXPECT_EQ(mode(file), fs::perms::owner_read | fs::perms::owner_write) << file;
    }
}

// ---- Migration ------------------------------------------------------------------------------

class MigrationTest : public AppDataTest {
  protected:
    const char* app_name() const override { return "Quillbrook"; }
    fs::path app_root() const { return home_ / "Quillbrook"; }
    fs::path wexmoor_root() const { return home_ / "Wexmoor_TimeTracker"; }
};

TEST_F(MigrationTest, EachItemComesFromTheFirstRootThatHoldsIt) {
    write(app_root() / "prefs.json", R"({"from": "app"})");
    write(wexmoor_root() / "prefs.json", R"({"from": "wexmoor"})");
    write(wexmoor_root() / "projects.csv", "number,name\n");
    write(app_root() / "google_oauth_client.json", "{}");
    write(wexmoor_root() / "logs" / "activity_2024-03-14.json", "[]");
    write(app_root() / "state" / "notices.json", "[]");
    write(wexmoor_root() / "state" / "other.json", "[]");
    write(app_root() / "projects.json", "not an item of the migration");

    sm::migrate_legacy_app_data();

    EXPECT_EQ(read(sm::PREFS_PATH), R"({"from": "app"})");
    EXPECT_EQ(read(sm::PROJECTS_CSV_PATH), "number,name\n");
    EXPECT_EQ(read(sm::GOOGLE_CLIENT_CONFIG_PATH), "{}");
    EXPECT_EQ(names_in(sm::LOG_ROOT), std::vector<std::string>{"activity_2024-03-14.json"});
    EXPECT_EQ(names_in(sm::STATE_ROOT), std::vector<std::string>{"notices.json"});
    EXPECT_FALSE(fs::exists(sm::SCREENSHOT_ROOT));
    EXPECT_FALSE(fs::exists(sm::PROJECTS_STORE_PATH));
    // The legacy roots are only read.
    EXPECT_EQ(read(wexmoor_root() / "prefs.json"), R"({"from": "wexmoor"})");
    EXPECT_TRUE(fs::exists(wexmoor_root() / "logs" / "activity_2024-03-14.json"));
}

TEST_F(MigrationTest, TreesKeepTheirTimesAndPermissions) {
    const fs::path legacy = app_root() / "screenshots";
    write(legacy / "2024-03-14" / "a.jpg", "jpeg");
    write(legacy / "2024-03-15" / "b.jpg", "jpeg2");
    write(app_root() / "prefs.json", "{}");
    fs::permissions(app_root() / "prefs.json", fs::perms::owner_read | fs::perms::group_read);
    fs::permissions(legacy / "2024-03-14", static_cast<fs::perms>(0755));
    const std::int64_t file_time = 1'600'000'000'123'456'789;
    const std::int64_t folder_time = 1'500'000'000'000'000'000;
    set_mtime_ns(legacy / "2024-03-14" / "a.jpg", file_time);
    set_mtime_ns(legacy / "2024-03-14", folder_time);
    set_mtime_ns(app_root() / "prefs.json", file_time);

    sm::migrate_legacy_app_data();

    EXPECT_EQ(read(sm::SCREENSHOT_ROOT / "2024-03-14" / "a.jpg"), "jpeg");
    EXPECT_EQ(read(sm::SCREENSHOT_ROOT / "2024-03-15" / "b.jpg"), "jpeg2");
    EXPECT_EQ(mtime_ns(sm::SCREENSHOT_ROOT / "2024-03-14" / "a.jpg"), file_time);
    EXPECT_EQ(mtime_ns(sm::SCREENSHOT_ROOT / "2024-03-14"), folder_time);
    EXPECT_EQ(mtime_ns(sm::PREFS_PATH), file_time);
    // The read-only attribute comes along; what the old folder let other accounts read does not.
    EXPECT_EQ(fs::status(sm::PREFS_PATH).permissions(), fs::perms::owner_read);
    EXPECT_EQ(fs::status(sm::SCREENSHOT_ROOT / "2024-03-14").permissions(), fs::perms::owner_all);
    // No temporary copy is left beside a target.
    EXPECT_EQ(names_in(sm::CONFIG_ROOT), std::vector<std::string>{"prefs.json"});
}

TEST_F(MigrationTest, ExistingTargetsAreNeverOverwritten) {
    write(app_root() / "prefs.json", R"({"legacy": true})");
    write(app_root() / "logs" / "entries_2024-03-14.json", "[]");
    write(app_root() / "projects.csv", "legacy");
    write(sm::PREFS_PATH, "");  // present though empty and unreadable
    fs::create_directories(sm::LOG_ROOT);
    fs::create_symlink(root_ / "nowhere", sm::PROJECTS_CSV_PATH);  // even a dangling link

    sm::migrate_legacy_app_data();

    EXPECT_EQ(read(sm::PREFS_PATH), "");
    EXPECT_TRUE(fs::is_empty(sm::LOG_ROOT));
    EXPECT_TRUE(fs::is_symlink(sm::PROJECTS_CSV_PATH));
}

TEST_F(MigrationTest, AFailedTreeEndsTheRunAndLaterRunsLeaveItPartial) {
    write(app_root() / "logs" / "activity_2024-03-14.json", "[]");
    fs::create_symlink(root_ / "nowhere", app_root() / "logs" / "broken.json");
    write(app_root() / "screenshots" / "2024-03-14" / "a.jpg", "jpeg");
    write(app_root() / "state" / "s.json", "[]");

    std::vector<std::string> problems;
    try {
        sm::_copy_first_existing_dir_if_missing(sm::_legacy_paths("logs"), root_ / "probe");
        ADD_FAILURE() << "the copy reported no problem";
    } catch (const sm::CopyTreeError& e) {
        problems = e.problems();
    }
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("broken.json"), std::string::npos);

    sm::migrate_legacy_app_data();
    // The copy went on past the broken file, then the run stopped.
    EXPECT_EQ(names_in(sm::LOG_ROOT), std::vector<std::string>{"activity_2024-03-14.json"});
    EXPECT_FALSE(fs::exists(sm::SCREENSHOT_ROOT));
    EXPECT_FALSE(fs::exists(sm::STATE_ROOT));

    write(app_root() / "logs" / "entries_2024-03-14.json", "[]");
    sm::migrate_legacy_app_data();
    EXPECT_EQ(names_in(sm::LOG_ROOT), std::vector<std::string>{"activity_2024-03-14.json"});
    EXPECT_TRUE(fs::exists(sm::SCREENSHOT_ROOT / "2024-03-14" / "a.jpg"));
    EXPECT_TRUE(fs::exists(sm::STATE_ROOT / "s.json"));
}

TEST_F(MigrationTest, WithoutLegacyRootsOnlyTheTwoFoldersAppear) {
    sm::migrate_legacy_app_data();
    EXPECT_TRUE(fs::is_directory(sm::CONFIG_ROOT));
    EXPECT_TRUE(fs::is_directory(sm::DATA_ROOT));
    EXPECT_TRUE(fs::is_empty(sm::CONFIG_ROOT));
    EXPECT_TRUE(fs::is_empty(sm::DATA_ROOT));
}

TEST_F(MigrationTest, ARemovedTargetIsCopiedAgain) {
    write(wexmoor_root() / "prefs.json", R"({"a": 1})");
    sm::migrate_legacy_app_data();
    ASSERT_EQ(read(sm::PREFS_PATH), R"({"a": 1})");
    fs::remove(sm::PREFS_PATH);
    sm::migrate_legacy_app_data();
    EXPECT_EQ(read(sm::PREFS_PATH), R"({"a": 1})");
}

TEST_F(MigrationTest, CopyStepsReportTheirFailures) {
    write(app_root() / "prefs.json", "{}");
    write(root_ / "a_file", "");
    EXPECT_THROW(sm::_copy_first_existing_file_if_missing(sm::_legacy_paths("prefs.json"),
                                                          root_ / "a_file" / "prefs.json"),
                 foundation::files::FileError);
    // A source that is no folder leaves no target behind.
    EXPECT_THROW(
        sm::_copy_first_existing_dir_if_missing(sm::_legacy_paths("prefs.json"), root_ / "tree"),
        foundation::files::FileError);
    EXPECT_FALSE(fs::exists(root_ / "tree"));
}

// Runs the step in a thread; true when it ended on its own. A step stuck opening one of the
// pipes is let go by opening the pipe's other end, so that a failure ends the test.
bool ends_without_help(const std::function<void()>& step, const std::vector<fs::path>& pipes) {
    std::future<void> done = std::async(std::launch::async, step);
    if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
        done.get();
        return true;
    }
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        for (const fs::path& pipe : pipes) {
            const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    done.get();
    return false;
}

TEST_F(MigrationTest, APipeOrALinkBackIsAProblemAndTheRestOfTheTreeIsCopied) {
    const fs::path logs = app_root() / "logs";
    write(logs / "activity_2024-03-14.json", "[]");
    write(logs / "old" / "entries_2024-03-13.json", "[1]");
    write(root_ / "elsewhere.json", "{}");
    ASSERT_EQ(::mkfifo((logs / "pipe").c_str(), 0600), 0);
    fs::create_directory_symlink(logs, logs / "old" / "loop");
    fs::create_symlink(root_ / "elsewhere.json", logs / "linked.json");

    std::vector<std::string> problems;
    const auto copy_logs = [&] {
        try {
            sm::_copy_first_existing_dir_if_missing(sm::_legacy_paths("logs"), sm::LOG_ROOT);
        } catch (const sm::CopyTreeError& e) {
            problems = e.problems();
        }
    };
    EXPECT_TRUE(ends_without_help(copy_logs, {logs / "pipe"}));

    ASSERT_EQ(problems.size(), 2u);
    std::sort(problems.begin(), problems.end());
    EXPECT_EQ(problems[0], "Could not copy " + (logs / "old" / "loop").string() +
                               ": it leads back into the folder being copied.");
    EXPECT_EQ(problems[1], "Could not copy " + (logs / "pipe").string() +
                               ": it is not a regular file or folder.");
    EXPECT_EQ(names_in(sm::LOG_ROOT),
              (std::vector<std::string>{"activity_2024-03-14.json", "linked.json", "old"}));
    EXPECT_EQ(read(sm::LOG_ROOT / "linked.json"), "{}");
    EXPECT_EQ(names_in(sm::LOG_ROOT / "old"), std::vector<std::string>{"entries_2024-03-13.json"});
}

TEST_F(MigrationTest, StartingWithAPipeForALegacyFileNeitherHangsNorCopiesIt) {
    write(app_root() / "projects.csv", "number,name\n");
    ASSERT_EQ(::mkfifo((app_root() / "prefs.json").c_str(), 0600), 0);
    const auto copy_prefs = [&] {
        EXPECT_THROW(
            sm::_copy_first_existing_file_if_missing(sm::_legacy_paths("prefs.json"), root_ / "p"),
            foundation::files::FileError);
    };
    EXPECT_TRUE(ends_without_help(copy_prefs, {app_root() / "prefs.json"}));
    EXPECT_TRUE(
        ends_without_help([] { sm::migrate_legacy_app_data(); }, {app_root() / "prefs.json"}));
    // The first failure ends the run quietly; the next start tries again.
    EXPECT_FALSE(fs::exists(root_ / "p"));
    EXPECT_FALSE(fs::exists(sm::PREFS_PATH));
    EXPECT_FALSE(fs::exists(sm::PROJECTS_CSV_PATH));
    EXPECT_TRUE(names_in(sm::CONFIG_ROOT).empty());
}

// ---- init() ---------------------------------------------------------------------------------

// init() runs once per process, so each case runs in a fresh copy of this test program.
class InitTest : public ::testing::Test {
  protected:
    qb_test::FreshProcessDeathTests fresh_;
};

int check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "failed: %s\n", what);
    }
    return ok ? 0 : 1;
}

TEST_F(InitTest, DefaultNameMigratesFromBothLegacyRoots) {
    EXPECT_EXIT(
        {
            const fs::path home = std::getenv("HOME");
            qb_test::write_file(home / "Quillbrook" / "prefs.json", R"({"a": 1})");
            qb_test::write_file(home / "Wexmoor_TimeTracker" / "logs" / "entries_2024-03-14.json",
                                "[]");
            ::setenv("QUILLBROOK_APP_NAME", " Quillbrook ", 1);
            const fs::path config = fs::path(std::getenv("APPDATA")) / "Quillbrook";
            const fs::path data = fs::path(std::getenv("LOCALAPPDATA")) / "Quillbrook";
            // As an earlier version left the data folder: open to every account.
            fs::create_directories(data);
            fs::permissions(data, static_cast<fs::perms>(0755));
            quillbrook_core::init();
            quillbrook_core::init();  // a second call does nothing
            int failures = check(sm::APP_NAME == "Quillbrook", "name");
            failures += check(sm::PREFS_PATH == config / "prefs.json", "prefs path");
            failures += check(qb_test::read_file(sm::PREFS_PATH) == R"({"a": 1})", "prefs copied");
            failures += check(fs::exists(data / "logs" / "entries_2024-03-14.json"), "logs copied");
            for (const fs::path& folder : {config, data}) {
                failures += check(fs::status(folder).permissions() == fs::perms::owner_all,
                                  "folder closed to other accounts");
            }
            std::_Exit(failures);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(InitTest, AnotherNameMigratesNothingAndCreatesNoFolder) {
    EXPECT_EXIT(
        {
            const fs::path home = std::getenv("HOME");
            qb_test::write_file(home / "quillbrook" / "prefs.json", "{}");
            ::setenv("QUILLBROOK_APP_NAME", "quillbrook", 1);
            quillbrook_core::init();
            int failures = check(sm::APP_NAME == "quillbrook", "name");
            failures += check(!fs::exists(sm::CONFIG_ROOT), "no config folder");
            failures += check(!fs::exists(sm::DATA_ROOT), "no data folder");
            std::_Exit(failures);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace appdata_test
