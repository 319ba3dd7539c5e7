// What the project list store and the project list import share: preference keys, file names,
// the list document's format number, the export header, and the records they exchange.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.hpp"
#include "quillbrook_core/project_data/project.hpp"

namespace quillbrook_core::project_data {

using foundation::Json;

// The older project list the import migrates from: screenshot_memory::PROJECTS_CSV_PATH
// itself, so it follows the application name fixed by init().
extern const std::filesystem::path& DEFAULT_CSV_PATH;

inline constexpr const char* PROJECT_SOURCE_PREF_KEY = "project_source_path";
inline constexpr const char* PROJECT_SOURCE_COLUMNS_PREF_KEY = "project_source_columns";
inline constexpr int PROJECT_STORE_FORMAT = 1;
inline constexpr const char* PROJECT_LIST_MODE_PREF_KEY = "project_list_mode";
inline constexpr const char* PROJECT_LIST_SHARED_PATH_PREF_KEY = "project_list_shared_path";
inline constexpr const char* PROJECT_LIST_MIGRATED_PREF_KEY = "project_list_migrated_from";
inline constexpr std::array<std::string_view, 5> EXPORT_COLUMNS = {"Project Number", "Project Name",
                                                                   "Status", "Client", "Aliases"};
inline constexpr const char* SHARED_LIST_FILENAME = "projects.json";

// Plain records: fields in order (designated initialisers give them by name), a fresh list or
// record per instance for the defaults, member-wise equality. Fields without a default
// initialiser are to be given: leaving them out of braces fails under -Werror.

// The outcome of saving or purging the project list.
struct ProjectSaveResult {
    bool saved;
    std::string status;
    int count = 0;
    // Numbers of rows that somebody else wrote after the caller loaded them.
    std::vector<std::string> overwritten{};
    std::string error{};
    // Numbers not written because a live row held them (SaveOptions::keep_live).
    std::vector<std::string> kept{};

    bool operator==(const ProjectSaveResult&) const = default;
};

// The counts of one merge of imported rows into the list.
struct ProjectMergeCounts {
    int added = 0;
    int changed = 0;
    int unchanged = 0;
    int missing = 0;
    int inactivated = 0;
    int restored = 0;

    bool operator==(const ProjectMergeCounts&) const = default;
};

// One spreadsheet row of an import plan, compared with the list. number, name and status
// (which may be none) are to be given.
struct ImportRow {
    std::string number;
    std::string name;
    std::optional<std::string> status;
    std::optional<std::string> current_name{};
    std::optional<std::string> current_status{};
    bool name_changed = false;
    bool status_changed = false;
    bool restored = false;

    bool operator==(const ImportRow&) const = default;
};

// What importing a spreadsheet would do. source_path and columns are to be given.
struct ImportPlan {
    std::string source_path;  // as plan_import resolved it
    Json columns;             // the column mapping used
    bool has_status_column = false;
    std::vector<ImportRow> added{};
    std::vector<ImportRow> changed{};
    std::vector<ImportRow> unchanged{};
    std::vector<Project> missing{};  // projects of the list that the spreadsheet lacks

    // The rows that applying the plan merges.
    std::vector<ImportRow> rows() const;
    // Whether applying the plan would change nothing.
    bool is_noop() const;
    // One sentence describing the plan.
    std::string summary() const;

    bool operator==(const ImportPlan&) const = default;
};

// How an import plan is applied.
struct ImportOptions {
    bool update_names = true;
    bool update_status = true;
    bool missing_to_inactive = false;
    bool remember_source = true;

    bool operator==(const ImportOptions&) const = default;
};

// The outcome of applying an import plan. ok and status are to be given.
struct ImportResult {
    bool ok;
    std::string status;
    ProjectMergeCounts counts{};
    int count = 0;

    bool operator==(const ImportResult&) const = default;
};

// A spreadsheet that cannot be planned for import; what() is the status word alone.
class ProjectImportError : public std::runtime_error {
  public:
    explicit ProjectImportError(std::string status,
                                std::optional<std::filesystem::path> path = std::nullopt);

    std::string status;
    std::optional<std::filesystem::path> path;
};

}  // namespace quillbrook_core::project_data
