// The day reading tool: everything the system knows about one day, for the AI assistant to
// propose entries from: the saved entries, every block with its suggestion and status, the
// day's hours, its meetings and its inbox items.
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "agentport/tools.hpp"
#include "foundation/numbers.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/calendar_integration.hpp"
#include "quillbrook_core/day_status.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "quillbrook_core/time_blocks/block_cache.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"
#include "quillbrook_core/user_settings.hpp"

namespace agentport::tools {

namespace cal = quillbrook_core::calendar_integration;
namespace ds = quillbrook_core::day_status;
namespace pd = quillbrook_core::project_data;
namespace sm = quillbrook_core::screenshot_memory;
namespace tb = quillbrook_core::time_blocks;
using foundation::LocalDateTime;

namespace {

constexpr std::size_t REASON_CHARS = 200;

Json optional_text(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json();
}

double round2(double hours) {
    return foundation::round_half_even(hours, 2);
}

Json entry_of(const tb::TimeEntry& entry) {
    Json out = Json::object();
    out["start"] = _hm(entry.start);
    out["end"] = foundation::end_clock(entry.start, entry.end);
    out["hours"] = round2(entry.duration_hours());
    out["project_number"] = entry.project ? Json(entry.project->number) : Json();
    out["project_name"] = entry.project ? Json(entry.project->name) : Json();
    out["phase"] = optional_text(entry.phase);
    out["non_project_category"] = entry.project ? Json() : optional_text(entry.overhead);
    if (const std::optional<std::string> activity = _entry_activity(entry);
        activity && !activity->empty()) {
        out["activity"] = *activity;
    }
    out["note"] = foundation::text::collapse_whitespace(entry.note);
    return out;
}

// The block's match, with every null or empty value left out (a zero confidence stays).
Json suggestion_of(const tb::TimeBlock& block) {
    Json all = Json::object();
    all["project_number"] = block.project ? Json(block.project->number) : Json();
    all["project_name"] = block.project ? Json(block.project->name) : Json();
    all["phase"] = optional_text(block.phase);
    all["non_project_category"] = optional_text(block.overhead);
    all["confidence"] = round2(block.confidence);
    all["reason"] = foundation::text::cut(block.match_reason, REASON_CHARS);
    Json kept = Json::object();
    for (const auto& [key, value] : all.items()) {
        if (!value.is_null() &&
            !(value.is_string() && value.get_ref<const std::string&>().empty())) {
            kept[key] = value;
        }
    }
    return kept;
}

using Span = std::pair<LocalDateTime, LocalDateTime>;

Json calendar_of(const foundation::Date& date) {
    bool connected = false;
    Json error;
    Json events = Json::array();
    try {
        if (cal::any_signed_in_provider()) {
            connected = true;
            const cal::DayEvents day = cal::load_calendar_events_with_status(date);
            if (day.error) {
                error = *day.error;
            }
            Json made = Json::array();
            for (const cal::CalendarEvent& event : day.events) {
                Json out = Json::object();
                out["subject"] = event.subject;
                out["start"] = _hm(event.start);
                out["end"] = _hm(event.end);
                out["location"] = event.location;
                out["busy"] = event.busy;
                made.push_back(std::move(out));
            }
            events = std::move(made);
        }
    } catch (const std::exception& failure) {
        connected = false;
        error = std::string("Calendar unavailable: ") + failure.what();
        events = Json::array();
    }
    Json calendar = Json::object();
    calendar["connected"] = connected;
    calendar["error"] = error;
    calendar["events"] = std::move(events);
    return calendar;
}

}  // namespace

Json get_day(const Json& args) {
    const foundation::Date date = _date(args);
    _data_ready();

    const pd::ProjectList projects = pd::load_projects();
    const bool allowed = screenshots_allowed();
    const std::string thoroughness = quillbrook_core::user_settings::get_ai_thoroughness();
    // An entries file that cannot be read hides nothing else of the day, but what was entered
    // is unknown: no block is called covered or uncovered, and the day cannot take entries.
    std::optional<std::string> unreadable;
    std::vector<tb::TimeEntry> entries;
    try {
        entries = tb::read_entries_for_date(date, projects);
    } catch (const tb::EntriesUnreadable& failure) {
        unreadable = failure.what();
    }
    const std::vector<tb::TimeBlock> blocks = tb::load_blocks_for_date(date, projects);
    ds::BlockClasses classes;
    if (!unreadable) {
        try {
            classes = ds::classify_blocks(date, projects);
        } catch (const tb::EntriesUnreadable& failure) {
            unreadable = failure.what();
            entries.clear();
        }
    }

    std::map<Span, std::string> status_of;
    for (const auto& [name, list] : {std::pair{"covered", &classes.covered},
                                     {"settled", &classes.settled},
                                     {"uncovered", &classes.uncovered}}) {
        for (const tb::TimeBlock& block : *list) {
            status_of[{block.start, block.end}] = name;
        }
    }

    std::vector<sm::ScreenshotRecord> kept;
    if (allowed) {
        for (sm::ScreenshotRecord& record : sm::load_screenshot_records(date)) {
            if (record.kept_after_prune) {
                kept.push_back(std::move(record));
            }
        }
    }

    Json block_list = Json::array();
    for (const tb::TimeBlock& block : blocks) {
        Json out = Json::object();
        out["start"] = _hm(block.start);
        out["end"] = foundation::end_clock(block.start, block.end);
        out["minutes"] = static_cast<std::int64_t>(
            foundation::round_half_even((block.end - block.start).total_seconds() / 60.0));
        out["kind"] = block.is_gap ? "gap" : block.is_idle ? "away" : "active";
        if (block.is_gap || block.is_idle) {
            block_list.push_back(std::move(out));
            continue;
        }
        const auto status = status_of.find({block.start, block.end});
        out["status"] = unreadable                  ? "unknown"
                        : status == status_of.end() ? "uncovered"
                                                    : status->second;
        out["engagement_percent"] =
            block.engagement_percent ? Json(*block.engagement_percent) : Json();
        out["app"] = block.app;
        out["title"] = foundation::text::cut(block.title, TITLE_CHARS);
        out["suggestion"] = suggestion_of(block);
        if (Json rows = _activity(block); !rows.empty()) {
            out["activity"] = std::move(rows);
        }
        if (allowed) {
            std::int64_t count = 0;
            for (const sm::ScreenshotRecord& record : kept) {
                count += block.start <= record.timestamp && record.timestamp < block.end ? 1 : 0;
            }
            out["screenshots"] = count;
            if (count != 0) {
                out["screenshot_advice"] = screenshot_advice(block, thoroughness);
            }
        }
        block_list.push_back(std::move(out));
    }

    Json entry_list = Json::array();
    double entered = 0;
    for (const tb::TimeEntry& entry : entries) {
        entry_list.push_back(entry_of(entry));
        entered += entry.duration_hours();
    }
    if (unreadable) {
        entry_list.push_back({{"error", _entries_unreadable(date, *unreadable)}});
    }
    Json hours = Json::object();
    hours["tracked"] = round2(ds::hours_tracked(date));
    hours["entered"] = unreadable ? Json() : Json(round2(entered));
    hours["uncovered"] =
        unreadable ? Json()
                   : Json(round2(static_cast<double>(ds::block_minutes(classes.uncovered)) / 60.0));

    Json day = Json::object();
    day["date"] = date.isoformat();
    day["weekday"] = std::string(foundation::DAY_NAME[static_cast<std::size_t>(date.weekday())]);
    day["thoroughness"] = thoroughness;
    day["entries"] = std::move(entry_list);
    day["blocks"] = std::move(block_list);
    day["hours"] = std::move(hours);
    day["calendar"] = calendar_of(date);
    day["inbox"] = _inbox_for_day(date);
    day["screenshots"] =
        allowed
            ? "allowed: get_block_screenshots shows a block's screenshots; get_screenshot opens one"
            : "off: the user hasn't allowed AI to see screenshots (Quillbrook Settings)";
    return day;
}

}  // namespace agentport::tools
