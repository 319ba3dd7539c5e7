// Fresh folders and a fake clock for every test of the day status, and writers of the files it
// reads.
#pragma once

#include <string>

#include "appdata_fixture.hpp"
#include "foundation/json.hpp"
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
};

}  // namespace day_status_test
