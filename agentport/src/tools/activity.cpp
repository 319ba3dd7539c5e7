// What an AI assistant did, in plain words: one sentence per call record, and the newest
// actions with bursts of screenshot looks folded into one line.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "agentport/tools.hpp"
#include "foundation/errors.hpp"
#include "foundation/text.hpp"
#include "foundation/time.hpp"
#include "internal.hpp"
#include "outside/timefmt.hpp"

namespace agentport::tools {

namespace {

using foundation::Duration;
using foundation::LocalDateTime;

const Json& empty_object() {
    static const Json& empty = *new Json(Json::object());
    return empty;
}

// The record's arguments: absent, null, empty or no object reads as an empty object.
const Json& args_of(const Json& record) {
    const Json* args = record.is_object() ? foundation::find(record, "args") : nullptr;
    return args && args->is_object() ? *args : empty_object();
}

const Json* arg(const Json& args, std::string_view key) {
    return foundation::find(args, key);
}

std::string plural(std::int64_t n, std::string_view word, std::string_view one,
                   std::string_view many) {
    return std::to_string(n) + std::string(word) + std::string(n == 1 ? one : many);
}

std::int64_t count_of(const Json* list) {
    return list && list->is_array() ? static_cast<std::int64_t>(list->size()) : 0;
}

// The `count` of a block look as a whole number, or nullopt when it is none.
std::optional<double> whole_number(const Json* count) {
    if (!count) {
        return std::nullopt;
    }
    if (count->is_boolean()) {
        return count->get<bool>() ? 1.0 : 0.0;
    }
    if (count->is_number_integer()) {
        return count->is_number_unsigned() ? static_cast<double>(count->get<std::uint64_t>())
                                           : static_cast<double>(count->get<std::int64_t>());
    }
    if (count->is_number_float()) {
        const double value = count->get<double>();
        return std::isfinite(value) ? std::optional<double>(std::trunc(value)) : std::nullopt;
    }
    if (count->is_string()) {
        if (const auto parsed = foundation::parse_int(count->get_ref<const std::string&>())) {
            return static_cast<double>(*parsed);
        }
    }
    return std::nullopt;
}

std::string sheets(const Json& args) {
    const std::optional<double> count = whole_number(arg(args, "count"));
    const double bounded = count ? std::clamp(*count, 1.0, static_cast<double>(SHEET_MAX)) : 4.0;
    return std::to_string(static_cast<int>(bounded));
}

// One or two decimal digits of any script, as a number; nullopt otherwise.
std::optional<int> small_number(std::u32string_view digits) {
    if (digits.empty() || digits.size() > 2) {
        return std::nullopt;
    }
    int value = 0;
    for (const char32_t c : digits) {
        const int digit = foundation::text::decimal_value(c);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

// " at " and the clock text of an H:MM start, or nothing when start is no such time.
std::string time_part(const Json& args) {
    const Json* start = arg(args, "start");
    if (!start || !start->is_string()) {
        return "";
    }
    const std::u32string text = foundation::text::decode_utf8(start->get_ref<const std::string&>());
    const std::size_t colon = text.find(U':');
    if (colon == std::u32string::npos) {
        return "";
    }
    const std::u32string_view view(text);
    const std::optional<int> hour = small_number(view.substr(0, colon));
    const std::optional<int> minute = small_number(view.substr(colon + 1));
    if (!hour || !minute || *hour > 23 || *minute > 59) {
        return "";
    }
    try {
        return " at " + outside::timefmt::text(LocalDateTime(1900, 1, 1, *hour, *minute));
    } catch (const foundation::ValueError&) {
        return "";
    }
}

// A `start` or `end` of a not-work call as sent (a value that is no text as its JSON text);
// empty when absent or null.
std::string as_sent(const Json* value) {
    return value && !value->is_null() ? foundation::json_text(*value) : std::string();
}

// An unknown tool in its own words: "list_old_things" reads "List old things".
std::string own_words(const std::string& tool) {
    const std::string spaced = foundation::text::replace_all(tool, "_", " ");
    if (spaced.empty()) {
        return "Connected";
    }
    std::size_t pos = 0;
    foundation::text::next_code_point(spaced, pos);
    return foundation::text::title(std::string_view(spaced).substr(0, pos)) +
           foundation::text::lower(std::string_view(spaced).substr(pos));
}

bool is_look(const Json& record) {
    const Json* tool = record.is_object() ? foundation::find(record, "tool") : nullptr;
    return tool && tool->is_string() &&
           std::find(LOOKS.begin(), LOOKS.end(), tool->get_ref<const std::string&>()) !=
               LOOKS.end();
}

// The moment of a record's `at`, or nullopt when it does not read as a date and time.
std::optional<LocalDateTime> moment_of(const Json& record) {
    const Json* at = record.is_object() ? foundation::find(record, "at") : nullptr;
    if (!at || !at->is_string()) {
        return std::nullopt;
    }
    try {
        return foundation::to_local(
            foundation::parse_isoformat_datetime(at->get_ref<const std::string&>()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A member as a key part: absent and null are the same.
Json key_part(const Json& object, std::string_view key) {
    const Json* value = object.is_object() ? foundation::find(object, key) : nullptr;
    return value ? *value : Json();
}

}  // namespace

std::string _day_words(const Json* raw) {
    std::string text;
    if (raw && raw->is_string()) {
        text = raw->get<std::string>();
    } else if (raw && raw->is_number_integer()) {
        text = foundation::to_text(*raw);
    } else {
        return "a day";
    }
    try {
        return foundation::strftime(foundation::Date::fromisoformat(text), "%a, %b %-d");
    } catch (const std::exception&) {
        return "a day";
    }
}

std::string describe_call(const Json& record) {
    const Json& args = args_of(record);
    const Json* tool_member = record.is_object() ? foundation::find(record, "tool") : nullptr;
    const std::string tool = !tool_member
                                 ? ""
                                 : (tool_member->is_string() ? tool_member->get<std::string>()
                                                             : foundation::to_text(*tool_member));
    const Json* ok = record.is_object() ? foundation::find(record, "ok") : nullptr;
    const bool failed = ok && !foundation::truthy(*ok);
    const std::string day = _day_words(arg(args, "date"));

    if (tool == "find_backlog") {
        return "Checked which days still need entries";
    }
    if (tool == "get_setup") {
        return "Read your projects and settings";
    }
    if (tool == "get_day") {
        return "Read " + day;
    }
    if (tool == "get_block_screenshots") {
        return "Looked at up to " + sheets(args) + " screenshots from " + day + time_part(args);
    }
    if (tool == "get_screenshot") {
        return "Opened one screenshot from " + day;
    }
    if (tool == "save_entries") {
        const std::string entries = plural(count_of(arg(args, "entries")), " entr", "y", "ies");
        return failed ? "Tried to save " + entries + " for " + day + "; nothing was saved"
                      : "Saved " + entries + " for " + day;
    }
    if (tool == "post_drafts_and_questions") {
        const std::int64_t drafts = count_of(arg(args, "drafts"));
        const std::int64_t questions = count_of(arg(args, "questions"));
        std::vector<std::string> what;
        if (drafts != 0) {
            what.push_back(plural(drafts, " draft", "", "s"));
        }
        if (questions != 0) {
            what.push_back(plural(questions, " question", "", "s"));
        }
        if (what.empty()) {
            return "Had nothing new to send for " + day;
        }
        const std::string sent = foundation::text::join(what, " and ");
        return (failed ? "Tried to send " : "Sent ") + sent + " for " + day + " to your Inbox";
    }
    if (tool == "get_inbox") {
        return "Read your Inbox";
    }
    if (tool == "resolve_typed_answer") {
        return (failed ? "Tried to handle a note you typed for "
                       : "Handled a note you typed for ") +
               day;
    }
    if (tool == "mark_not_work") {
        const std::string span = as_sent(arg(args, "start")) + "-" + as_sent(arg(args, "end"));
        return failed ? "Tried to mark " + span + " on " + day + " as not work; nothing changed"
                      : "Marked " + span + " on " + day + " as not work";
    }
    return own_words(tool);
}

std::vector<Json> summarize_activity(const std::vector<Json>& records, int limit) {
    struct Group {
        std::pair<Json, Json> key;
        int n = 1;
        LocalDateTime first;
        std::size_t item = 0;  // index in the result
    };
    std::vector<Json> result;
    std::optional<Group> group;
    const Duration gap = Duration::from_minutes(GROUP_MINUTES);

    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        const Json& record = *it;
        const std::optional<LocalDateTime> when = moment_of(record);
        if (!when) {
            continue;  // no item, and the current group stays
        }
        const Json& args = args_of(record);
        std::optional<std::pair<Json, Json>> key;
        if (is_look(record)) {
            key.emplace(key_part(record, "client"), key_part(args, "date"));
        }
        if (key && group && group->key == *key && group->first - *when <= gap) {
            ++group->n;
            group->first = *when;
            result[group->item]["text"] = "Looked at screenshots from " + std::to_string(group->n) +
                                          " parts of " + _day_words(arg(args, "date"));
            continue;
        }
        if (result.size() >= static_cast<std::size_t>(std::max(limit, 0))) {
            break;
        }
        Json item = Json::object();
        item["at"] = record.at("at");
        const Json* client = foundation::find(record, "client");
        item["client"] = client ? *client : Json("");
        item["text"] = describe_call(record);
        result.push_back(std::move(item));
        if (key) {
            group = Group{.key = std::move(*key), .first = *when, .item = result.size() - 1};
        } else {
            group.reset();
        }
    }
    return result;
}

}  // namespace agentport::tools
