// Saving entries the user approved in the conversation, for users who let their AI save; the
// permission check the not-work tool shares; and an entry as the saving tools show it.
#include <string>

#include "agentport/protocol.hpp"
#include "agentport/tools.hpp"
#include "docketry/store.hpp"
#include "foundation/numbers.hpp"
#include "internal.hpp"
#include "outside/activities.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"
#include "quillbrook_core/user_settings.hpp"
#include "verdicta/frame.hpp"
#include "verdicta/typed.hpp"

namespace agentport::tools {

namespace activities = outside::activities;
namespace tb = quillbrook_core::time_blocks;
using protocol::ToolError;

namespace {

Json optional_text(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json();
}

}  // namespace

void _may_save() {
    if (quillbrook_core::user_settings::get_ai_permission() != "save") {
        throw ToolError(SUGGEST_ONLY);
    }
}

std::vector<std::string> _available_activities() {
    return activities::available();
}

bool _activities_required() {
    return activities::required();
}

std::optional<std::string> _entry_activity(const tb::TimeEntry& entry) {
    return activities::of(entry);
}

Json _entry_out(const tb::TimeEntry& entry) {
    Json out = Json::object();
    out["start"] = _hm(entry.start);
    out["end"] = foundation::end_clock(entry.start, entry.end);
    out["hours"] = foundation::round_half_even(entry.duration_hours(), 2);
    out["project_number"] = entry.project ? Json(entry.project->number) : Json();
    out["non_project_category"] = entry.project ? Json() : optional_text(entry.overhead);
    out["phase"] = optional_text(entry.phase);
    out["activity"] = optional_text(_entry_activity(entry));
    out["note"] = entry.note;
    return out;
}

Json save_entries(const Json& args) {
    _may_save();
    const foundation::Date date = _date(args);
    _data_ready();
    const Json* rows = foundation::find(args, "entries");
    if (!rows || !rows->is_array() || rows->empty()) {
        throw ToolError(verdicta::ENTRIES_SHAPE_MESSAGE);
    }
    std::vector<tb::TimeEntry> saved;
    try {
        saved = verdicta::save_approved(date, *rows, _source());
    } catch (const verdicta::SavedEntryOverlap& failure) {
        throw ToolError(std::string("Nothing was saved. ") + failure.what() + " " +
                        SAVED_ENTRY_STAYS);
    } catch (const docketry::StoreError& failure) {
        throw ToolError(std::string("Nothing was saved. ") + failure.what() +
                        " Fix it, or ask the user.");
    }
    double day_hours = 0;
    for (const tb::TimeEntry& entry :
         tb::load_entries_for_date(date, quillbrook_core::project_data::load_projects())) {
        day_hours += entry.duration_hours();
    }
    Json out = Json::array();
    for (const tb::TimeEntry& entry : saved) {
        out.push_back(_entry_out(entry));
    }
    Json reply = Json::object();
    reply["date"] = date.isoformat();
    reply["saved"] = std::move(out);
    reply["day_hours_entered"] = foundation::round_half_even(day_hours, 2);
    reply["next"] = "Tell the user what was saved. They can see and change it in Quillbrook.";
    return reply;
}

}  // namespace agentport::tools
