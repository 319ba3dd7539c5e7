// Merging imported rows into the project list: new projects, renames, statuses, revived
// tombstones and the projects that the source no longer names.
#include <set>

#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "store_internal.hpp"

namespace quillbrook_core::project_data {

namespace text = foundation::text;
using namespace store_detail;

namespace {

void stamp(Json& row, const std::string& now, const std::string& actor) {
    row["updated_at"] = now;
    row["updated_by"] = actor;
}

}  // namespace

std::pair<ProjectMergeCounts, std::string> ProjectStore::merge_rows(
    const std::vector<Json>& source_rows, const MergeRowsOptions& options) {
    ProjectMergeCounts counts;
    const ListWriteLock lock(target_path(), !is_shared());
    if (!lock.failure().empty()) {
        if (lock.folder_missing() && is_shared()) {
            return {counts, "shared_unavailable"};
        }
        warn("could not change the project list '" + target_path().string() +
             "': " + lock.failure());
        return {counts, "error"};
    }
    auto [read, status] = _read_target_for_write(*this);
    if (!read) {
        return {counts, status};
    }
    Json doc = std::move(*read);
    Json& rows = doc["projects"];
    std::map<std::string, int> index = _index(rows);
    const std::string now = _now_iso();
    const std::string actor = _actor_name();

    std::set<std::string> seen;
    for (const Json& source : source_rows) {
        const std::string num = text::strip(foundation::truthy_member_text(source, "number"));
        const std::string name = text::strip(foundation::truthy_member_text(source, "name"));
        if (num.empty() || name.empty()) {
            continue;  // the number is not claimed: a later row of it still counts
        }
        const std::string key = _number_key(num);
        if (!seen.insert(key).second) {
            continue;  // the first row of a key wins
        }
        std::optional<std::string> row_status;
        const Json* raw_status = foundation::find(source, "status");
        if (raw_status && !raw_status->is_null() &&
            !(raw_status->is_string() && raw_status->get_ref<const std::string&>().empty())) {
            row_status = normalize_project_status(*raw_status);
        }

        const auto found = index.find(key);
        if (found == index.end()) {
            Project project{.number = num,
                            .name = name,
                            .status = row_status.value_or(PROJECT_STATUS_ACTIVE),
                            .created_at = now};
            Json row = project.to_dict();
            stamp(row, now, actor);
            index[key] = static_cast<int>(rows.size());
            rows.push_back(std::move(row));
            ++counts.added;
            continue;
        }
        Json& row = rows[static_cast<std::size_t>(found->second)];
        bool changed = false;
        const Json* deleted = foundation::find(row, "deleted_at");
        if (deleted && foundation::truthy(*deleted)) {
            row["deleted_at"] = nullptr;
            ++counts.restored;
            changed = true;
        }
        if (options.update_names && foundation::truthy_member_text(row, "name") != name) {
            row["name"] = name;
            changed = true;
        }
        if (options.update_status && row_status &&
            foundation::truthy_member_text(row, "status") != *row_status) {
            row["status"] = *row_status;
            changed = true;
        }
        if (changed) {
            stamp(row, now, actor);
            ++counts.changed;
        } else {
            ++counts.unchanged;
        }
    }

    for (const auto& [key, position] : index) {
        if (seen.contains(key)) {
            continue;
        }
        Json& row = rows[static_cast<std::size_t>(position)];
        const Json* deleted = foundation::find(row, "deleted_at");
        if (deleted && foundation::truthy(*deleted)) {
            continue;
        }
        ++counts.missing;
        if (options.missing_to_inactive &&
            foundation::truthy_member_text(row, "status") != PROJECT_STATUS_INACTIVE) {
            row["status"] = PROJECT_STATUS_INACTIVE;
            stamp(row, now, actor);
            ++counts.inactivated;
        }
    }

    if (options.source) {
        doc["source"] = *options.source;
    }
    if (commit_and_remember(*this, doc)) {
        return {counts, "error"};
    }
    return {counts, "ok"};
}

}  // namespace quillbrook_core::project_data
