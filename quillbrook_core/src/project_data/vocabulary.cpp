// System processes and the application tables. The tables are shared by every thread: a change
// builds a new pair of tables and publishes it whole, so a reader's snapshot never moves.
#include <algorithm>
#include <mutex>

#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/project_data/vocabulary.hpp"

namespace quillbrook_core::project_data {

namespace text = foundation::text;

static_assert(std::is_sorted(SYSTEM_PROCESSES.begin(), SYSTEM_PROCESSES.end()));

namespace {

AppSuggestion activity_only(const char* activity) {
    return {activity, std::nullopt};
}

AppSuggestion both(const char* activity, const char* overhead) {
    return {activity, overhead};
}

AppTables builtin_tables() {
    const AppSuggestion none{};
    return {
        .BILLABLE_APPS =
            {
                {"REVIT.EXE", activity_only("Design/Drafting")},
                {"acad.exe", activity_only("Design/Drafting")},
                {"AutoCAD.exe", activity_only("Design/Drafting")},
                {"SketchUp.exe", activity_only("Design/Drafting")},
                {"Rhino.exe", activity_only("Design/Drafting")},
                {"Photoshop.exe", activity_only("Renderings")},
                {"Illustrator.exe", activity_only("Renderings")},
                {"Bluebeam.exe", activity_only("Design/Drafting")},
                {"Revu.exe", activity_only("Design/Drafting")},
                {"adobe acrobat.exe", activity_only("Design/Drafting")},
                {"Acrobat.exe", activity_only("Design/Drafting")},
                {"EXCEL.EXE", activity_only("Administration")},
                {"WORD.EXE", activity_only("Specifications")},
                {"POWERPNT.EXE", activity_only("Design/Drafting")},
                {"Enscape.exe", activity_only("Renderings")},
                {"Lumion.exe", activity_only("Renderings")},
                {"SpecLink.exe", activity_only("Specifications")},
            },
        .OVERHEAD_APPS =
            {
                {"OUTLOOK.EXE", both("Administration", "General Overhead")},
                {"olk.exe", both("Administration", "General Overhead")},
                {"ms-teams.exe", both("Meeting (office)", "Internal Meetings")},
                {"Teams.exe", both("Meeting (office)", "Internal Meetings")},
                {"Zoom.exe", both("Meeting (office)", "Internal Meetings")},
                {"chrome.exe", none},
                {"msedge.exe", none},
                {"firefox.exe", none},
                {"ONENOTE.EXE", both("Administration", "General Overhead")},
                {"Notion.exe", both("Administration", "General Overhead")},
                {"claude.exe", none},
                {"ChatGPT.exe", none},
            },
    };
}

std::mutex g_tables_mutex;

// The published tables; read and replaced only under g_tables_mutex.
std::shared_ptr<const AppTables>& published() {
    static std::shared_ptr<const AppTables> tables =
        std::make_shared<const AppTables>(builtin_tables());
    return tables;
}

void merge_into(AppTable& table, const AppTable& entries) {
    for (const auto& item : entries) {
        const auto& key = item.first;
        const auto& suggestion = item.second;
        const auto it = std::find_if(table.begin(), table.end(),
                                     [&key](const auto& entry) { return entry.first == key; });
        if (it != table.end()) {
            it->second = suggestion;
        } else {
            table.emplace_back(key, suggestion);
        }
    }
}

}  // namespace

bool is_system_process(const std::optional<std::string_view>& app) {
    const std::string name = text::lower(app.value_or(""));
    return name == "private" ||
           std::binary_search(SYSTEM_PROCESSES.begin(), SYSTEM_PROCESSES.end(), name);
}

AppSuggestion AppTables::suggest(std::string_view app) const {
    const std::string name = text::lower(app);
    for (const auto& [key, suggestion] : BILLABLE_APPS) {
        if (name.find(text::lower(key)) != std::string::npos) {
            return {suggestion.activity, std::nullopt};
        }
    }
    for (const auto& [key, suggestion] : OVERHEAD_APPS) {
        if (name.find(text::lower(key)) != std::string::npos) {
            return suggestion;
        }
    }
    return {};
}

std::shared_ptr<const AppTables> app_tables() {
    std::lock_guard lock(g_tables_mutex);
    return published();
}

void register_app_activities(const std::optional<AppTable>& billable,
                             const std::optional<AppTable>& overhead) {
    const bool more_billable = billable && !billable->empty();
    const bool more_overhead = overhead && !overhead->empty();
    if (!more_billable && !more_overhead) {
        return;
    }
    std::lock_guard lock(g_tables_mutex);
    auto next = std::make_shared<AppTables>(*published());
    if (more_billable) {
        merge_into(next->BILLABLE_APPS, *billable);
    }
    if (more_overhead) {
        merge_into(next->OVERHEAD_APPS, *overhead);
    }
    published() = std::move(next);
}

void _reset_app_tables() {
    std::lock_guard lock(g_tables_mutex);
    published() = std::make_shared<const AppTables>(builtin_tables());
}

}  // namespace quillbrook_core::project_data
