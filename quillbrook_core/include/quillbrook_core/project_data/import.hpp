// The project list import: a linked CSV or XLSX spreadsheet, read, planned and applied to the
// project list store.
//
// Declared for the import's own implementation: nothing here has a body yet, and nothing may
// call it before it has one.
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
#include "quillbrook_core/project_data/project.hpp"
#include "quillbrook_core/project_data/setup.hpp"
#include "quillbrook_core/project_data/store.hpp"

// An open zip archive (libzip) and an XML element (pugixml), named here without their headers.
struct zip;
namespace pugi {
class xml_node;
}

namespace quillbrook_core::project_data {

using foundation::Json;

// Header names first, then the rows as mappings from header to cell text.
using Table = std::pair<std::vector<std::string>, std::vector<Json>>;

std::optional<std::filesystem::path> get_project_source_path();
void set_project_source_path(const std::optional<std::filesystem::path>& path);
Json get_project_source_columns();
void set_project_source_columns(const std::optional<Json>& columns);
std::optional<std::filesystem::path> get_effective_project_source_path();
std::string _normalize_header(const std::string& text);
std::vector<std::string> _dedupe_headers(const std::vector<std::string>& headers);
std::optional<std::string> _guess_header(const std::vector<std::string>& headers,
                                         const std::string& kind,
                                         std::set<std::string>* used = nullptr);
std::string _cell_text(const pugi::xml_node& cell, const std::vector<std::string>& shared_strings);
int _column_index(const std::string& cell_ref);
std::vector<std::string> _load_shared_strings(zip* zip_file);
Table _read_xlsx_sheet(zip* zip_file, const std::string& target,
                       const std::vector<std::string>& shared_strings);
Table _read_xlsx_table(const std::filesystem::path& path);
Table _read_csv_table(const std::filesystem::path& path);
Json inspect_project_source(const std::filesystem::path& source_path);
Table _read_table(const std::filesystem::path& path);
// No default for columns: a caller without a mapping passes nullopt.
std::pair<std::optional<Json>, std::string> _resolve_source_columns(
    const std::vector<std::string>& headers, const std::optional<Json>& columns);
std::vector<Json> _rows_from_source(const std::vector<Json>& rows, const Json& columns);
Json _source_stamp(const std::filesystem::path& source);
bool _same_file(const std::optional<std::filesystem::path>& a,
                const std::optional<std::filesystem::path>& b);
// The number of projects and a status word.
std::pair<int, std::string> import_projects_from_source(
    const std::filesystem::path& source_path, const std::optional<Json>& columns = std::nullopt);
std::tuple<bool, std::string, int> sync_projects_from_source(
    const std::optional<std::filesystem::path>& source_path = std::nullopt,
    const std::optional<Json>& columns = std::nullopt);
// The first result of sync_projects_from_source called without arguments.
bool sync_projects_from_sharepoint();
int _project_count();
std::vector<Project> _load_projects_from_legacy_csv(const std::filesystem::path& path);
bool _migrate_legacy_projects(ProjectStore& store);

}  // namespace quillbrook_core::project_data
