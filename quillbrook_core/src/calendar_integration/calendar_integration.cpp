#include "quillbrook_core/calendar_integration.hpp"

#include <algorithm>
#include <iterator>

#include "../calendar_common/calendar_common.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/calendar_auth.hpp"
#include "quillbrook_core/calendar_errors.hpp"
#include "quillbrook_core/google_calendar_auth.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace quillbrook_core::calendar_integration {
namespace {

namespace ms = calendar_auth;
namespace google = google_calendar_auth;
using calendar_common::member_text;
using calendar_errors::CalendarError;

constexpr std::size_t BODY_LIMIT = 200;

bool is_provider(const std::string& provider) {
    return std::find(std::begin(PROVIDERS), std::end(PROVIDERS), provider) != std::end(PROVIDERS);
}

// The provider an operation with an optional argument works on.
std::string chosen_or(const std::optional<std::string>& provider) {
    return provider && !provider->empty() ? *provider : get_selected_provider();
}

// The object under key; an empty one when it is missing, null or no object.
const Json& object_member(const Json& ev, std::string_view key) {
    static const Json empty = Json::object();
    const Json* value = foundation::find(ev, key);
    return value != nullptr && value->is_object() ? *value : empty;
}

bool is_true(const Json& ev, std::string_view key) {
    const Json* value = foundation::find(ev, key);
    return value != nullptr && *value == Json(true);
}

// Runs a provider's parse of one event: a failure of outside data becomes the day's sentence
// rather than an error that escapes the loader.
template <class Parse>
auto parsed_or_calendar_error(Parse&& parse) {
    try {
        return parse();
    } catch (const CalendarError&) {
        throw;
    } catch (const std::exception& e) {
        throw CalendarError(calendar_errors::describe_fetch_error(e), std::current_exception());
    }
}

std::vector<CalendarEvent> google_day(const foundation::Date& date) {
    if (!google::is_signed_in()) {
        return {};
    }
    const std::optional<std::string> token = google::get_cached_token();
    if (!token) {
        throw CalendarError(google::refresh_unreachable() ? NO_CONNECTION : SIGN_IN_EXPIRED);
    }
    std::vector<CalendarEvent> events;
    for (const Json& ev : google::fetch_calendar_events(date, *token, true)) {
        if (!ev.is_object() || _is_google_all_day_event(ev)) {
            continue;
        }
        const auto parsed =
            parsed_or_calendar_error([&] { return google::parse_google_event(ev); });
        events.push_back({parsed.subject, parsed.start, parsed.end, parsed.location, parsed.body,
                          _is_google_busy(ev)});
    }
    return events;
}

std::vector<CalendarEvent> microsoft_day(const foundation::Date& date) {
    if (!ms::is_signed_in()) {
        return {};
    }
    const std::optional<std::string> token = ms::get_cached_token();
    if (!token) {
        if (ms::needs_reconnect()) {
            throw CalendarError(RECONNECT_MICROSOFT);
        }
        throw CalendarError(ms::refresh_unreachable() ? NO_CONNECTION : SIGN_IN_EXPIRED);
    }
    std::vector<CalendarEvent> events;
    for (const Json& ev : ms::fetch_calendar_events(date, *token, true)) {
        if (!ev.is_object() || is_true(ev, "isAllDay")) {
            continue;
        }
        const auto parsed = parsed_or_calendar_error([&] { return ms::parse_graph_event(ev); });
        events.push_back({parsed.subject, parsed.start, parsed.end, parsed.location,
                          foundation::text::cut(member_text(ev, "bodyPreview"), BODY_LIMIT),
                          _is_graph_busy(ev)});
    }
    return events;
}

}  // namespace

std::string get_selected_provider() {
    return screenshot_memory::read_setting(PREF_KEY).in_use.get<std::string>();
}

void set_selected_provider(const std::string& provider) {
    if (!is_provider(provider)) {
        return;
    }
    screenshot_memory::update_prefs([&](Json& prefs) {
        prefs[PREF_KEY] = provider;
        return true;
    });
}

std::string provider_label(const std::optional<std::string>& provider) {
    if (provider == MICROSOFT) {
        return "Microsoft 365";
    }
    if (provider == GOOGLE) {
        return "Google";
    }
    return "Calendar";
}

std::optional<std::string> other_provider(const std::string& provider) {
    if (provider == MICROSOFT) {
        return GOOGLE;
    }
    if (provider == GOOGLE) {
        return MICROSOFT;
    }
    return std::nullopt;
}

bool is_signed_in(const std::optional<std::string>& provider) {
    return chosen_or(provider) == GOOGLE ? google::is_signed_in() : ms::is_signed_in();
}

std::optional<std::string> any_signed_in_provider() {
    for (const std::string& candidate :
         {get_selected_provider(), std::string(MICROSOFT), std::string(GOOGLE)}) {
        if (is_provider(candidate) && is_signed_in(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::vector<std::string> signed_in_providers() {
    std::vector<std::string> met;
    std::vector<std::string> signed_in;
    for (const std::string& candidate :
         {get_selected_provider(), std::string(MICROSOFT), std::string(GOOGLE)}) {
        if (!is_provider(candidate) || std::find(met.begin(), met.end(), candidate) != met.end()) {
            continue;
        }
        met.push_back(candidate);
        if (is_signed_in(candidate)) {
            signed_in.push_back(candidate);
        }
    }
    return signed_in;
}

std::pair<bool, std::optional<std::string>> is_provider_configured(const std::string& provider) {
    if (provider != GOOGLE) {
        return {true, std::nullopt};
    }
    const std::optional<std::string> problem = google::configuration_error();
    return {!problem.has_value(), problem};
}

void sign_out(const std::optional<std::string>& provider) {
    if (chosen_or(provider) == GOOGLE) {
        google::sign_out();
    } else {
        ms::sign_out();
    }
}

bool connect(const std::string& provider, const StatusCallback& status_callback) {
    if (const std::optional<std::string> other = other_provider(provider);
        other && is_signed_in(*other)) {
        sign_out(*other);
    }
    set_selected_provider(provider);
    const std::optional<std::string> token = provider == GOOGLE
                                                 ? google::get_valid_token(status_callback)
                                                 : ms::get_valid_token(status_callback);
    return token && !token->empty();
}

std::vector<CalendarEvent> _load_events(const foundation::Date& date) {
    return get_selected_provider() == GOOGLE ? google_day(date) : microsoft_day(date);
}

DayEvents load_calendar_events_with_status(const foundation::Date& date) {
    try {
        return {_load_events(date), std::nullopt};
    } catch (const CalendarError& e) {
        return {{}, std::string(e.what())};
    }
}

std::vector<CalendarEvent> load_calendar_events(const foundation::Date& date) {
    return load_calendar_events_with_status(date).events;
}

bool _is_graph_busy(const Json& ev) {
    if (is_true(ev, "isCancelled")) {
        return false;
    }
    const std::string show_as = foundation::text::lower(member_text(ev, "showAs"));
    if (show_as == "free" || show_as == "workingelsewhere") {
        return false;
    }
    const std::string response =
        foundation::text::lower(member_text(object_member(ev, "responseStatus"), "response"));
    return response != "declined";
}

bool _is_google_busy(const Json& ev) {
    if (member_text(ev, "status") == "cancelled" ||
        member_text(ev, "transparency") == "transparent") {
        return false;
    }
    if (member_text(ev, "eventType") == "workingLocation") {
        return false;
    }
    if (const Json* attendees = foundation::find(ev, "attendees");
        attendees != nullptr && attendees->is_array()) {
        for (const Json& attendee : *attendees) {
            if (attendee.is_object() && is_true(attendee, "self")) {
                return member_text(attendee, "responseStatus") != "declined";
            }
        }
    }
    return true;
}

bool _is_google_all_day_event(const Json& ev) {
    const Json& start = object_member(ev, "start");
    const Json& end = object_member(ev, "end");
    return start.contains("date") && !start.contains("dateTime") && end.contains("date") &&
           !end.contains("dateTime");
}

}  // namespace quillbrook_core::calendar_integration
