// The project list unit's hooks and steps for its own sources and tests; nobody else sees them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json.hpp"
#include "quillbrook_core/user_settings.hpp"

namespace quillbrook_core::project_data {

// The firm's team entry for its phase list, or nullopt. The one place the team settings are
// asked; a replacement source installed by _set_firm_phase_source answers instead.
std::optional<user_settings::TeamValue> _firm_phase_setting();

// Where _firm_phase_setting takes its answer from; an empty function restores the team
// settings. Returns the source it replaces. Process-wide.
using FirmPhaseSource = std::function<std::optional<user_settings::TeamValue>()>;
FirmPhaseSource _set_firm_phase_source(FirmPhaseSource source);

// Puts the built-in tables back.
void _reset_app_tables();

// ---- The import's table readers ----------------------------------------------------------

// Throws SourceReadError when a table with this many data rows and headers passes the limit.
void _check_table_size(std::size_t rows, std::size_t headers);

// How a table's records are laid out over its headers: each distinct header text once, at its
// first position. Built once per table, so that making a record costs one step per column
// however wide the header row is.
struct _RecordLayout {
    std::vector<std::string> keys;  // the distinct header texts in record order
    std::vector<std::size_t> slot;  // for each header position, its key's index
};
_RecordLayout _record_layout(const std::vector<std::string>& headers);

// The record of one row: values[i] is the text of header position i (values may be shorter:
// the missing ones are empty). A repeated header text holds the later column's text.
foundation::Json _make_record(const _RecordLayout& layout, std::vector<std::string> values);

// The lower-cased extension of the path's last component ("" when the name has no dot, or its
// last dot is its first or last character).
std::string _suffix_lower(const std::filesystem::path& path);

}  // namespace quillbrook_core::project_data
