// What the connection state, setup and project tests share: fresh per-user folders for each
// test (so each has its own state files, preferences and project list) under a fake clock, and
// small builders of remote projects and local projects.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "connectors/base/records.hpp"
#include "connectors/setup.hpp"
#include "connectors/store.hpp"
#include "foundation/json.hpp"
#include "qb_test/support.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/project_data.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "store/internal.hpp"

namespace connectors_test {

namespace fs = std::filesystem;
namespace pd = quillbrook_core::project_data;
namespace sm = quillbrook_core::screenshot_memory;
namespace store = connectors::store;
using connectors::base::RemoteProject;
using connectors::base::RemoteTask;
using foundation::Json;
using store::ConnectionState;

class StateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        quillbrook_core::init();
        root_ = qb_test::make_temp_dir("state");
        for (const char* dir : {"Roaming", "Local", "home"}) {
            fs::create_directories(root_ / dir);
        }
        ::setenv("APPDATA", (root_ / "Roaming").c_str(), 1);
        ::setenv("LOCALAPPDATA", (root_ / "Local").c_str(), 1);
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::setenv("USERNAME", "desk-user", 1);
        sm::_fix_constants();
        sm::load_prefs();  // clears a failed-load mark an earlier test may have left
        clock_ = std::make_unique<qb_test::FakeClockScope>();
    }
    void TearDown() override {
        clock_.reset();
        foundation::files::set_rename_hook({});
    }

    static fs::path state_file(const std::string& kind) { return store::_state_path(kind); }
    static fs::path state_log() { return sm::DATA_ROOT / store::STATE_LOG; }
    static std::string read(const fs::path& path) { return qb_test::read_file(path); }
    static void write(const fs::path& path, const std::string& bytes) {
        qb_test::write_file(path, bytes);
    }
    // The names in the connections folder, sorted.
    static std::vector<std::string> folder_names() {
        std::vector<std::string> names;
        const fs::path folder = sm::STATE_ROOT / "connections";
        if (fs::exists(folder)) {
            for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
                names.push_back(entry.path().filename().string());
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root_;
    std::unique_ptr<qb_test::FakeClockScope> clock_;
};

inline RemoteProject remote(const std::string& id, const std::string& name,
                            const std::string& code = "", const std::string& client = "",
                            bool active = true, std::vector<RemoteTask> tasks = {}) {
    return RemoteProject{.id = id,
                         .name = name,
                         .code = code,
                         .client = client,
                         .tasks = std::move(tasks),
                         .active = active};
}

inline pd::Project local(const std::string& number, const std::string& name,
                         const std::string& client = "", const std::string& status = "Active") {
    pd::Project project{.number = number, .name = name, .status = status};
    project.client = client;
    return project;
}

// The guided setup's sure proposals for the local projects: "number>remote id", in its order.
inline std::vector<std::string> sure_proposals(const std::vector<pd::Project>& locals,
                                               const std::vector<RemoteProject>& remotes) {
    std::vector<std::string> sure;
    for (const connectors::setup::ProjectMatch& m :
         connectors::setup::match_projects(locals, remotes).first) {
        if (m.confidence == connectors::setup::SURE) {
            sure.push_back(m.project.number + ">" + m.remote->id);
        }
    }
    return sure;
}

}  // namespace connectors_test
