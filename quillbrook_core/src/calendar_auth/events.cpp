// One local day's events from Microsoft Graph's calendar view, in local times.
#include <tuple>

#include "../calendar_common/calendar_common.hpp"
#include "foundation/encoding.hpp"
#include "foundation/errors.hpp"
#include "foundation/text.hpp"
#include "quillbrook_core/calendar_auth.hpp"
#include "quillbrook_core/calendar_errors.hpp"

namespace quillbrook_core::calendar_auth {
namespace {

namespace common = calendar_common;
using common::member_text;
using foundation::Duration;
using foundation::LocalDateTime;

constexpr const char* SELECT =
    "subject,start,end,location,bodyPreview,isAllDay,showAs,responseStatus,isCancelled";

// The object under key: an empty one when the member is missing, null or empty.
Json object_member(const Json& ev, std::string_view key, const char* what) {
    const Json* value = foundation::find(ev, key);
    if (value == nullptr || !foundation::truthy(*value)) {
        return Json::object();
    }
    if (!value->is_object()) {
        throw foundation::ValueError(std::string("The calendar sent an event whose ") + what +
                                     " is not an object.");
    }
    return *value;
}

Duration offset_of(const std::string& written) {
    const auto parsed = foundation::parse_isoformat_datetime("2000-01-01T00:00:00" + written);
    if (!parsed.utc_offset) {
        throw foundation::ValueError("The calendar sent a time with an unreadable UTC offset.");
    }
    return *parsed.utc_offset;
}

// The moment a start or end names: with a zone, that instant; an all-day date or a time without
// a zone is a local wall time.
foundation::LocalInstant parse_dt(const Json& value, bool all_day) {
    std::string text;
    if (const Json* written = foundation::find(value, "dateTime");
        written != nullptr && foundation::truthy(*written)) {
        if (!written->is_string()) {
            throw foundation::ValueError("The calendar sent a time that is not text.");
        }
        text = written->get<std::string>();
    }
    std::optional<Duration> zone;
    if (!text.empty() && text.back() == 'Z') {
        text.pop_back();
        zone = Duration();
    } else if (foundation::text::length(text) > 19) {
        const std::string at_20 = foundation::text::slice(text, 19, 1);
        if (at_20 == "+" || at_20 == "-") {
            zone = offset_of(foundation::text::slice(text, 19));
            text = foundation::text::slice(text, 0, 19);
        }
    }
    foundation::ParsedDateTime parsed;
    try {
        parsed = foundation::parse_isoformat_datetime(text);
    } catch (const foundation::ValueError&) {
        return foundation::clock::now_moment();
    }
    // A fraction of seconds followed by an offset: the offset names the zone all the same.
    if (!zone && parsed.utc_offset) {
        zone = parsed.utc_offset;
    }
    const LocalDateTime read = parsed.value;
    if (all_day) {
        return foundation::LocalInstant::of(read);
    }
    if (!zone) {
        std::string name = foundation::text::upper(member_text(value, "timeZone"));
        if (name.empty()) {
            name = "UTC";
        }
        if (name == "UTC" || name == "ETC/UTC" || name == "GMT") {
            zone = Duration();
        }
    }
    if (zone) {
        return foundation::LocalInstant::from_utc(read - *zone);
    }
    return foundation::LocalInstant::of(read);
}

}  // namespace

std::vector<Json> fetch_calendar_events(const foundation::Date& date,
                                        const std::string& access_token, bool strict) {
    const auto url_of = [](const std::string& first, const std::string& last) {
        return std::string(GRAPH_URL) + "/me/calendarView?" +
               foundation::encoding::url_encode_form_pairs({
                   {"startDateTime", first},
                   {"endDateTime", last},
                   {"$select", SELECT},
                   {"$orderby", "start/dateTime"},
                   {"$top", std::to_string(common::EVENTS_PER_DAY)},
               });
    };
    // Graph then states every start and end in UTC.
    return common::fetch_day(date, url_of, access_token, "value",
                             {{"Prefer", "outlook.timezone=\"UTC\""}}, strict);
}

GraphEvent parse_graph_event(const Json& ev) {
    if (!ev.is_object()) {
        throw foundation::ValueError("The calendar sent an event that is not an object.");
    }
    GraphEvent parsed;
    parsed.subject = ev.contains("subject") ? member_text(ev, "subject") : "(No subject)";
    const Json* location = foundation::find(ev, "location");
    if (location != nullptr && !location->is_object()) {
        throw foundation::ValueError("The calendar sent an event whose location is not an object.");
    }
    parsed.location = location ? member_text(*location, "displayName") : std::string();
    const Json* all_day_flag = foundation::find(ev, "isAllDay");
    const bool all_day = all_day_flag != nullptr && *all_day_flag == Json(true);
    std::tie(parsed.start, parsed.end) =
        common::event_span(parse_dt(object_member(ev, "start", "start"), all_day),
                           parse_dt(object_member(ev, "end", "end"), all_day));
    return parsed;
}

}  // namespace quillbrook_core::calendar_auth
