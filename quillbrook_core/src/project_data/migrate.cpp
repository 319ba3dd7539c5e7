// The first use of a new project list: filled once from the linked spreadsheet or the older
// "projects.csv", and that older CSV list read for the loader.
#include <system_error>

#include "csv.hpp"
#include "foundation/files.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/project_data/import.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "store_internal.hpp"

namespace quillbrook_core::project_data {

namespace fs = std::filesystem;
namespace text = foundation::text;
namespace sm = screenshot_memory;

namespace {

bool file_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// The field under the column of that exact name; empty when the record is too short or the
// column is not there. A later column of the same name wins.
std::string field_of(const std::vector<std::string>& header, const std::vector<std::string>& record,
                     std::string_view name) {
    std::string value;
    for (std::size_t i = 0; i < header.size(); ++i) {
        if (header[i] == name) {
            value = i < record.size() ? record[i] : std::string();
        }
    }
    return value;
}

}  // namespace

std::vector<Project> _load_projects_from_legacy_csv(const fs::path& path) {
    if (!file_exists(path)) {
        return {};
    }
    try {
        const std::optional<std::string> bytes = foundation::files::read_with_retries(path, 1);
        if (!bytes) {
            return {};
        }
        const std::vector<std::vector<std::string>> records =
            _csv_records(_decode_utf8_sig(*bytes));
        std::vector<Project> projects;
        if (records.empty()) {
            return projects;
        }
        const std::vector<std::string>& header = records.front();
        for (std::size_t r = 1; r < records.size(); ++r) {
            const std::vector<std::string>& record = records[r];
            if (record.empty()) {
                continue;  // an empty line is no record
            }
            std::string number = text::strip(field_of(header, record, "Project Number"));
            std::string name = text::strip(field_of(header, record, "Project Name"));
            std::string status = text::strip(field_of(header, record, "Status"));
            if (number.empty() || name.empty()) {
                continue;
            }
            projects.push_back(
                Project{.number = std::move(number),
                        .name = std::move(name),
                        .status = status.empty() ? PROJECT_STATUS_ACTIVE : std::move(status)});
        }
        return projects;
    } catch (const std::exception& error) {
        store_detail::warn(std::string("Could not load CSV: ") + error.what());
    }
    return {};
}

bool _migrate_legacy_projects(ProjectStore& store) {
    std::optional<std::string> taken_from;
    const std::optional<fs::path> source = get_project_source_path();
    if (source && file_exists(*source)) {
        try {
            const auto [headers, rows] = _read_table(*source);
            const auto [mapping, status] =
                _resolve_source_columns(headers, get_project_source_columns());
            if (mapping) {
                const std::vector<Json> source_rows = _rows_from_source(rows, *mapping);
                if (!source_rows.empty()) {
                    const auto [counts, merged] =
                        store.merge_rows(source_rows, {.source = _source_stamp(*source)});
                    if (merged == "ok") {
                        taken_from = source->string();
                    }
                }
            }
        } catch (const std::exception& error) {
            store_detail::warn("could not migrate the linked project source '" + source->string() +
                               "': " + error.what());
        }
    }
    if (!taken_from && file_exists(DEFAULT_CSV_PATH)) {
        const std::vector<Project> projects = _load_projects_from_legacy_csv(DEFAULT_CSV_PATH);
        if (!projects.empty()) {
            std::vector<Json> rows;
            rows.reserve(projects.size());
            for (const Project& project : projects) {
                rows.push_back({{"number", project.number},
                                {"name", project.name},
                                {"status", project.status}});
            }
            if (store.merge_rows(rows).second == "ok") {
                taken_from = DEFAULT_CSV_PATH.string();
            }
        }
    }
    if (!taken_from) {
        return false;
    }
    try {
        sm::update_prefs([&](Json& prefs) {
            // A store that writes to a shared list stays shared: the first use of a missing
            // mirror must not quietly take the user out of the firm's list.
            if (!store.is_shared()) {
                prefs[PROJECT_LIST_MODE_PREF_KEY] = "local";
            }
            prefs[PROJECT_LIST_MIGRATED_PREF_KEY] = *taken_from;
            return true;
        });
    } catch (const sm::PrefsNotSaved& error) {
        // The projects are in the list; unmarked, the migration only runs again next time.
        store_detail::warn(error.what());
    }
    return true;
}

}  // namespace quillbrook_core::project_data
