// Fresh folders, a fake clock and builders of scripted days for the gap finder's tests:
// activity logs, saved entries, projects, recent shortcuts, review documents.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "docketry/docketry.hpp"
#include "foundation/json.hpp"
#include "foundation/text.hpp"
#include "foundation/time.hpp"
#include "internal.hpp"
#include "lapsefinder/lapsefinder.hpp"
#include "outside/timefmt.hpp"
#include "outside/tray_status.hpp"
#include "outside/work_hours.hpp"
#include "qb_test/builders.hpp"
#include "qb_test/support.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/learned_answers.hpp"
#include "quillbrook_core/project_data/learned_matches.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/project_data/vocabulary.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"

namespace lapsefinder_test {

namespace fs = std::filesystem;
namespace lf = lapsefinder;
namespace dk = docketry;
namespace tb = quillbrook_core::time_blocks;
namespace sm = quillbrook_core::screenshot_memory;
namespace la = quillbrook_core::learned_answers;
namespace pd = quillbrook_core::project_data;
using foundation::Date;
using foundation::Duration;
using foundation::Json;
using foundation::LocalDateTime;
using foundation::Time;
using lf::Project;
using lf::TimeEntry;

// The fake clock's now is 2024-03-15 11:53:20 in Berlin, a Friday; DAY is the day before.
using qb_test::DAY;
using qb_test::ids_of;
using qb_test::project;
using qb_test::TODAY;
inline const LocalDateTime NOW(2024, 3, 15, 11, 53, 20);
inline constexpr qb_test::At at{DAY};
inline constexpr qb_test::Entry entry{DAY};
inline constexpr qb_test::SaveEntries save_entries{DAY};

inline fs::path activity_log(const Date& date = DAY) {
    return tb::LOG_DIR / ("activity_" + date.isoformat() + ".json");
}

// Samples every 30 s over [from, to) of the date, of the type ("active" or "idle").
inline Json samples(const std::string& from, const std::string& to, const Date& date = DAY,
                    const std::string& type = "active") {
    Json list = Json::array();
    for (LocalDateTime t = at(from, date); t < at(to, date); t += Duration::from_seconds(30)) {
        list.push_back({{"timestamp", t.isoformat()}, {"type", type}, {"app", "Revit.exe"}});
    }
    return list;
}

inline Json joined(std::initializer_list<Json> parts) {
    Json all = Json::array();
    for (const Json& part : parts) {
        for (const Json& item : part) {
            all.push_back(item);
        }
    }
    return all;
}

inline void write_log(const Json& list, const Date& date = DAY) {
    qb_test::write_file(activity_log(date), foundation::write_json(list));
}

// Makes these the firm's project list, as the inbox checks posted items against it.
inline void save_project_list(const std::vector<Project>& projects) {
    ASSERT_TRUE(pd::get_project_store().save(projects).saved);
}

// Sets a file's modification time to a local date-time.
inline void set_mtime(const fs::path& path, const LocalDateTime& when) {
    const double seconds = foundation::to_timestamp(when.replace({.microsecond = 0}));
    const timespec times[2] = {{static_cast<time_t>(seconds), when.microsecond() * 1000L},
                               {static_cast<time_t>(seconds), when.microsecond() * 1000L}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

inline fs::path fixture(const std::string& name) {
    return fs::path(QB_LAPSEFINDER_DATA_DIR) / name;
}

// A shortcut in the folder, a copy of a fixture, written at the time.
inline fs::path shortcut(const fs::path& folder, const std::string& name, const LocalDateTime& when,
                         const std::string& fixture_name = "shortcut-to-a-file.lnk") {
    const fs::path path = folder / name;
    qb_test::write_file(path, qb_test::read_file(fixture(fixture_name)));
    set_mtime(path, when);
    return path;
}

inline Json stored(const Date& date = DAY) {
    return foundation::parse_json(qb_test::read_file(dk::path_for(date)));
}

// Drops both process-wide learned stores, so the next use makes them over the current folders.
inline void drop_learned_stores() {
    {
        std::lock_guard lock(la::_singleton.mutex);
        la::_singleton.instance.reset();
    }
    la::_rebuilding = false;
    std::lock_guard lock(pd::_learned_singleton.mutex);
    pd::_learned_singleton.instance.reset();
}

// Every test starts on 2024-03-15 with no logs, entries, review documents, state or
// preferences, the firm's categories "Admin" and "Internal Meetings", the built-in clock texts
// and working hours, and an empty folder for recent shortcuts.
class FinderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        quillbrook_core::init();
        std::error_code ignored;
        fs::remove_all(tb::LOG_DIR, ignored);
        fs::create_directories(tb::LOG_DIR);
        for (const auto& item : fs::directory_iterator(sm::STATE_ROOT, ignored)) {
            fs::remove_all(item.path(), ignored);
        }
        fs::remove(lf::_log_path(), ignored);
        for (const fs::path& list :
             {sm::PROJECTS_STORE_PATH, sm::PRIVATE_PROJECTS_PATH, sm::PROJECTS_CSV_PATH}) {
            fs::remove(list, ignored);
        }
        sm::save_prefs(Json::object());
        pd::set_overhead_categories(std::vector<std::string>{"Admin", "Internal Meetings"});
        outside::timefmt::set_backend({});
        outside::work_hours::set_backend({});
        drop_learned_stores();
        recent = qb_test::make_temp_dir("recent");
    }
    void TearDown() override {
        outside::timefmt::set_backend({});
        outside::work_hours::set_backend({});
        drop_learned_stores();
    }

    qb_test::FakeClockScope clock_;
    fs::path recent;
};

}  // namespace lapsefinder_test
