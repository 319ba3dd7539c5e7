// A fresh logs folder for every test of the time entry store, and small builders of entries,
// rows and activity samples.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/json.hpp"
#include "foundation/time.hpp"
#include "qb_test/builders.hpp"
#include "qb_test/support.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/time_blocks.hpp"

namespace time_blocks_test {

namespace fs = std::filesystem;
namespace tb = quillbrook_core::time_blocks;
using foundation::Date;
using foundation::Json;
using foundation::LocalDateTime;
using quillbrook_core::project_data::Project;

inline const Date DAY(2024, 3, 15);
inline const Date NEXT_DAY(2024, 3, 16);

inline constexpr qb_test::At at{DAY};
inline constexpr qb_test::Entry entry{DAY};
using qb_test::ids_of;

inline fs::path entries_file(const Date& date = DAY) {
    return tb::LOG_DIR / ("entries_" + date.isoformat() + ".json");
}

inline fs::path lock_file(const Date& date = DAY) {
    return tb::LOG_DIR / ("entries_" + date.isoformat() + ".lock");
}

inline fs::path activity_file(const Date& date) {
    return tb::LOG_DIR / ("activity_" + date.isoformat() + ".json");
}

// The file's rows, parsed.
inline Json stored_rows(const Date& date = DAY) {
    return foundation::parse_json(qb_test::read_file(entries_file(date)));
}

// Writes rows as the store writes them.
inline void write_rows(const Json& rows, const Date& date = DAY) {
    qb_test::write_file(entries_file(date),
                        foundation::write_json(rows, foundation::WriteOptions::indented(false)));
}

// A stored row as a new save writes it, without project.
inline Json row(const std::string& id, const std::string& start, const std::string& end,
                const std::string& note = "") {
    return Json{{"entry_id", id},
                {"start", start},
                {"end", end},
                {"note", note},
                {"project_number", nullptr},
                {"project_name", nullptr},
                {"project_status", nullptr},
                {"phase", nullptr},
                {"overhead", nullptr},
                {"is_manual", false},
                {"created_at", "2024-03-14T08:00:00"},
                {"updated_at", "2024-03-14T08:00:00"},
                {"revision", 1}};
}

inline std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) {
        keys.push_back(item.key());
    }
    return keys;
}

// The stored row with that id, or null.
inline Json stored_row(const std::string& id, const Date& date = DAY) {
    for (const Json& r : stored_rows(date)) {
        if (r.value("entry_id", "") == id) {
            return r;
        }
    }
    return nullptr;
}

// Every test starts with the folders fixed and an empty logs folder.
class TimeBlocksTest : public ::testing::Test {
  protected:
    void SetUp() override {
        quillbrook_core::init();
        std::error_code ignored;
        fs::remove_all(tb::LOG_DIR, ignored);
        fs::create_directories(tb::LOG_DIR);
    }
};

}  // namespace time_blocks_test
