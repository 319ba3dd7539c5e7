// Fresh per-user folders with a firm's shared folder beside them: the project list is shared
// once share() is called, and both shared-document caches start empty in every test.
#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "appdata_fixture.hpp"
#include "foundation/json.hpp"
#include "qb_test/support.hpp"
#include "quillbrook_core/firm.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/project_data/setup.hpp"
#include "quillbrook_core/user_settings.hpp"

namespace appdata_test {

using foundation::Json;
namespace us = quillbrook_core::user_settings;
namespace firm = quillbrook_core::firm;
namespace pd = quillbrook_core::project_data;

class SharedFolderTest : public AppDataTest {
  protected:
    void SetUp() override {
        quillbrook_core::init();
        AppDataTest::SetUp();
        share_ = root_ / "share";
        fs::create_directories(share_);
        us::reset_cache();
        firm::reset_cache();
    }
    void TearDown() override {
        us::reset_cache();
        firm::reset_cache();
        AppDataTest::TearDown();
    }

    // From now on the project list is shared from folder (its document "projects.json" there).
    void share(const fs::path& folder) {
        shared_ = folder;
        write_prefs(own_);
    }
    void share() { share(share_); }
    // Back to the local list.
    void go_local() {
        shared_.reset();
        write_prefs(own_);
    }
    // The user's own preferences, with the list mode kept as set.
    void write_prefs(const Json& own) {
        own_ = own;
        Json prefs = own;
        if (shared_) {
            prefs[pd::PROJECT_LIST_MODE_PREF_KEY] = "shared";
            prefs[pd::PROJECT_LIST_SHARED_PATH_PREF_KEY] = (*shared_ / "projects.json").string();
        }
        write(sm::PREFS_PATH, foundation::write_json(prefs, foundation::WriteOptions::indented()));
    }

    // The form in which both mirrors are written.
    static std::string mirror_text(const Json& doc) {
        return foundation::write_json(doc, foundation::WriteOptions::indented());
    }

    // A team settings document holding the given entries.
    static Json team_doc(const Json& entries, const std::string& by = "admin@firm.example") {
        return Json{{"format", us::FORMAT},
                    {"settings", entries},
                    {"updated_by", by},
                    {"updated_at", "2024-03-15T10:00:00"}};
    }
    void write_team(const Json& doc) { write(share_ / us::FILENAME, mirror_text(doc)); }

    void advance(double seconds) { clock_->advance(seconds); }

    // Runs body in each of count child processes at once, while the parent calls watch()
    // until all have ended; true when every child exited with status 0.
    static bool in_processes(int count, const std::function<void()>& body,
                             const std::function<void()>& watch) {
        const std::vector<int> codes = qb_test::run_in_children(
            count,
            [&](int) {
                body();
                return 0;
            },
            watch);
        return std::all_of(codes.begin(), codes.end(), [](int code) { return code == 0; });
    }

    fs::path share_;
    std::optional<fs::path> shared_;
    Json own_ = Json::object();
};

}  // namespace appdata_test
