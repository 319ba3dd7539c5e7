// The setup tool: how this user's timesheet is set up, so that the AI client proposes entries
// the system accepts, and whether the daily catch-up already runs.
#include <cstdio>
#include <exception>
#include <string>

#include "agentport/tools.hpp"
#include "internal.hpp"
#include "outside/app_version.hpp"
#include "quillbrook_core/calendar_integration.hpp"
#include "quillbrook_core/notices.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/project_data/vocabulary.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "quillbrook_core/user_settings.hpp"

namespace agentport::tools {

namespace pd = quillbrook_core::project_data;
namespace us = quillbrook_core::user_settings;

namespace {

constexpr const char* PRIVATE_NOTE =
    "Projects marked private are the user's own work outside their firm (a side business, say). "
    "Draft them like any project; they're never sent to a billing system.";

Json texts(const std::vector<std::string>& list) {
    Json array = Json::array();
    for (const std::string& item : list) {
        array.push_back(item);
    }
    return array;
}

Json text_or_null(const std::string& text) {
    return text.empty() ? Json() : Json(text);
}

Json project_out(const pd::Project& project) {
    Json out = Json::object();
    out["number"] = project.number;
    out["name"] = project.name;
    out["client"] = text_or_null(project.client);
    out["aliases"] = texts(project.aliases);
    if (project.private_) {
        out["private"] = true;
    }
    return out;
}

// The signed-in calendar's label, or null; a calendar that cannot be asked counts as none.
Json calendar_label() {
    try {
        const std::optional<std::string> provider =
            quillbrook_core::calendar_integration::any_signed_in_provider();
        if (!provider) {
            return Json();
        }
        return quillbrook_core::calendar_integration::provider_label(provider);
    } catch (const std::exception&) {
        return Json();
    }
}

}  // namespace

Json _catch_up_status() {
    Json status = Json::object();
    if (const std::optional<Json> last = last_catch_up()) {
        status["running"] = true;
        const Json* at = last->is_object() ? foundation::find(*last, "at") : nullptr;
        status["last_run"] = at ? *at : Json();
        return status;
    }
    status["running"] = false;
    status["task_name"] = CATCH_UP_NAME;
    status["schedule"] = CATCH_UP_SCHEDULE;
    status["prompt"] = DAILY_CATCH_UP;
    return status;
}

Json get_setup(const Json&) {
    const pd::ProjectList projects = pd::load_projects();
    Json active = Json::array();
    bool any_private = false;
    for (const pd::Project& project : projects) {
        if (project.is_active()) {
            active.push_back(project_out(project));
            any_private = any_private || project.private_;
        }
    }
    const Json calendar = calendar_label();
    const int rounding = us::get_billing_rounding();

    Json setup = Json::object();
    setup["quillbrook_version"] = outside::app_version::APP_VERSION;
    setup["firm_name"] = text_or_null(quillbrook_core::screenshot_memory::get_firm_name());
    setup["time_grid_minutes"] = us::get_slot_minutes();
    setup["billing_rounding_minutes"] = rounding == 0 ? Json() : Json(rounding);
    setup["hours_format"] = us::get_hours_format();
    setup["note_policy"] = us::get_note_policy();
    const auto inactive = static_cast<std::int64_t>(projects.size() - active.size());
    setup["projects"] = std::move(active);
    setup["private_projects_note"] = any_private ? Json(PRIVATE_NOTE) : Json();
    setup["inactive_project_count"] = inactive;
    setup["phases"] = texts(pd::get_global_phases());
    setup["non_project_categories"] = texts(pd::get_overhead_categories());
    setup["activities"] = texts(_available_activities());
    setup["activities_required"] = _activities_required();
    setup["calendar"] = calendar;
    setup["screenshots_allowed_for_ai"] = screenshots_allowed();
    setup["ai_thoroughness"] = us::get_ai_thoroughness();
    setup["ask_level"] = us::get_ask_level();
    setup["can_save_entries"] = us::get_ai_permission() == "save";
    setup["ai_permission"] = us::get_ai_permission();
    setup["daily_catch_up"] = _catch_up_status();
    // After the projects were loaded, so that a list that could not be read is among them.
    Json problems = Json::array();
    for (const auto& file : quillbrook_core::notices::unreadable_files()) {
        problems.push_back(file.sentence);
    }
    if (!problems.empty()) {
        setup[SETUP_PROBLEMS] = std::move(problems);
    }
    return setup;
}

void log_unreadable_files() {
    // Once per change of each file for the life of the server.
    static quillbrook_core::notices::ToldOnce told;
    try {
        for (const auto& file : told.untold()) {
            const std::string line = "agentport: " + file.sentence + "\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
        }
        std::fflush(stderr);
    } catch (const std::exception&) {
        // The log never changes a reply.
    }
}

}  // namespace agentport::tools
