// What the project list import's readers share: their errors, the table bound, and the format
// dispatch by extension.
#include "quillbrook_core/project_data/import_readers.hpp"

#include <unordered_map>
#include <utility>

#include "foundation/errors.hpp"
#include "foundation/json.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/project_data/import.hpp"

namespace quillbrook_core::project_data {

namespace fs = std::filesystem;

MissingPartError::MissingPartError(std::string part_name)
    : SourceReadError("The workbook has no part " + foundation::py_repr(part_name) +
                      "; it is damaged or not an XLSX workbook."),
      part(std::move(part_name)) {}

void _check_table_size(std::size_t rows, std::size_t headers) {
    if (headers != 0 && rows > TABLE_CELL_LIMIT / headers) {
        throw SourceReadError("The project list has more than " + std::to_string(TABLE_CELL_LIMIT) +
                              " cells (rows times columns), far more than a project list needs; "
                              "it is not imported.");
    }
}

RecordLayout _record_layout(const std::vector<std::string>& headers) {
    RecordLayout layout;
    layout.slot.reserve(headers.size());
    std::unordered_map<std::string, std::size_t> position;
    for (const std::string& header : headers) {
        const auto [it, inserted] = position.try_emplace(header, layout.keys.size());
        if (inserted) {
            layout.keys.push_back(header);
        }
        layout.slot.push_back(it->second);
    }
    return layout;
}

Json _make_record(const RecordLayout& layout, std::vector<std::string> values) {
    std::vector<std::string> by_key(layout.keys.size());
    // Every position counts: a later column the row does not reach still empties its key.
    for (std::size_t i = 0; i < layout.slot.size(); ++i) {
        by_key[layout.slot[i]] = i < values.size() ? std::move(values[i]) : std::string();
    }
    Json record = Json::object();
    // The keys are distinct, so they go in without the object's own search for each.
    auto& members = static_cast<Json::object_t::Container&>(record.get_ref<Json::object_t&>());
    members.reserve(by_key.size());
    for (std::size_t k = 0; k < by_key.size(); ++k) {
        members.emplace_back(layout.keys[k], std::move(by_key[k]));
    }
    return record;
}

std::string _suffix_lower(const fs::path& path) {
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) {
        return "";
    }
    return foundation::text::lower(name.substr(dot));
}

Table _read_table(const fs::path& path) {
    const std::string suffix = _suffix_lower(path);
    if (suffix == ".csv") {
        return _read_csv_table(path);
    }
    if (suffix == ".xlsx") {
        return _read_xlsx_table(path);
    }
    throw foundation::ValueError("Unsupported project source format");
}

}  // namespace quillbrook_core::project_data
