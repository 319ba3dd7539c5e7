// What the learned matches' tests share: a known user (display name, login and home folder),
// the process-wide store dropped before and after each test, and small builders.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "foundation/json.hpp"
#include "platform/user.hpp"
#include "qb_test/support.hpp"
#include "quillbrook_core/project_data.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace learned_test {

namespace fs = std::filesystem;
namespace pd = quillbrook_core::project_data;
using foundation::Json;
using pd::EvidenceWindow;

// Drops the process-wide store, so the next get_learned_matches makes one over the folders of
// the current test.
inline void drop_learned_store() {
    std::lock_guard lock(pd::_learned_singleton.mutex);
    pd::_learned_singleton.instance.reset();
}

// The user as the identity words see them for the life of the scope: display name, USERNAME
// and the name of the home folder (created under root).
class UserScope {
  public:
    UserScope(const fs::path& root, std::optional<std::string> display, const char* login,
              const std::string& home_name)
        : previous_(platform::user::set_display_name_source([display] { return display; })) {
        const fs::path home = root / home_name;
        fs::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        if (login) {
            ::setenv("USERNAME", login, 1);
        } else {
            ::unsetenv("USERNAME");
        }
    }
    ~UserScope() {
        platform::user::set_display_name_source(std::move(previous_));
        ::unsetenv("USERNAME");
    }
    UserScope(const UserScope&) = delete;
    UserScope& operator=(const UserScope&) = delete;

  private:
    platform::user::DisplayNameSource previous_;
};

inline Json read_json(const fs::path& path) {
    return foundation::parse_json(qb_test::read_file(path));
}

inline void write_json(const fs::path& path, const Json& document) {
    qb_test::write_file(path,
                        foundation::write_json(document, foundation::WriteOptions::indented()));
}

}  // namespace learned_test
