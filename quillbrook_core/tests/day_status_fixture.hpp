// Fresh folders and a fake clock for every test of the day status, and writers of the files it
// reads.
#pragma once

#include <string>

#include "appdata_fixture.hpp"
#include "foundation/json.hpp"
#include "qb_test/builders.hpp"
#include "quillbrook_core/day_status.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/time_blocks.hpp"

namespace day_status_test {

namespace fs = std::filesystem;
namespace ds = quillbrook_core::day_status;
namespace tb = quillbrook_core::time_blocks;
using foundation::Date;
using foundation::Json;
using foundation::LocalDateTime;

inline const Date DAY(2025, 3, 3);
inline constexpr qb_test::At at{DAY};

class DayStatusTest : public appdata_test::AppDataTest {
  protected:
    void SetUp() override {
        quillbrook_core::init();
        AppDataTest::SetUp();
        tb::set_entry_actor(nullptr);
    }
    void TearDown() override {
        tb::set_entry_actor(nullptr);
        AppDataTest::TearDown();
    }

    static void write_json_file(const fs::path& path, const Json& value) {
        write(path, foundation::write_json(value, foundation::WriteOptions::indented(false)));
    }
    static fs::path entries_path(const Date& date = DAY) {
        return tb::LOG_DIR / ("entries_" + date.isoformat() + ".json");
    }
    static void write_rows(const Json& rows, const Date& date = DAY) {
        write_json_file(entries_path(date), rows);
    }

    // A recorded block of work; app "PRIVATE" makes it private.
    static tb::TimeBlock work(const std::string& from, const std::string& to,
                              const std::string& app = "acad.exe", const Date& date = DAY) {
        return tb::TimeBlock{.start = at(from, date),
                             .end = at(to, date),
                             .app = app,
                             .title = app + " window",
                             .is_idle = false};
    }
    static tb::TimeBlock idle(const std::string& from, const std::string& to, bool gap = false,
                              const Date& date = DAY) {
        return tb::TimeBlock{.start = at(from, date),
                             .end = at(to, date),
                             .app = "",
                             .title = gap ? tb::AWAY_TITLE : "",
                             .is_idle = true,
                             .is_gap = gap};
    }
    // A recorded day: an activity log of `active` active samples (and a few idle ones), and a
    // block cache that is current for that log and holds the blocks.
    static void record_day(const std::vector<tb::TimeBlock>& blocks, int active = 240,
                           const Date& date = DAY) {
        Json samples = Json::array();
        for (int i = 0; i < active; ++i) {
            samples.push_back({{"timestamp", date.isoformat() + "T09:00:00"}, {"type", "active"}});
        }
        samples.push_back({{"timestamp", date.isoformat() + "T09:00:00"}, {"type", "idle"}});
        write_json_file(tb::LOG_DIR / ("activity_" + date.isoformat() + ".json"), samples);
        tb::save_blocks_cache(date, blocks, tb::_block_cache_key(date));
    }
    // An entries row of the date.
    static Json entry_row(const std::string& id, const std::string& from, const std::string& to,
                          const Date& date = DAY) {
        return Json{{"entry_id", id},
                    {"start", at(from, date).isoformat()},
                    {"end", at(to, date).isoformat()},
                    {"note", ""},
                    {"project_number", nullptr},
                    {"phase", nullptr},
                    {"overhead", "Admin"},
                    {"is_manual", false}};
    }
    static Json removed_row(const std::string& id, const std::string& from, const std::string& to,
                            const Date& date = DAY) {
        Json row = entry_row(id, from, to, date);
        row["is_deleted"] = true;
        row["removed_by"] = "harvest";
        return row;
    }
    // The day's review document holding these questions.
    static void write_questions(const Json& questions, const Date& date = DAY) {
        write_json_file(ds::REVIEW_DIR() / (date.isoformat() + ".json"),
                        Json{{"format", 1},
                             {"date", date.isoformat()},
                             {"drafts", Json::array()},
                             {"questions", questions}});
    }
};

}  // namespace day_status_test
