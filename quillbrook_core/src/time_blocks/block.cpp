// The time block record: its derived durations, its stored form and the reading of it.
#include <cmath>
#include <string>
#include <vector>

#include "blocks_internal.hpp"
#include "foundation/errors.hpp"
#include "foundation/numbers.hpp"
#include "internal.hpp"
#include "quillbrook_core/time_blocks/blocks.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"
#include "samples_internal.hpp"

namespace quillbrook_core::time_blocks {

namespace {

using foundation::ValueError;

[[noreturn]] void wrong_type(std::string_view key, std::string_view wanted) {
    throw ValueError("A stored time block's \"" + std::string(key) + "\" is not " +
                     std::string(wanted) + ".");
}

LocalDateTime stored_time(const Json& d, std::string_view key) {
    const Json* value = foundation::find(d, key);
    if (!value) {
        throw ValueError("A stored time block has no \"" + std::string(key) + "\".");
    }
    if (!value->is_string()) {
        wrong_type(key, "an ISO date-time");
    }
    return samples::read_timestamp(value->get_ref<const std::string&>());
}

std::string stored_text(const Json& d, std::string_view key) {
    const Json* value = foundation::find(d, key);
    if (!value) {
        return {};
    }
    if (!value->is_string()) {
        wrong_type(key, "text");
    }
    return value->get<std::string>();
}

std::optional<std::string> stored_optional_text(const Json& d, std::string_view key) {
    const Json* value = foundation::find(d, key);
    if (!value || value->is_null()) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        wrong_type(key, "text or null");
    }
    return value->get<std::string>();
}

bool stored_flag(const Json& d, std::string_view key) {
    const Json* value = foundation::find(d, key);
    if (!value) {
        return false;
    }
    if (!value->is_boolean()) {
        wrong_type(key, "true or false");
    }
    return value->get<bool>();
}

double stored_confidence(const Json& d) {
    const Json* value = foundation::find(d, "confidence");
    if (!value) {
        return 0.0;
    }
    if (!value->is_number()) {
        wrong_type("confidence", "a number");
    }
    return value->get<double>();
}

std::optional<int> stored_percent(const Json& d) {
    const Json* value = foundation::find(d, "engagement_percent");
    if (!value || value->is_null()) {
        return std::nullopt;
    }
    if (value->is_number_integer() && value->get<std::int64_t>() >= INT32_MIN &&
        value->get<std::int64_t>() <= INT32_MAX) {
        return static_cast<int>(value->get<std::int64_t>());
    }
    wrong_type("engagement_percent", "a whole number or null");
}

Json stored_mix(const Json& d) {
    const Json* value = foundation::find(d, "activity_mix");
    if (!value || value->is_null()) {
        return Json::array();
    }
    if (!value->is_array()) {
        wrong_type("activity_mix", "a list");
    }
    return *value;
}

// The first numbers of a stored "candidates" list; absent or null gives none.
std::vector<std::string> stored_candidates(const Json& d) {
    const Json* value = foundation::find(d, "candidates");
    if (!value || value->is_null()) {
        return {};
    }
    if (!value->is_array()) {
        wrong_type("candidates", "a list of project numbers");
    }
    std::vector<std::string> numbers;
    for (const Json& number : *value) {
        if (!number.is_string()) {
            wrong_type("candidates", "a list of project numbers");
        }
        if (numbers.size() < BLOCK_CANDIDATES_LIMIT) {
            numbers.push_back(number.get<std::string>());
        }
    }
    return numbers;
}

Json optional_json(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

}  // namespace

namespace detail {

TimeBlock block_from_dict(const Json& d, const ProjectResolver& resolve) {
    if (!d.is_object()) {
        throw ValueError("A stored time block is not an object.");
    }
    std::optional<Project> project = resolve(d);
    TimeBlock block{.start = stored_time(d, "start"),
                    .end = stored_time(d, "end"),
                    .app = stored_text(d, "app"),
                    .title = stored_text(d, "title"),
                    .is_idle = stored_flag(d, "is_idle"),
                    .is_gap = stored_flag(d, "is_gap"),
                    .project = std::move(project),
                    .phase = stored_optional_text(d, "phase"),
                    .overhead = stored_optional_text(d, "overhead"),
                    .confidence = stored_confidence(d),
                    .match_reason = stored_text(d, "match_reason"),
                    .engagement_percent = stored_percent(d),
                    .activity_mix = stored_mix(d),
                    .candidates = stored_candidates(d)};
    return block;
}

}  // namespace detail

double TimeBlock::duration_minutes() const {
    return samples::seconds_between(start, end) / 60.0;
}

double TimeBlock::duration_hours() const {
    return duration_minutes() / 60.0;
}

std::string TimeBlock::display_duration() const {
    const double mins = duration_minutes();
    if (mins < 60) {
        // Half to even on the exact value; a negative zero prints as 0.
        return std::to_string(static_cast<long long>(foundation::round_half_even(mins))) + "m";
    }
    const double h = std::floor(mins / 60);
    const double m = std::trunc(mins - 60 * h);
    std::string text = std::to_string(static_cast<long long>(h)) + "h";
    if (m != 0) {
        text += " " + std::to_string(static_cast<long long>(m)) + "m";
    }
    return text;
}

Json TimeBlock::to_dict() const {
    Json d = Json::object();
    d["start"] = start.isoformat();
    d["end"] = end.isoformat();
    d["app"] = app;
    d["title"] = title;
    d["is_idle"] = is_idle;
    d["is_gap"] = is_gap;
    d["project_number"] = project ? Json(project->number) : Json(nullptr);
    d["project_name"] = project ? Json(project->name) : Json(nullptr);
    d["project_status"] = project ? Json(project->status) : Json(nullptr);
    d["phase"] = optional_json(phase);
    d["overhead"] = optional_json(overhead);
    d["confidence"] = confidence;
    d["match_reason"] = match_reason;
    d["engagement_percent"] = engagement_percent ? Json(*engagement_percent) : Json(nullptr);
    d["activity_mix"] = activity_mix;
    if (!candidates.empty()) {
        d["candidates"] = candidates;  // left out otherwise, so other blocks keep their form
    }
    return d;
}

TimeBlock TimeBlock::from_dict(const Json& d, const ProjectList& projects) {
    return detail::block_from_dict(d, [&projects](const Json& stored) {
        return _resolve_project_reference(stored, projects);
    });
}

TimeBlock TimeBlock::from_dict(const Json& d) {
    return detail::block_from_dict(d, [](const Json& stored) -> std::optional<Project> {
        if (const Json* number = foundation::find(stored, "project_number");
            number && foundation::truthy(*number)) {
            throw ValueError("A stored time block names a project, and no project list was given.");
        }
        return std::nullopt;
    });
}

}  // namespace quillbrook_core::time_blocks
