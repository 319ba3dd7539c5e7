// Import plans: what importing a spreadsheet would add, change and retire, worked out against
// the project list without writing, then applied through the merge.
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/errors.hpp"
#include "internal.hpp"
#include "quillbrook_core/project_data/import.hpp"
#include "store_internal.hpp"

namespace quillbrook_core::project_data {

namespace fs = std::filesystem;

// ---- The plan record ----------------------------------------------------------------------

std::vector<ImportRow> ImportPlan::rows() const {
    std::vector<ImportRow> out;
    out.reserve(added.size() + changed.size() + unchanged.size());
    out.insert(out.end(), added.begin(), added.end());
    out.insert(out.end(), changed.begin(), changed.end());
    out.insert(out.end(), unchanged.begin(), unchanged.end());
    return out;
}

bool ImportPlan::is_noop() const {
    return added.empty() && changed.empty() && missing.empty();
}

std::string ImportPlan::summary() const {
    std::string out =
        std::to_string(added.size()) + " new, " + std::to_string(changed.size()) + " changed, ";
    if (!missing.empty()) {
        out += std::to_string(missing.size()) + " not in file, ";
    }
    out += std::to_string(unchanged.size()) + " unchanged";
    return out;
}

// ---- Planning and applying ----------------------------------------------------------------

ImportPlan ProjectStore::plan_import(const fs::path& source_path,
                                     const std::optional<Json>& columns) {
    const fs::path path = store_detail::expand_user(source_path);
    Table table;
    try {
        table = _read_table(path);
    } catch (const foundation::ValueError&) {
        // An unsupported extension, or CSV text that is not UTF-8.
        throw ProjectImportError("unsupported_format", path);
    }
    const auto& [headers, records] = table;
    if (headers.empty()) {
        throw ProjectImportError("no_headers", path);
    }
    const auto [mapping, status] = _resolve_source_columns(headers, columns);
    if (!mapping) {
        throw ProjectImportError(status, path);
    }
    const std::vector<Json> source_rows = _rows_from_source(records, *mapping);
    if (source_rows.empty()) {
        throw ProjectImportError("no_projects", path);
    }

    // The list by number key: a later project of a key replaces an earlier one, which keeps
    // its place in the order.
    const ProjectList listed = load_all();
    std::vector<std::string> order;
    std::unordered_map<std::string, std::size_t> by_key;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const std::string key = _number_key(listed[i].number);
        const auto [it, inserted] = by_key.try_emplace(key, i);
        if (inserted) {
            order.push_back(key);
        } else {
            it->second = i;
        }
    }

    ImportPlan plan{.source_path = store_detail::normal_form(path),
                    .columns = *mapping,
                    .has_status_column = foundation::truthy((*mapping)["status"])};
    std::set<std::string> seen;
    for (const Json& source : source_rows) {
        const std::string number = source["number"].get<std::string>();
        const std::string key = _number_key(number);
        if (!seen.insert(key).second) {
            continue;
        }
        const Json& raw_status = source["status"];
        std::optional<std::string> row_status;
        if (!raw_status.is_null() &&
            !(raw_status.is_string() && raw_status.get_ref<const std::string&>().empty())) {
            row_status = normalize_project_status(raw_status);
        }
        ImportRow row{number, source["name"].get<std::string>(), row_status};
        const auto found = by_key.find(key);
        if (found == by_key.end()) {
            plan.added.push_back(std::move(row));
            continue;
        }
        const Project& project = listed[found->second];
        row.current_name = project.name;
        row.current_status = project.status;
        row.restored = project.is_deleted();
        row.name_changed = project.name != row.name;
        row.status_changed = row.status.has_value() && project.status != *row.status;
        if (row.restored || row.name_changed || row.status_changed) {
            plan.changed.push_back(std::move(row));
        } else {
            plan.unchanged.push_back(std::move(row));
        }
    }
    for (const std::string& key : order) {
        const Project& project = listed[by_key.at(key)];
        if (!seen.contains(key) && !project.is_deleted() && !project.private_) {
            plan.missing.push_back(project);
        }
    }
    return plan;
}

ImportResult ProjectStore::apply_import(const ImportPlan& plan,
                                        const std::optional<ImportOptions>& options) {
    const ImportOptions chosen = options.value_or(ImportOptions{});
    std::vector<Json> rows;
    for (const ImportRow& row : plan.rows()) {
        Json source = Json::object();
        source["number"] = row.number;
        source["name"] = row.name;
        source["status"] = row.status ? Json(*row.status) : Json(nullptr);
        rows.push_back(std::move(source));
    }
    // The file's time when the import is applied, not when it was planned.
    std::optional<Json> stamp;
    if (chosen.remember_source) {
        stamp = _source_stamp(plan.source_path);
    }
    const auto [counts, status] =
        merge_rows(rows, {.update_names = chosen.update_names,
                          .update_status = chosen.update_status,
                          .missing_to_inactive = chosen.missing_to_inactive,
                          .source = stamp});
    if (status != "ok") {
        return ImportResult{false, status, counts, 0};
    }
    Json doc = load_doc();
    return ImportResult{true, "ok", counts, _count_live(doc["projects"])};
}

}  // namespace quillbrook_core::project_data
