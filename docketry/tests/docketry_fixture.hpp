// A fresh review folder, entries folder and preferences for every test of the review inbox, and
// small builders of documents, items and saved entries.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "docketry/docketry.hpp"
#include "foundation/json.hpp"
#include "foundation/time.hpp"
#include "outside/activities.hpp"
#include "qb_test/builders.hpp"
#include "qb_test/support.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"

namespace docketry_test {

namespace fs = std::filesystem;
namespace dk = docketry;
namespace tb = quillbrook_core::time_blocks;
using foundation::Date;
using foundation::Json;
using foundation::LocalDateTime;

inline const Date DAY(2024, 3, 15);

// The stored document of the day, parsed.
inline Json stored(const Date& date = DAY) {
    return foundation::parse_json(qb_test::read_file(dk::path_for(date)));
}

// Writes a document as the store writes it.
inline void store(const Json& doc, const Date& date = DAY) {
    qb_test::write_file(dk::path_for(date),
                        foundation::write_json(doc, foundation::WriteOptions::indented(false)));
}

inline fs::path lock_file(const Date& date = DAY) {
    return dk::REVIEW_DIR() / (date.isoformat() + ".lock");
}

// Sets a file's modification time to `age` seconds before the clock's now.
inline void age_file(const fs::path& path, double age) {
    const double when = foundation::clock::time() - age;
    const timespec times[2] = {{static_cast<time_t>(when), 0}, {static_cast<time_t>(when), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

inline std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) {
        keys.push_back(item.key());
    }
    return keys;
}

// The sentence of the StoreError the call raises, or "(no refusal)".
inline std::string refusal_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const dk::StoreError& error) {
        return error.what();
    }
    return "(no refusal)";
}

// A draft row on the day.
inline Json draft(const std::string& id, const std::string& start, const std::string& end,
                  const Json& project = "2107", const std::string& note = "") {
    Json row = {{"id", id}, {"start", start}, {"end", end}};
    if (!project.is_null()) {
        row["project_number"] = project;
    }
    if (!note.empty()) {
        row["note"] = note;
    }
    return row;
}

// An item as it stands in a document.
inline Json item(const std::string& id, const std::string& start, const std::string& end,
                 const std::string& status, const std::string& source = dk::RULES_SOURCE) {
    return Json{{"id", id}, {"start", start}, {"end", end}, {"source", source}, {"status", status}};
}

// A question with a single not-work option.
inline Json question(const std::string& id, const std::string& start, const std::string& end,
                     const std::string& prompt = "What was this?") {
    return Json{
        {"id", id},
        {"start", start},
        {"end", end},
        {"prompt", prompt},
        {"options",
         {{{"id", "not_work"}, {"label", "Not work"}, {"outcome", {{"resolve", "not_work"}}}}}}};
}

// Makes these the day's saved entries: spans of "HH:MM" texts (an end before the start falls on
// the next day) with the ids e1, e2, ...
inline constexpr qb_test::SaveEntries save_entries{DAY};

// Makes these projects the user's list.
inline void save_projects(const std::vector<quillbrook_core::project_data::Project>& projects) {
    auto store = quillbrook_core::project_data::get_project_store();
    ASSERT_TRUE(store.save(projects).saved);
}

// Every test starts with the folders fixed, no review documents, no entries and no preferences.
class DocketryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        quillbrook_core::init();
        std::error_code ignored;
        fs::remove_all(dk::REVIEW_DIR(), ignored);
        fs::remove_all(tb::LOG_DIR, ignored);
        fs::create_directories(tb::LOG_DIR);
        namespace sm = quillbrook_core::screenshot_memory;
        for (const fs::path& list :
             {sm::PROJECTS_STORE_PATH, sm::PRIVATE_PROJECTS_PATH, sm::PROJECTS_CSV_PATH}) {
            fs::remove(list, ignored);
        }
        sm::save_prefs(Json::object());
        outside::activities::set_backend({});
    }
    void TearDown() override { outside::activities::set_backend({}); }
};

}  // namespace docketry_test
