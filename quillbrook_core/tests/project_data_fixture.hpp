// Fresh per-user folders for each project data test, a fake clock so that retried reads cost
// nothing, and the process-wide vocabulary put back before and after.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "project_data/internal.hpp"
#include "qb_test/support.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/project_data.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace project_data_test {

namespace fs = std::filesystem;
namespace pd = quillbrook_core::project_data;
namespace sm = quillbrook_core::screenshot_memory;
using foundation::Json;

class ProjectDataTest : public ::testing::Test {
  protected:
    void SetUp() override {
        quillbrook_core::init();
        clock_ = std::make_unique<qb_test::FakeClockScope>();
        fresh_folders();
        pd::_reset_app_tables();
        pd::_set_firm_phase_source({});
    }

    void TearDown() override {
        pd::_reset_app_tables();
        pd::_set_firm_phase_source({});
        clock_.reset();
    }

    // New empty per-user folders, with the path constants fixed from them.
    void fresh_folders() {
        root_ = qb_test::make_temp_dir("project_data");
        home_ = root_ / "home";
        for (const fs::path& dir : {root_ / "Roaming", root_ / "Local", home_}) {
            fs::create_directories(dir);
        }
        ::setenv("APPDATA", (root_ / "Roaming").c_str(), 1);
        ::setenv("LOCALAPPDATA", (root_ / "Local").c_str(), 1);
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("QUILLBROOK_APP_NAME", "QuillbrookTest", 1);
        sm::_fix_constants();
        sm::load_prefs();  // clears a failed-load mark left by an earlier test of this process
    }

    static void write_prefs(const Json& prefs) {
        qb_test::write_file(sm::PREFS_PATH,
                            foundation::write_json(prefs, foundation::WriteOptions::indented()));
    }
    static Json read_prefs() { return foundation::parse_json(qb_test::read_file(sm::PREFS_PATH)); }
    static std::optional<foundation::files::Stamp> prefs_stamp() {
        return foundation::files::stamp_of(sm::PREFS_PATH);
    }
    // A preferences file that exists but does not parse.
    static void break_prefs() { qb_test::write_file(sm::PREFS_PATH, "{not json"); }

    // Installs a firm phase entry for the rest of the test.
    static void firm_gives(const Json& value, bool locked) {
        pd::_set_firm_phase_source([value, locked]() -> std::optional<TeamValue> {
            return TeamValue{value, locked};
        });
    }

    using TeamValue = quillbrook_core::user_settings::TeamValue;

    fs::path root_;
    fs::path home_;
    std::unique_ptr<qb_test::FakeClockScope> clock_;
};

}  // namespace project_data_test
