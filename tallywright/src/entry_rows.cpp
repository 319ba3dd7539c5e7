// Entry rows, overlaps, recent choices and remembered phases.
#include "tallywright/entry_rows.hpp"

#include <algorithm>

#include "internal.hpp"
#include "outside/activities.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace tallywright {

namespace {

Json or_null(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace

Json _entry(int start, int end, const RowFields& fields) {
    Json row = Json::object();
    row["start"] = docketry::hm(start);
    row["end"] = docketry::hm(end);
    row["project_number"] = or_null(fields.project);
    row["non_project_category"] = or_null(fields.category);
    row["phase"] = or_null(fields.phase);
    row["note"] = fields.note;
    const std::optional<std::string> activity =
        outside::activities::remembered(fields.project, fields.phase, fields.category);
    if (activity && !activity->empty()) {
        row["activity"] = *activity;
    }
    return row;
}

bool _overlaps_any(const docketry::Span& span, const std::vector<docketry::Span>& spans) {
    return std::any_of(spans.begin(), spans.end(), [&span](const docketry::Span& other) {
        return docketry::overlaps(span, other);
    });
}

std::vector<CandidateKey> _recent_choices(const Date& date, const ProjectList& projects) {
    std::vector<CandidateKey> keys;
    for (quillbrook_core::time_blocks::BookedTime& booked :
         quillbrook_core::time_blocks::booked_before(date, RECENT_DAYS, projects)) {
        keys.emplace_back(booked.is_project ? "p" : "c", std::move(booked.name));
    }
    return keys;
}

std::optional<std::string> _sticky_phase(const std::string& number) {
    namespace sm = quillbrook_core::screenshot_memory;
    const Json phases = sm::read_setting(sm::STICKY_PHASES_PREF).in_use;
    const Json* phase = foundation::find(phases, number);
    if (!phase) {
        return std::nullopt;
    }
    return phase->get<std::string>();
}

}  // namespace tallywright
