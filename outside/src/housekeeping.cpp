// Housekeeping steps: what a killed screenshot writer left, and those with nothing to do on
// this platform (see the header).
#include "outside/housekeeping.hpp"

#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/clock.hpp"
#include "foundation/files.hpp"
#include "foundation/time.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace outside {

namespace fs = std::filesystem;
namespace files = foundation::files;
namespace sm = quillbrook_core::screenshot_memory;

namespace {

// A picture is written a moment before its record: one younger than this may be waiting for it.
constexpr double UNRECORDED_PICTURE_SECONDS = 60.0;

bool is_picture_name(const std::string& name) {
    return name.starts_with("sc_") && name.ends_with(".jpg");
}

// Removes the day's pictures that no record names, once they are old enough to have had one.
// A day whose records cannot be read keeps all of its pictures.
int remove_unrecorded_pictures(const foundation::Date& day, const fs::path& folder) {
    int removed = 0;
    try {
        // Under the day's lock, so that this process's capture is not between its picture
        // and its record.
        sm::update_screenshot_records(day, [&](std::vector<sm::ScreenshotRecord>& records) {
            std::set<fs::path> recorded;
            for (const sm::ScreenshotRecord& record : records) {
                recorded.insert(fs::absolute(record.absolute_image_path(day)).lexically_normal());
            }
            const double now = foundation::clock::time();
            std::error_code ec;
            for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
                const std::string name = entry.path().filename().string();
                if (!is_picture_name(name) ||
                    recorded.contains(fs::absolute(entry.path()).lexically_normal()) ||
                    !entry.is_regular_file(ec)) {
                    continue;
                }
                std::optional<files::Stamp> stamp;
                try {
                    stamp = files::stamp_of(entry.path());
                } catch (const files::FileError&) {
                    continue;  // gone meanwhile, or not ours to look at
                }
                if (stamp &&
                    now - static_cast<double>(stamp->mtime_ns) / 1e9 > UNRECORDED_PICTURE_SECONDS) {
                    removed += fs::remove(entry.path(), ec) ? 1 : 0;
                }
            }
            return false;
        });
    } catch (const std::exception&) {
        // Records that do not read, or a folder that does not list: nothing is judged.
    }
    return removed;
}

}  // namespace

void install_move::on_start() {}
void install_move::refresh_notices() {}
void first_run::decide() {}
int fresh_start::retire() {
    return 0;
}
int temp_cleanup::clean() {
    int removed = 0;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(sm::SCREENSHOT_ROOT, ec)) {
        if (!entry.is_directory(ec)) {
            continue;
        }
        removed += files::remove_dead_temporaries_in(entry.path());
        // Only a folder under the name the capture gives a day holds that day's records.
        const std::string name = entry.path().filename().string();
        try {
            const foundation::Date day = foundation::Date::fromisoformat(name);
            if (day.isoformat() == name) {
                removed += remove_unrecorded_pictures(day, entry.path());
            }
        } catch (const std::exception&) {
            // Not a day folder.
        }
    }
    return removed;
}
void firm_admin::check_in() {}
void firm_admin::admin_notices() {}
void ai_onboarding::check_missed() {}
void experience_report::remind(const quillbrook_core::project_data::ProjectList&) {}
void error_reports::tick() {}

}  // namespace outside
