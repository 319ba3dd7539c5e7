// The hourly removal of what killed screenshot writers left in the day folders.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "foundation/files.hpp"
#include "outside/housekeeping.hpp"
#include "qb_test/support.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace {

namespace fs = std::filesystem;
namespace files = foundation::files;
namespace sm = quillbrook_core::screenshot_memory;
using foundation::Date;
using foundation::LocalDateTime;

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// A file last written two minutes ago.
void write_old(const fs::path& path, const std::string& bytes) {
    qb_test::write_file(path, bytes);
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(2));
}

// A writer killed in the middle of a picture's write: between its temporary and the rename.
// Returns the temporary's name.
std::string killed_mid_write(const fs::path& picture) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        files::set_rename_hook([](const fs::path&, const fs::path&) -> int { ::_exit(0); });
        files::replace_atomically(picture, "half a picture");
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    for (const auto& entry : fs::directory_iterator(picture.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(picture.filename().string() + "." + std::to_string(child) + "-")) {
            return name;
        }
    }
    ADD_FAILURE() << "no temporary of " << picture;
    return "";
}

sm::ScreenshotRecord record_of(const std::string& image) {
    return {fs::path(image).stem().string(),
            LocalDateTime(2024, 3, 15, 9, 0, 0),
            "ACAD.EXE",
            "Plan",
            image,
            "event_capture",
            "",
            true};
}

class TempCleanup : public testing::Test {
  protected:
    void SetUp() override {
        quillbrook_core::init();
        fs::remove_all(sm::SCREENSHOT_ROOT);
    }
};

TEST_F(TempCleanup, RemovesKilledWritersTemporariesAndOldPicturesWithoutARecord) {
    const Date day(2024, 3, 15);
    const fs::path folder = sm::SCREENSHOT_ROOT / "2024-03-15";
    files::ensure_dir(folder);
    write_old(folder / "sc_aaaaaaaaaaaa.jpg", "recorded");
    write_old(folder / "sc_a2a2a2a2a2a2.jpg", "recorded by its whole path");
    const std::vector<sm::ScreenshotRecord> records = {
        record_of("sc_aaaaaaaaaaaa.jpg"), record_of((folder / "sc_a2a2a2a2a2a2.jpg").string())};
    sm::save_screenshot_records(day, records);
    const std::string temporary = killed_mid_write(folder / "sc_bbbbbbbbbbbb.jpg");
    write_old(folder / "sc_cccccccccccc.jpg", "its writer died before the record");
    qb_test::write_file(folder / "sc_dddddddddddd.jpg", "its record is on its way");
    write_old(folder / "notes.txt", "not a picture");

    // A day whose records do not read keeps its pictures; its dead writers' temporaries go.
    const fs::path unread = sm::SCREENSHOT_ROOT / "2024-03-16";
    files::ensure_dir(unread);
    qb_test::write_file(unread / "screenshots_2024-03-16.json", "[{\"timestamp\": ");
    write_old(unread / "sc_eeeeeeeeeeee.jpg", "kept while the records do not read");
    const std::string unread_temporary = killed_mid_write(unread / "sc_ffffffffffff.jpg");

    // A day whose first record was never written: its old picture has none.
    const fs::path unrecorded = sm::SCREENSHOT_ROOT / "2024-03-17";
    files::ensure_dir(unrecorded);
    write_old(unrecorded / "sc_gggggggggggg.jpg", "no record at all");

    // A folder under another name for a date holds no records of its own.
    const fs::path other_name = sm::SCREENSHOT_ROOT / "20240318";
    files::ensure_dir(other_name);
    write_old(other_name / "sc_hhhhhhhhhhhh.jpg", "not judged");

    EXPECT_FALSE(temporary.empty());
    EXPECT_FALSE(unread_temporary.empty());
    EXPECT_EQ(outside::temp_cleanup::clean(), 4);
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"sc_aaaaaaaaaaaa.jpg", "sc_a2a2a2a2a2a2.jpg",
                                                       "sc_dddddddddddd.jpg", "notes.txt",
                                                       "screenshots_2024-03-15.json"}));
    EXPECT_EQ(names_in(unread),
              (std::set<std::string>{"sc_eeeeeeeeeeee.jpg", "screenshots_2024-03-16.json"}));
    EXPECT_TRUE(names_in(unrecorded).empty());
    EXPECT_EQ(names_in(other_name), std::set<std::string>{"sc_hhhhhhhhhhhh.jpg"});
    EXPECT_EQ(sm::load_screenshot_records(day), records);

    // Nothing left to remove; and no screenshot folder at all is no failure.
    EXPECT_EQ(outside::temp_cleanup::clean(), 0);
    fs::remove_all(sm::SCREENSHOT_ROOT);
    EXPECT_EQ(outside::temp_cleanup::clean(), 0);
}

}  // namespace
