// Fresh data folders for the project list store's tests, with a fixed user name, helpers that
// write and read list documents as raw files, refused renames, and a second desk (another
// data folder) run in a child process.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/files.hpp"
#include "platform/user.hpp"
#include "project_data_fixture.hpp"

namespace quillbrook_core::project_data {
// Readable failure messages for the store's result records.
inline void PrintTo(const ProjectSaveResult& r, std::ostream* os) {
    *os << "{saved=" << r.saved << ", status=" << r.status << ", count=" << r.count
        << ", overwritten=[";
    for (const std::string& number : r.overwritten) {
        *os << number << ";";
    }
    *os << "], error=" << r.error << "}";
}
inline void PrintTo(const ProjectMergeCounts& c, std::ostream* os) {
    *os << "{added=" << c.added << ", changed=" << c.changed << ", unchanged=" << c.unchanged
        << ", missing=" << c.missing << ", inactivated=" << c.inactivated
        << ", restored=" << c.restored << "}";
}
}  // namespace quillbrook_core::project_data

namespace project_data_test {

class ProjectStoreTest : public ProjectDataTest {
  protected:
    void SetUp() override {
        ProjectDataTest::SetUp();
        ::setenv("USERNAME", "desk-user", 1);
        firm_ = root_ / "firm";
    }

    void TearDown() override {
        foundation::files::set_rename_hook({});
        platform::user::set_login_name_source({});
        ProjectDataTest::TearDown();
    }

    // A list document with these rows and the other members of a new one.
    static Json doc_with(const Json& rows, const std::string& updated_at = "") {
        return Json{{"format", 1},       {"list_id", "0123456789abcdef0123456789abcdef"},
                    {"list_name", ""},   {"updated_at", updated_at},
                    {"source", nullptr}, {"projects", rows}};
    }
    // A stored row as the store writes it, with the given stamp.
    static Json row(const std::string& number, const std::string& name,
                    const std::string& updated_at = "2024-01-01T09:00:00",
                    const Json& deleted_at = nullptr) {
        return Json{{"number", number},
                    {"name", name},
                    {"status", "Active"},
                    {"aliases", Json::array()},
                    {"client", ""},
                    {"notes", ""},
                    {"created_at", "2024-01-01T09:00:00"},
                    {"updated_at", updated_at},
                    {"updated_by", "someone"},
                    {"deleted_at", deleted_at}};
    }
    static void put_doc(const fs::path& path, const Json& doc) {
        qb_test::write_file(path,
                            foundation::write_json(doc, foundation::WriteOptions::indented()));
    }
    static Json get_doc(const fs::path& path) {
        return foundation::parse_json(qb_test::read_file(path));
    }
    static std::vector<std::string> numbers_of(const std::vector<pd::Project>& projects) {
        std::vector<std::string> numbers;
        for (const pd::Project& project : projects) {
            numbers.push_back(project.number);
        }
        return numbers;
    }
    // The sentence of a save refused over a document that cannot be used.
    static std::string not_saved(const std::string& status, const fs::path& target) {
        if (status == "unreadable") {
            return "The project list " + target.string() +
                   " cannot be read, so nothing was saved; it is left as it is.";
        }
        return "The shared project list " + target.string() +
               " cannot be reached, so nothing was saved.";
    }
    // The row of the document with that number (exactly), or null.
    static Json row_of(const Json& doc, const std::string& number) {
        for (const Json& r : doc["projects"]) {
            if (r.value("number", "") == number) {
                return r;
            }
        }
        return nullptr;
    }
    // Every rename is refused with this errno; the returned counter counts the attempts.
    static std::shared_ptr<int> refuse_renames(int error_number = EACCES) {
        auto attempts = std::make_shared<int>(0);
        foundation::files::set_rename_hook(
            [attempts, error_number](const fs::path&, const fs::path&) {
                ++*attempts;
                return error_number;
            });
        return attempts;
    }
    // The names of the files in a folder.
    static std::vector<std::string> files_in(const fs::path& dir) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Runs body in a child process as another desk: its own profile folders below root_/name,
    // the same firm folder. The child's failed expectations make its exit status non-zero.
    void as_other_desk(const std::string& name, const std::function<void()>& body) {
        const fs::path desk = root_ / name;
        const std::vector<int> codes = qb_test::run_in_children(1, [&](int) {
            for (const fs::path& dir : {desk / "Roaming", desk / "Local", desk / "home"}) {
                fs::create_directories(dir);
            }
            ::setenv("APPDATA", (desk / "Roaming").c_str(), 1);
            ::setenv("LOCALAPPDATA", (desk / "Local").c_str(), 1);
            ::setenv("HOME", (desk / "home").c_str(), 1);
            ::setenv("USERNAME", name.c_str(), 1);
            sm::_fix_constants();
            sm::load_prefs();
            body();
            return 0;
        });
        EXPECT_EQ(codes, std::vector<int>{0}) << "the desk " << name << " failed";
    }

    fs::path firm_;
};

}  // namespace project_data_test
