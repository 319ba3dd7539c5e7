// The planner run: the switch, day keys, one day's plan brought into its inbox, the week's pass.
#include "tallywright/run.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

#include "docketry/posting.hpp"
#include "docketry/settled.hpp"
#include "foundation/files.hpp"
#include "internal.hpp"
#include "quillbrook_core/day_status.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"
#include "quillbrook_core/tracker/activity_log.hpp"
#include "tallywright/plan.hpp"

namespace tallywright {

namespace {

namespace fs = std::filesystem;
namespace sm = quillbrook_core::screenshot_memory;
using quillbrook_core::time_blocks::LOG_DIR;

Json file_state(const fs::path& path) {
    try {
        if (const std::optional<foundation::files::Stamp> stamp =
                foundation::files::stamp_of(path)) {
            return Json::array({stamp->size, stamp->mtime_ns});
        }
    } catch (const std::exception&) {
        // A file that cannot be examined has no state, as a missing one.
    }
    return nullptr;
}

// Whether two loaded values are equal as Python compares them: numbers by value and exactly
// (an integer never through a double), lists element by element, null only to null.
bool same_value(const Json& a, const Json& b) {
    if (a.is_array() || b.is_array()) {
        return a.is_array() && b.is_array() && a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), same_value);
    }
    if (a.is_number() && b.is_number()) {
        if (a.is_number_float() || b.is_number_float()) {
            const Json& f = a.is_number_float() ? a : b;
            const Json& other = a.is_number_float() ? b : a;
            const double x = f.get<double>();
            if (other.is_number_float()) {
                return x == other.get<double>();
            }
            // A float equals an integer only when it is that whole number exactly.
            if (!std::isfinite(x) || std::trunc(x) != x || std::abs(x) >= 9.3e18) {
                return false;
            }
            const auto whole = static_cast<std::int64_t>(x);
            return other.is_number_unsigned() ? whole >= 0 && static_cast<std::uint64_t>(whole) ==
                                                                  other.get<std::uint64_t>()
                                              : whole == other.get<std::int64_t>();
        }
        return a == b;
    }
    return a == b;
}

std::vector<std::string> stale_ids(const Json& doc, const std::set<std::string>& keep) {
    std::vector<std::string> ids;
    for (const Json* item : docketry::open_items(doc)) {
        const Json* source = foundation::find(*item, "source");
        const Json* id = foundation::find(*item, "id");
        if (!source || !source->is_string() || source->get_ref<const std::string&>() != SOURCE) {
            continue;
        }
        const std::string text = id ? foundation::to_text(*id) : "None";
        if (text.starts_with("t-") && !keep.count(text)) {
            ids.push_back(text);
        }
    }
    return ids;
}

// Plans the day; stamps it with key (taken before anything of the day was read, so that a
// sample or entry saved while the day is planned makes the next pass plan it again) unless
// key is none.
Json plan_and_stamp(const Date& date, const ProjectList& projects, const DayEvents& events,
                    const std::optional<Json>& key) {
    docketry::supersede_entered(date);
    try {
        _learn_meetings(date, projects, events);
    } catch (const std::exception&) {
        // Learning is a side benefit; the plan goes on without it.
    }
    DayPlan plan = plan_day(date, projects, events);
    for (const AutoItem& item : plan.auto_items) {
        Json blocks = Json::array();
        for (const TimeBlock& block : item.blocks) {
            sm::upsert_block_state(date, block.start, block.end, "resolved",
                                   quillbrook_core::day_status::SETTLED_REASON);
            blocks.push_back(Json::array({block.start.isoformat(), block.end.isoformat()}));
        }
        docketry::record_auto(date, docketry::hm(item.start), docketry::hm(item.end), item.reason,
                              blocks, item.memory);
    }
    std::set<std::string> keep;
    Json drafts = Json::array();
    Json questions = Json::array();
    for (Json& draft : plan.drafts) {
        keep.insert(foundation::to_text(draft["id"]));
        drafts.push_back(std::move(draft));
    }
    for (Json& question : plan.questions) {
        keep.insert(foundation::to_text(question["id"]));
        questions.push_back(std::move(question));
    }
    const std::vector<std::string> withdrawn =
        docketry::withdraw(date, stale_ids(docketry::load(date), keep));
    Json report;
    if (!drafts.empty() || !questions.empty()) {
        report = docketry::post(date, drafts, questions, SOURCE);
    } else {
        report = {
            {"added", Json::array()}, {"replaced", Json::array()}, {"refused", Json::array()}};
    }
    if (key) {
        docketry::update(date, [&key](Json& doc) {
            doc["quillbrook_rules"] = {{"at", docketry::now_iso()}, {"key", *key}};
        });
    }
    report["withdrawn"] = withdrawn;
    report["settled"] = plan.auto_items.size();
    return report;
}

}  // namespace

bool enabled() {
    return sm::read_setting(PREF).in_use.get<bool>();
}

void set_enabled(bool on) {
    sm::update_prefs([on](Json& prefs) {
        prefs[PREF] = on;
        return true;
    });
}

Json _day_key(const Date& date) {
    return Json::array({PLAN_VERSION, file_state(quillbrook_core::tracker::log_path_for_date(date)),
                        file_state(LOG_DIR / ("entries_" + date.isoformat() + ".json"))});
}

Json run_day(const Date& date, const ProjectList& projects, const DayEvents& events) {
    return plan_and_stamp(date, projects, events, _day_key(date));
}

std::vector<Date> run_recent(const ProjectList& projects, const std::optional<Date>& today,
                             const CalendarProvider& calendar) {
    std::vector<Date> planned;
    if (!enabled()) {
        return planned;
    }
    const Date from = today ? *today : foundation::clock::today();
    const std::optional<Date> fresh = sm::get_fresh_start();
    for (int back = 1; back <= DAYS_BACK; ++back) {
        const Date date = from - foundation::Duration(back);
        if (fresh && date < *fresh) {
            continue;
        }
        // The key's state of the activity log is the test for the log: a day is looked at
        // with two stats and one read of its review document.
        const Json key = _day_key(date);
        if (key[1].is_null()) {
            continue;
        }
        try {
            const Json doc = docketry::load(date);
            const Json* rules = foundation::find(doc, "quillbrook_rules");
            const Json* stored = rules ? foundation::find(*rules, "key") : nullptr;
            if (stored && same_value(*stored, key)) {
                continue;
            }
            DayEvents events;
            bool calendar_read = true;
            if (calendar) {
                try {
                    events = calendar(date);
                } catch (const std::exception&) {
                    calendar_read = false;
                }
            }
            plan_and_stamp(date, projects, events,
                           calendar_read ? std::optional<Json>(key) : std::nullopt);
            planned.push_back(date);
        } catch (const docketry::StoreError&) {
            continue;
        }
    }
    return planned;
}

}  // namespace tallywright
