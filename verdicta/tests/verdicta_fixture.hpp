// A known firm (three projects, two overhead categories, the 6-minute grid), fresh review
// documents, entries, activity logs, block states and learned stores for every test of the
// review decisions, and small builders and readers of what they change.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "docketry/docketry.hpp"
#include "docketry_fixture.hpp"
#include "foundation/json.hpp"
#include "foundation/text.hpp"
#include "foundation/time.hpp"
#include "learned_answers_fixture.hpp"
#include "outside/activities.hpp"
#include "qb_test/builders.hpp"
#include "qb_test/support.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/learned_answers.hpp"
#include "quillbrook_core/project_data/learned_matches.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "quillbrook_core/time_blocks/block_cache.hpp"
#include "quillbrook_core/time_blocks/blocks.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"
#include "quillbrook_core/time_blocks/evidence.hpp"
#include "verdicta/verdicta.hpp"

namespace verdicta_test {

namespace fs = std::filesystem;
namespace dk = docketry;
namespace tb = quillbrook_core::time_blocks;
namespace pd = quillbrook_core::project_data;
namespace la = quillbrook_core::learned_answers;
namespace sm = quillbrook_core::screenshot_memory;
using foundation::Date;
using foundation::Duration;
using foundation::Json;
using foundation::LocalDateTime;
using tb::TimeEntry;

using docketry_test::DAY;
inline const Date NEXT_DAY(2024, 3, 16);

// The windows the activity logs of the tests show.
inline const std::string CAD = "ACAD.EXE";
inline const std::string HARBOR_TITLE = "2107 Harbor Museum - Site plan.dwg";
inline const std::string EXCEL = "EXCEL.EXE";
inline const std::string BUDGET_TITLE = "Office budget.xlsx - Excel";

inline constexpr qb_test::At at{DAY};

// ---- The review document ------------------------------------------------------------------

using docketry_test::keys_of;
using docketry_test::refusal_of;
using docketry_test::store;
using docketry_test::stored;

// A day document with these drafts and questions.
inline Json day_with(const Json& drafts, const Json& questions = Json::array()) {
    Json doc = dk::_empty(DAY);
    doc["drafts"] = drafts;
    doc["questions"] = questions;
    return doc;
}

// A draft as the planner posts it.
inline Json draft(const std::string& id, const std::string& start, const std::string& end,
                  const Json& project = "2107", const std::string& status = dk::PROPOSED) {
    Json row = {{"id", id}, {"start", start}, {"end", end}};
    if (project.is_null()) {
        row["non_project_category"] = "Marketing";
    } else {
        row["project_number"] = project;
    }
    row["note"] = "Drawings";
    row["source"] = dk::RULES_SOURCE;
    row["status"] = status;
    row["posted_at"] = "2024-03-15T18:00:00";
    return row;
}

// An open question with a project option, a not-work option and a skip option.
inline Json question(const std::string& id, const std::string& start, const std::string& end,
                     const std::string& status = dk::OPEN) {
    return {
        {"id", id},
        {"start", start},
        {"end", end},
        {"prompt", "What was this?"},
        {"options",
         {{{"id", "o1"},
           {"label", "2107 Harbor Museum"},
           {"outcome",
            {{"entries",
              {{{"start", start}, {"end", end}, {"project_number", "2107"}, {"note", "CD"}}}}}}},
          {{"id", "not_work"}, {"label", "Not work"}, {"outcome", {{"resolve", "not_work"}}}},
          {{"id", "skip"}, {"label", "Skip"}, {"outcome", {{"resolve", "skip"}}}}}},
        {"allow_text", true},
        {"source", dk::RULES_SOURCE},
        {"status", status},
        {"posted_at", "2024-03-15T18:00:00"}};
}

// A row of the user's own.
inline Json row(const std::string& start, const std::string& end, const Json& project = "2107",
                const std::string& note = "Drawings") {
    Json r = {{"start", start}, {"end", end}};
    if (project.is_null()) {
        r["non_project_category"] = "Marketing";
    } else {
        r["project_number"] = project;
    }
    r["note"] = note;
    return r;
}

// The kinds of the day's answers log, in order.
inline std::vector<std::string> logged_kinds(const Json& doc) {
    std::vector<std::string> kinds;
    for (const Json& entry : doc["answers"]) {
        kinds.push_back(entry["kind"].get<std::string>());
    }
    return kinds;
}

// The first item with this id, drafts first.
inline Json item_of(const Json& doc, const std::string& id) {
    Json copy = doc;
    return *dk::find(copy, id).second;
}

// ---- Entries ------------------------------------------------------------------------------

inline fs::path entries_file(const Date& date = DAY) {
    return tb::LOG_DIR / ("entries_" + date.isoformat() + ".json");
}

// The rows of the day's entries file, markers included, in file order.
inline Json entry_rows(const Date& date = DAY) {
    return tb::read_entry_rows(date);
}

// The live rows' spans as "HH:MM-HH:MM", in file order.
inline std::vector<std::string> live_spans(const Date& date = DAY) {
    std::vector<std::string> spans;
    for (const TimeEntry& entry : tb::load_entries_for_date(date)) {
        spans.push_back(foundation::strftime(entry.start, "%H:%M") + "-" +
                        foundation::strftime(entry.end, "%H:%M"));
    }
    return spans;
}

// Adds entries of the day, "Marketing" with the note "saved", beside those saved, keeping them;
// their ids go on from the day's count (e1, e2, ... on an empty day).
inline std::vector<TimeEntry> add_entries(
    const std::vector<std::pair<std::string, std::string>>& spans, const Date& date = DAY) {
    const qb_test::Entry entry(DAY);
    std::vector<TimeEntry> day = tb::load_entries_for_date(date);
    std::vector<TimeEntry> added;
    for (const auto& [start, end] : spans) {
        added.push_back(entry(start, end,
                              {.overhead = "Marketing",
                               .note = "saved",
                               .id = "e" + std::to_string(day.size() + added.size() + 1),
                               .date = date}));
    }
    day.insert(day.end(), added.begin(), added.end());
    docketry_test::save_entries(day, date);
    return added;
}

// ---- Activity logs ------------------------------------------------------------------------

inline fs::path log_file(const Date& date) {
    return tb::LOG_DIR / ("activity_" + date.isoformat() + ".json");
}

// Adds active samples every 30 s from `from` until before `to` to the logs of their days.
inline void work(const LocalDateTime& from, const LocalDateTime& to, const std::string& app,
                 const std::string& title) {
    std::map<Date, Json> logs;
    for (LocalDateTime t = from; t < to; t += Duration::from_seconds(30)) {
        Json& log = logs[t.date()];
        if (log.is_null()) {
            log = tb::load_raw_log(t.date());
        }
        log.push_back({{"timestamp", t.isoformat()},
                       {"type", "active"},
                       {"idle_seconds", 2},
                       {"app", app},
                       {"title", title},
                       {"file_path", ""}});
    }
    for (const auto& [date, log] : logs) {
        qb_test::write_file(log_file(date), foundation::write_json(log));
    }
}

// ---- Recorded blocks ----------------------------------------------------------------------

// A block of work in one window.
inline tb::TimeBlock block(const LocalDateTime& start, const LocalDateTime& end,
                           const std::string& app = CAD, const std::string& title = HARBOR_TITLE) {
    return tb::TimeBlock{.start = start, .end = end, .app = app, .title = title, .is_idle = false};
}

// Makes these the day's blocks: a block cache current for the day's activity log as it now
// stands (write the samples first). A later change of the log or the learned stores makes the
// blocks be built from the log again.
inline void record_blocks(const std::vector<tb::TimeBlock>& blocks, const Date& date = DAY) {
    if (!fs::exists(log_file(date))) {
        qb_test::write_file(log_file(date), "[]");
    }
    tb::save_blocks_cache(date, blocks, tb::_block_cache_key(date));
}

// The day's block states as "HH:MM-HH:MM state reason", in stored order.
inline std::vector<std::string> block_states(const Date& date = DAY) {
    std::vector<std::string> out;
    for (const sm::BlockStateRecord& record : sm::load_block_state(date)) {
        out.push_back(foundation::strftime(record.block_start, "%H:%M") + "-" +
                      foundation::strftime(record.block_end, "%H:%M") + " " +
                      foundation::to_text(record.state) + " " + foundation::to_text(record.reason));
    }
    return out;
}

// ---- Learned stores -----------------------------------------------------------------------

using learned_answers_test::drop_stores;

// The learned matches' votes for the window: {project: {"yes", "no", ...}}, or null.
inline Json match_votes(const std::string& app, const std::string& title) {
    const Json titles = pd::get_learned_matches().data()["titles"];
    const std::string key = pd::LearnedMatches::_title_key(foundation::text::lower(app),
                                                           foundation::text::lower(title));
    const Json* record = foundation::find(titles, key);
    return record ? (*record)["votes"] : Json();
}

// The votes of the learned answers for the window: {answer: {"n", "last"}}, or null.
inline Json answer_votes(const std::string& app, const std::string& title) {
    const Json titles = la::get_learned_answers(false).data()["titles"];
    const auto key = la::LearnedAnswers::_content_key(app, title);
    const Json* record = key ? foundation::find(titles, *key) : nullptr;
    return record ? *record : Json();
}

class VerdictaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        quillbrook_core::init();
        drop_stores();
        std::error_code ignored;
        fs::remove_all(dk::REVIEW_DIR(), ignored);
        fs::remove_all(tb::LOG_DIR, ignored);
        fs::remove_all(sm::STATE_ROOT, ignored);
        fs::create_directories(tb::LOG_DIR);
        for (const fs::path& list :
             {sm::PROJECTS_STORE_PATH, sm::PRIVATE_PROJECTS_PATH, sm::PROJECTS_CSV_PATH}) {
            fs::remove(list, ignored);
        }
        sm::save_prefs({{"overhead_categories", {"Internal Meetings", "Marketing"}}});
        ASSERT_TRUE(
            pd::get_project_store()
                .save({pd::Project{.number = "2107", .name = "Harbor Museum"},
                       pd::Project{.number = "2311", .name = "Civic Library"},
                       pd::Project{.number = "1999", .name = "Old Depot", .status = "Closed"}})
                .saved);
        outside::activities::set_backend({});
        tb::set_entry_actor(nullptr);
        // Both learned stores made now, over no entries, so that teaching adds to empty stores.
        pd::get_learned_matches();
        la::get_learned_answers();
    }
    void TearDown() override {
        outside::activities::set_backend({});
        drop_stores();
    }
};

}  // namespace verdicta_test
