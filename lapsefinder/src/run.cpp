// The pass over recent days: day keys, planning changed days, withdrawing, posting, stamping.
#include "lapsefinder/run.hpp"

#include <set>
#include <system_error>

#include "docketry/posting.hpp"
#include "docketry/settled.hpp"
#include "docketry/times.hpp"
#include "foundation/files.hpp"
#include "internal.hpp"
#include "lapsefinder/minutes.hpp"
#include "lapsefinder/usual_hours.hpp"
#include "outside/work_hours.hpp"
#include "platform/launch.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "quillbrook_core/tracker/activity_log.hpp"

namespace lapsefinder {

namespace {

namespace fs = std::filesystem;
namespace files = foundation::files;
using quillbrook_core::time_blocks::LOG_DIR;

Json file_state(const fs::path& path) {
    try {
        if (const std::optional<files::Stamp> stamp = files::stamp_of(path)) {
            return Json::array({stamp->size, stamp->mtime_ns});
        }
    } catch (const files::FileError&) {
        // A file that cannot be examined has no state, as a missing one.
    }
    return nullptr;
}

// The finder's open items the new plan no longer asks and under which no time was entered.
std::vector<std::string> stale_ids(const Json& doc, const std::set<std::string>& keep) {
    std::vector<std::string> ids;
    for (const Json* item : docketry::open_items(doc)) {
        const std::string id = foundation::member_str(*item, "id");
        const Json* entry_ids = foundation::find(*item, "entry_ids");
        if (id.starts_with(PREFIX) && !keep.count(id) &&
            !(entry_ids && foundation::truthy(*entry_ids))) {
            ids.push_back(id);
        }
    }
    return ids;
}

// The pass's events, or none when they cannot be read.
std::optional<std::vector<PowerEvent>> read_events(const LocalDateTime& start,
                                                   const LocalDateTime& end,
                                                   const EventReader& read) {
    try {
        return read ? power_events(start, end, read) : machine_events(start, end);
    } catch (const EventLogError&) {
    } catch (const platform::launch::RunError&) {
    } catch (const platform::power::JournalError&) {
    } catch (const files::FileError&) {
    } catch (const std::system_error&) {
    }
    return std::nullopt;
}

}  // namespace

Json _day_key(const Date& date, const std::vector<LocalDateTime>& stops,
              const std::optional<Hours>& work) {
    Json day_stops = Json::array();
    for (const LocalDateTime& stop : stops) {
        if (stop.date() == date) {
            day_stops.push_back(stop.isoformat());
        }
    }
    const std::string day = date.isoformat();
    return Json::array({VERSION, std::move(day_stops),
                        work ? Json::array({work->first, work->second}) : Json(nullptr),
                        file_state(quillbrook_core::tracker::log_path_for_date(date)),
                        file_state(LOG_DIR / ("entries_" + day + ".json"))});
}

std::vector<Date> run_recent(const ProjectList& projects,
                             const std::optional<LocalDateTime>& now_given,
                             const CalendarProvider& calendar, const EventReader& read) {
    const LocalDateTime now = now_given ? *now_given : foundation::clock::now();
    const Date today = now.date();
    const LocalDateTime window_start =
        LocalDateTime::combine(today - Duration(DAYS_BACK + 1), foundation::Time());

    const std::optional<std::vector<PowerEvent>> events = read_events(window_start, now, read);
    if (!events) {
        return {};
    }
    const std::vector<TimeSpan> awake = awake_spans(*events, window_start, now);
    const std::vector<LocalDateTime> stops = stop_times();
    Json cache = _load_cache();

    std::vector<Date> changed;
    const std::optional<Date> fresh = quillbrook_core::screenshot_memory::get_fresh_start();
    for (int back = DAYS_BACK; back >= 0; --back) {
        const Date date = today - Duration(back);
        if (fresh && date < *fresh) {
            continue;
        }
        try {
            const std::optional<Hours> work = outside::work_hours::minutes(date);
            const Json key = _day_key(date, stops, work);
            Json doc;
            try {
                doc = docketry::load(date);
            } catch (const docketry::StoreError&) {
                // Tried again at the next pass.
                continue;
            }
            if (date != today) {
                const Json* entry = foundation::find(doc, "lapsefinder");
                const Json* stored = entry ? foundation::find(*entry, "key") : nullptr;
                if (stored && *stored == key) {
                    continue;
                }
            }
            const std::optional<Hours> hours =
                work ? usual_hours(date, &cache) : std::optional<Hours>();
            std::optional<std::vector<CalendarEvent>> day_events;
            if (calendar) {
                try {
                    day_events = calendar(date);
                } catch (...) {
                    // A calendar that cannot be read leaves the day without meetings.
                    day_events.reset();
                }
            }
            std::vector<Json> questions = plan_day(date, projects,
                                                   {.awake = awake,
                                                    .hours = hours,
                                                    .stops = stops,
                                                    .now = now,
                                                    .events = std::move(day_events),
                                                    .work = work});
            std::set<std::string> keep;
            for (const Json& question : questions) {
                keep.insert(foundation::member_str(question, "id"));
            }
            const std::vector<std::string> stale = stale_ids(doc, keep);
            std::vector<std::string> withdrawn;
            if (!stale.empty()) {
                withdrawn = docketry::withdraw(date, stale);
            }
            bool added = false;
            if (!questions.empty()) {
                Json list = Json::array();
                for (Json& question : questions) {
                    list.push_back(std::move(question));
                }
                const Json report = docketry::post(date, Json::array(), list, SOURCE);
                const Json* ids = foundation::find(report, "added");
                added = ids && foundation::truthy(*ids);
            }
            docketry::update(date, [&key](Json& day) {
                day["lapsefinder"] = {{"at", docketry::now_iso()}, {"key", key}};
            });
            if (added || !withdrawn.empty()) {
                changed.push_back(date);
            }
        } catch (const std::exception& error) {
            // One bad stored item must not stop every pass: the day stays unstamped, so the
            // next pass tries it again, and the other days go on.
            files::write_log_line(_log_path(), "Gap questions for " + date.isoformat() +
                                                   " were not planned: " + error.what());
        }
    }
    _save_cache(cache);
    return changed;
}

}  // namespace lapsefinder
