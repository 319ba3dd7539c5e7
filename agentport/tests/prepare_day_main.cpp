// Prepares a data folder for the end-to-end test of the AI tools, in the folders the environment
// names: a firm of two projects, yesterday's activity (drawing, mail, a spreadsheet), kept
// screenshots of the drawing, an inbox with a draft, a question and a note typed for the AI,
// and settings that let the AI see screenshots and save.
//   agentport_prepare_day
// Prints yesterday's date.
#include <cstdio>
#include <exception>
#include <string>

#include "agentport/images.hpp"
#include "docketry/notes.hpp"
#include "docketry/store.hpp"
#include "foundation/clock.hpp"
#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "quillbrook_core/init.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"

namespace {

namespace fs = std::filesystem;
namespace pd = quillbrook_core::project_data;
namespace sm = quillbrook_core::screenshot_memory;
namespace tb = quillbrook_core::time_blocks;
using foundation::Date;
using foundation::Duration;
using foundation::Json;
using foundation::LocalDateTime;

LocalDateTime at(const Date& day, int hour, int minute) {
    return LocalDateTime::combine(day, foundation::Time(hour, minute));
}

void work(Json& log, const LocalDateTime& from, const LocalDateTime& to, const char* app,
          const char* title, const char* path) {
    for (LocalDateTime t = from; t < to; t += Duration::from_seconds(30)) {
        log.push_back({{"timestamp", t.isoformat()},
                       {"type", "active"},
                       {"idle_seconds", 1},
                       {"app", app},
                       {"title", title},
                       {"file_path", path}});
    }
}

void prepare(const Date& day) {
    sm::update_prefs([](Json& prefs) {
        prefs["ai_screenshots_allowed"] = true;
        prefs["ai_permission"] = "save";
        prefs["overhead_categories"] = {"Internal Meetings", "Marketing"};
        return true;
    });
    if (!pd::get_project_store()
             .save({pd::Project{.number = "2107", .name = "Harbor Museum", .client = "City"},
                    pd::Project{.number = "2311", .name = "Civic Library"}})
             .saved) {
        throw std::runtime_error("the project list could not be saved");
    }

    Json log = Json::array();
    work(log, at(day, 9, 0), at(day, 10, 0), "ACAD.EXE", "2107 Harbor Museum - Site plan.dwg",
         "C:\\Jobs\\2107\\Site plan.dwg");
    work(log, at(day, 10, 0), at(day, 10, 30), "OUTLOOK.EXE", "Inbox - Outlook", "");
    work(log, at(day, 10, 30), at(day, 11, 0), "EXCEL.EXE", "Office budget.xlsx - Excel",
         "C:\\Admin\\Office budget.xlsx");
    work(log, at(day, 12, 0), at(day, 12, 30), "chrome.exe", "Weather - Chrome",
         "https://weather.example/today?city=x");
    foundation::files::ensure_dir(tb::LOG_DIR);
    foundation::files::replace_atomically(tb::LOG_DIR / ("activity_" + day.isoformat() + ".json"),
                                          foundation::write_json(log));

    std::vector<sm::ScreenshotRecord> records;
    const fs::path folder = sm::SCREENSHOT_ROOT / day.isoformat();
    foundation::files::ensure_dir(folder);
    const int minutes[] = {1, 15, 30, 45, 58};
    for (int i = 0; i < 5; ++i) {
        sm::ScreenshotRecord record;
        record.screenshot_id = "sc_" + std::to_string(i + 1);
        record.timestamp = at(day, 9, minutes[i]);
        record.app = "ACAD.EXE";
        record.title = "2107 Harbor Museum - Site plan.dwg";
        record.image_path = record.screenshot_id + ".jpg";
        record.capture_type = "event_capture";
        const auto colour = static_cast<unsigned char>(40 * i);
        foundation::files::replace_atomically(
            folder / record.image_path,
            agentport::images::encode_jpeg(agentport::images::blank(1920, 1080, {colour, 90, 160}),
                                           75));
        records.push_back(record);
    }
    sm::save_screenshot_records(day, records);

    docketry::update(day, [&](Json& doc) {
        doc["drafts"] = Json::array({{{"id", "d-plan"},
                                      {"start", "10:30"},
                                      {"end", "11:00"},
                                      {"non_project_category", "Marketing"},
                                      {"note", "Budget"},
                                      {"source", docketry::RULES_SOURCE},
                                      {"status", "proposed"},
                                      {"posted_at", at(day, 18, 0).isoformat()}},
                                     {{"id", "d-typed"},
                                      {"start", "12:00"},
                                      {"end", "12:30"},
                                      {"project_number", "2311"},
                                      {"note", "Library"},
                                      {"source", docketry::RULES_SOURCE},
                                      {"status", "proposed"},
                                      {"posted_at", at(day, 18, 0).isoformat()}}});
        doc["questions"] = Json::array(
            {{{"id", "q-mail"},
              {"start", "10:00"},
              {"end", "10:30"},
              {"prompt", "Which job were these emails about?"},
              {"options",
               {{{"id", "o1"},
                 {"label", "Harbor Museum"},
                 {"outcome",
                  {{"entries", Json::array({Json{{"start", "10:00"},
                                                 {"end", "10:30"},
                                                 {"project_number", "2107"},
                                                 {"note", "Emails"}}})}}}},
                {{"id", "o2"}, {"label", "Not work"}, {"outcome", {{"resolve", "not_work"}}}}}},
              {"allow_text", true},
              {"source", docketry::RULES_SOURCE},
              {"status", "open"},
              {"posted_at", at(day, 18, 0).isoformat()}}});
    });
    docketry::send_to_ai(day, "d-typed", "That was lunch, not work");
}

}  // namespace

int main() {
    try {
        quillbrook_core::init();
        const Date yesterday = foundation::clock::today() - Duration(1);
        prepare(yesterday);
        std::printf("%s\n", yesterday.isoformat().c_str());
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
}
