// One local day of the user's primary Google calendar, in local times.
#include <tuple>

#include "../calendar_common/calendar_common.hpp"
#include "foundation/encoding.hpp"
#include "foundation/errors.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/calendar_errors.hpp"
#include "quillbrook_core/google_calendar_auth.hpp"

namespace quillbrook_core::google_calendar_auth {
namespace {

namespace common = calendar_common;
using common::member_text;
using foundation::LocalDateTime;

constexpr std::size_t BODY_LIMIT = 200;

const Json& object_or_empty(const Json& ev, std::string_view key) {
    static const Json empty = Json::object();
    const Json* value = foundation::find(ev, key);
    if (value == nullptr) {
        return empty;
    }
    if (!value->is_object()) {
        throw foundation::ValueError("The calendar sent an event whose " + std::string(key) +
                                     " is not an object.");
    }
    return *value;
}

std::string text_or_fail(const Json& value, const char* what) {
    if (!value.is_string()) {
        throw foundation::ValueError(std::string("The calendar sent ") + what +
                                     " that is not text.");
    }
    return value.get<std::string>();
}

}  // namespace

std::vector<Json> fetch_calendar_events(const foundation::Date& date,
                                        const std::string& access_token, bool strict) {
    const auto url_of = [](const std::string& first, const std::string& last) {
        return std::string(EVENTS_URL) + "?" +
               foundation::encoding::url_encode_form_pairs({
                   {"timeMin", first},
                   {"timeMax", last},
                   {"singleEvents", "true"},
                   {"orderBy", "startTime"},
                   {"maxResults", std::to_string(common::EVENTS_PER_DAY)},
               });
    };
    return common::fetch_day(date, url_of, access_token, "items", {}, strict);
}

foundation::LocalInstant _parse_moment(const Json& value) {
    if (const Json* written = foundation::find(value, "dateTime")) {
        const std::string text =
            foundation::text::replace_all(text_or_fail(*written, "a time"), "Z", "+00:00");
        return foundation::to_instant(foundation::parse_isoformat_datetime(text));
    }
    if (const Json* day = foundation::find(value, "date")) {
        return foundation::LocalInstant::of(LocalDateTime::combine(
            foundation::Date::fromisoformat(text_or_fail(*day, "a date")), foundation::Time()));
    }
    return foundation::clock::now_moment();
}

LocalDateTime _parse_dt(const Json& value) {
    return _parse_moment(value).local;
}

GoogleEvent parse_google_event(const Json& ev) {
    if (!ev.is_object()) {
        throw foundation::ValueError("The calendar sent an event that is not an object.");
    }
    GoogleEvent parsed;
    parsed.subject = ev.contains("summary") ? member_text(ev, "summary") : "(No subject)";
    parsed.location = member_text(ev, "location");
    parsed.body = foundation::text::cut(member_text(ev, "description"), BODY_LIMIT);
    std::tie(parsed.start, parsed.end) = common::event_span(
        _parse_moment(object_or_empty(ev, "start")), _parse_moment(object_or_empty(ev, "end")));
    return parsed;
}

}  // namespace quillbrook_core::google_calendar_auth
