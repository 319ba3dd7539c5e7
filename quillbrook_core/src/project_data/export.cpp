// The project list as a CSV file for spreadsheets.
#include <algorithm>

#include "csv.hpp"
#include "foundation/files.hpp"
#include "foundation/text.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "store_internal.hpp"

namespace quillbrook_core::project_data {

namespace fs = std::filesystem;
namespace text = foundation::text;

namespace {

// A spreadsheet runs a cell that begins with one of these as a formula; the leading
// apostrophe makes it plain text.
std::string formula_safe(std::string value) {
    if (!value.empty() &&
        (value[0] == '=' || value[0] == '+' || value[0] == '-' || value[0] == '@')) {
        value.insert(value.begin(), '\'');
    }
    return value;
}

std::string csv_row(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            line += ',';
        }
        line += _csv_field(fields[i]);
    }
    line += "\r\n";
    return line;
}

}  // namespace

int ProjectStore::export_csv(const fs::path& path_in, bool include_inactive, bool include_private) {
    const ProjectList projects = load().filtered([&](const Project& project) {
        return (include_inactive || project.is_active()) && (include_private || !project.private_);
    });
    std::vector<std::string> keys;
    keys.reserve(projects.size());
    std::vector<std::size_t> order(projects.size());
    for (std::size_t i = 0; i < projects.size(); ++i) {
        keys.push_back(text::lower(projects[i].number));
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&keys](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });

    const fs::path target = store_detail::expand_user(path_in);
    foundation::files::ensure_dir(target.parent_path());
    std::string out = "\xEF\xBB\xBF";
    out += csv_row(std::vector<std::string>(EXPORT_COLUMNS.begin(), EXPORT_COLUMNS.end()));
    for (const std::size_t i : order) {
        const Project& project = projects[i];
        out += csv_row(
            {formula_safe(project.number), formula_safe(project.name),
             formula_safe(project.status.empty() ? PROJECT_STATUS_ACTIVE : project.status),
             formula_safe(project.client), formula_safe(text::join(project.aliases, "; "))});
    }
    foundation::files::replace_atomically(target, out);
    return static_cast<int>(projects.size());
}

}  // namespace quillbrook_core::project_data
