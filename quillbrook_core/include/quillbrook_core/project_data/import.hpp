// The project list import: a linked CSV or XLSX spreadsheet, read, planned and applied to the
// project list store. Reading failures other than an unsupported format are SourceReadError,
// MissingPartError or foundation::files::FileError (import_readers.hpp).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "foundation/json.hpp"
#include "quillbrook_core/project_data/import_readers.hpp"
#include "quillbrook_core/project_data/project.hpp"
#include "quillbrook_core/project_data/setup.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/screenshot_memory/prefs.hpp"

namespace quillbrook_core::project_data {

using foundation::Json;

// Header names first, then the rows as mappings from header to cell text.
using Table = std::pair<std::vector<std::string>, std::vector<Json>>;

// The linked spreadsheet from the preferences, "~" expanded; nullopt when none is linked or
// the stored value names no path.
std::optional<std::filesystem::path> get_project_source_path();
// Links the spreadsheet (stored "~" expanded, in normal form); empty or nullopt unlinks it.
void set_project_source_path(const std::optional<std::filesystem::path>& path);
// The saved column mapping; an empty object when none is saved or it is no object.
Json get_project_source_columns();
// Saves the column mapping; an empty one or nullopt removes it.
void set_project_source_columns(const std::optional<Json>& columns);
// The file a re-import without arguments uses: the linked spreadsheet.
std::optional<std::filesystem::path> get_effective_project_source_path();
// What the column-mapping dialog shows of a file: path, format, headers, row count and the
// guessed columns. Throws foundation::ValueError for an extension other than .csv or .xlsx.
Json inspect_project_source(const std::filesystem::path& source_path);
// Plans and applies an import of the file (names and statuses follow it, projects it lacks
// become inactive): the number of projects and a status word.
std::pair<int, std::string> import_projects_from_source(
    const std::filesystem::path& source_path, const std::optional<Json>& columns = std::nullopt);
// Imports the file again when it was modified since the recorded import: whether it was
// applied, a status word and the live count.
std::tuple<bool, std::string, int> sync_projects_from_source(
    const std::optional<std::filesystem::path>& source_path = std::nullopt,
    const std::optional<Json>& columns = std::nullopt);
// The first result of sync_projects_from_source called without arguments.
bool sync_projects_from_sharepoint();

// Why the files the project list's first fill looks at (the linked spreadsheet, then the older
// "projects.csv") could not serve, as this process's latest fill found them, each only while
// the file is still as it was then; those that left the list empty only while there is still
// no list. Once the list exists, why a spreadsheet linked later is not the list in use, as
// load_projects last found it. Empty when nothing kept a file from serving.
std::vector<screenshot_memory::UnreadableFile> project_list_troubles();

}  // namespace quillbrook_core::project_data
