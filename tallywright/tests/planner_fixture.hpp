// Fresh folders, a fake clock and builders of scripted days for the planner's tests: blocks,
// saved entries, projects, learned answers and calendar events.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "docketry/docketry.hpp"
#include "foundation/json.hpp"
#include "foundation/time.hpp"
#include "internal.hpp"
#include "outside/activities.hpp"
#include "outside/timefmt.hpp"
#include "qb_test/builders.hpp"
#include "qb_test/support.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/learned_answers.hpp"
#include "quillbrook_core/project_data/learned_matches.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/project_data/vocabulary.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "quillbrook_core/time_blocks/block_cache.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"
#include "tallywright/tallywright.hpp"

namespace tallywright_test {

namespace fs = std::filesystem;
namespace tw = tallywright;
namespace dk = docketry;
namespace tb = quillbrook_core::time_blocks;
namespace sm = quillbrook_core::screenshot_memory;
namespace la = quillbrook_core::learned_answers;
namespace pd = quillbrook_core::project_data;
using foundation::Date;
using foundation::Duration;
using foundation::Json;
using foundation::LocalDateTime;
using pd::Project;
using tw::CalendarEvent;
using tw::TimeBlock;
using tw::TimeEntry;

// The fake clock's today is TODAY (2024-03-15 in Berlin); DAY is the day planned first.
using qb_test::DAY;
using qb_test::ids_of;
using qb_test::project;
using qb_test::TODAY;
inline constexpr qb_test::At at{DAY};
inline constexpr qb_test::Entry entry{DAY};
inline constexpr qb_test::SaveEntries save_entries{DAY};

// A worked block with no match.
inline TimeBlock block(const std::string& from, const std::string& to,
                       const std::string& app = "Revit.exe", const std::string& title = "Level 1",
                       const Date& date = DAY) {
    return TimeBlock{
        .start = at(from, date), .end = at(to, date), .app = app, .title = title, .is_idle = false};
}

// A block matched to a project with a confidence.
inline TimeBlock matched(const std::string& from, const std::string& to, const Project& p,
                         double confidence = 0.9, const std::string& title = "Level 1") {
    TimeBlock b = block(from, to, "Revit.exe", title);
    b.project = p;
    b.confidence = confidence;
    b.match_reason = "Title names " + p.number;
    return b;
}

// A block matched to an overhead category.
inline TimeBlock overhead(const std::string& from, const std::string& to,
                          const std::string& category, double confidence = 0.9) {
    TimeBlock b = block(from, to, "OUTLOOK.EXE", "Inbox");
    b.overhead = category;
    b.confidence = confidence;
    return b;
}

inline TimeBlock idle(const std::string& from, const std::string& to) {
    TimeBlock b = block(from, to, "", "");
    b.is_idle = true;
    return b;
}

inline TimeBlock gap(const std::string& from, const std::string& to) {
    TimeBlock b = idle(from, to);
    b.is_gap = true;
    b.title = tb::AWAY_TITLE;
    return b;
}

inline fs::path activity_log(const Date& date = DAY) {
    return tb::LOG_DIR / ("activity_" + date.isoformat() + ".json");
}

// Makes these the date's blocks: an activity log without samples (so that the blocks are never
// rebuilt from it) and the block cache holding the blocks.
inline void save_blocks(const std::vector<TimeBlock>& blocks, const Date& date = DAY) {
    qb_test::write_file(activity_log(date), "[]");
    tb::save_blocks_cache(date, blocks, tb::_block_cache_key(date));
}

// A calendar event on DAY.
inline CalendarEvent event(const std::string& subject, const std::string& from,
                           const std::string& to, bool busy = true) {
    return CalendarEvent{.subject = subject,
                         .start = at(from),
                         .end = at(to),
                         .location = "",
                         .body = "",
                         .busy = busy};
}

// The learned answers: n earlier days on which a meeting with this subject got the answer.
inline void learn_meeting(const std::string& subject, const std::string& answer, int days) {
    for (int back = 1; back <= days; ++back) {
        la::get_learned_answers().set_meeting(subject, DAY - Duration(back), answer);
    }
}

// The learned answers: votes for a window, each from a separate decision.
inline void learn_title(const std::string& app, const std::string& title, const std::string& answer,
                        int votes) {
    for (int i = 0; i < votes; ++i) {
        la::get_learned_answers().learn_title(
            answer, {pd::EvidenceWindow{.app = app, .title = title, .file_path = ""}},
            (DAY - Duration(i + 1)).isoformat());
    }
}

inline void set_prefs(const std::function<void(Json&)>& change) {
    sm::update_prefs([&change](Json& prefs) {
        change(prefs);
        return true;
    });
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

// Every test starts on 2024-03-15 with no review documents, entries, blocks, block states,
// learned answers or preferences, the built-in outside units and the firm's categories
// "Admin" and "Internal Meetings".
class PlannerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        quillbrook_core::init();
        std::error_code ignored;
        fs::remove_all(tb::LOG_DIR, ignored);
        fs::create_directories(tb::LOG_DIR);
        for (const auto& item : fs::directory_iterator(sm::STATE_ROOT, ignored)) {
            fs::remove_all(item.path(), ignored);
        }
        for (const fs::path& list :
             {sm::PROJECTS_STORE_PATH, sm::PRIVATE_PROJECTS_PATH, sm::PROJECTS_CSV_PATH}) {
            fs::remove(list, ignored);
        }
        sm::save_prefs(Json::object());
        pd::set_overhead_categories(std::vector<std::string>{"Admin", "Internal Meetings"});
        outside::activities::set_backend({});
        outside::timefmt::set_backend({});
        drop_learned_stores();
        tb::set_entry_actor(nullptr);
    }
    void TearDown() override {
        outside::activities::set_backend({});
        outside::timefmt::set_backend({});
        drop_learned_stores();
    }

    qb_test::FakeClockScope clock_;
};

}  // namespace tallywright_test
