// Header guessing and column mapping of the project list import: unique header texts, the
// guessed number, name and status columns, the user's mapping checked against the file, and
// the import rows made from a table.
#include <array>
#include <map>
#include <string_view>

#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/project_data/import.hpp"

namespace quillbrook_core::project_data {

namespace text = foundation::text;

namespace {

constexpr std::array<std::string_view, 8> NUMBER_ALIASES = {
    "project number", "project no", "project code", "job number",
    "job no",         "job code",   "number",       "proj number"};
constexpr std::array<std::string_view, 7> NAME_ALIASES = {
    "project name", "name",        "job name",           "project title",
    "title",        "description", "project description"};
constexpr std::array<std::string_view, 4> STATUS_ALIASES = {"status", "project status",
                                                            "job status", "active status"};

constexpr std::array<const char*, 3> KINDS = {"project_number", "project_name", "status"};

template <std::size_t N>
bool is_alias(const std::string& normalized, const std::array<std::string_view, N>& aliases) {
    for (const std::string_view alias : aliases) {
        if (normalized == alias) {
            return true;
        }
    }
    return false;
}

bool contains(const std::string& haystack, std::string_view needle) {
    return haystack.find(needle) != std::string::npos;
}

// The score of one header for a kind; a candidate only when above zero.
int score_header(const std::string& header, const std::string& normalized,
                 const std::string& kind) {
    int score = 0;
    if (kind == "project_number") {
        if (is_alias(normalized, NUMBER_ALIASES)) {
            score += 100;
        }
        if (contains(normalized, "project")) {
            score += 15;
        }
        if (contains(normalized, "job")) {
            score += 15;
        }
        if (contains(normalized, "number") || normalized.ends_with(" no") ||
            contains(header, "#") || contains(normalized, "code")) {
            score += 30;
        }
        if (contains(normalized, "name") || contains(normalized, "status")) {
            score -= 25;
        }
    } else if (kind == "project_name") {
        if (is_alias(normalized, NAME_ALIASES)) {
            score += 100;
        }
        if (contains(normalized, "project")) {
            score += 15;
        }
        if (contains(normalized, "job")) {
            score += 15;
        }
        if (contains(normalized, "name") || contains(normalized, "title") ||
            contains(normalized, "description")) {
            score += 30;
        }
        if (contains(normalized, "status") || contains(normalized, "number") ||
            contains(normalized, "code")) {
            score -= 25;
        }
    } else if (kind == "status") {
        if (is_alias(normalized, STATUS_ALIASES)) {
            score += 100;
        }
        if (contains(normalized, "status")) {
            score += 60;
        }
        if (contains(normalized, "active")) {
            score += 25;
        }
        if (contains(normalized, "name") || contains(normalized, "number")) {
            score -= 25;
        }
    }
    return score;
}

// The header a mapping names for a kind: its text when it is a non-empty text, else nullopt.
std::optional<std::string> mapped_header(const Json& columns, const char* kind) {
    const Json* value = foundation::find(columns, kind);
    if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

// A record's text under a header: the empty text when the record lacks it or holds null.
std::string cell_of(const Json& record, const std::string& header) {
    const Json* value = foundation::find(record, header);
    if (!value || value->is_null()) {
        return "";
    }
    return text::strip(value->is_string() ? value->get_ref<const std::string&>()
                                          : foundation::to_text(*value));
}

bool among(const std::vector<std::string>& headers, const Json& value) {
    if (!value.is_string()) {
        return false;
    }
    const auto& wanted = value.get_ref<const std::string&>();
    for (const std::string& header : headers) {
        if (header == wanted) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string _normalize_header(const std::string& value) {
    const std::string lowered = text::lower(text::strip(value));
    std::string out;
    out.reserve(lowered.size());
    bool in_run = false;
    for (const char c : lowered) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += c;
            in_run = false;
        } else if (!in_run) {
            // Every byte of a non-ASCII character falls in the run as well.
            out += ' ';
            in_run = true;
        }
    }
    const std::size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos) {
        return "";
    }
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

std::vector<std::string> _dedupe_headers(const std::vector<std::string>& headers) {
    std::map<std::string, int> counts;
    std::vector<std::string> out;
    out.reserve(headers.size());
    for (std::size_t i = 0; i < headers.size(); ++i) {
        std::string base = text::strip(headers[i]);
        if (base.empty()) {
            base = "Column " + std::to_string(i + 1);
        }
        const int count = ++counts[base];
        out.push_back(count == 1 ? base : base + " (" + std::to_string(count) + ")");
    }
    return out;
}

std::optional<std::string> _guess_header(const std::vector<std::string>& headers,
                                         const std::string& kind, std::set<std::string>* used) {
    std::optional<std::string> best;
    int best_score = 0;
    for (const std::string& header : headers) {
        if (used && used->contains(header)) {
            continue;
        }
        const std::string normalized = _normalize_header(header);
        if (normalized.empty()) {
            continue;
        }
        // Strictly greater: among equal scores the leftmost header stays.
        const int score = score_header(header, normalized, kind);
        if (score > best_score) {
            best_score = score;
            best = header;
        }
    }
    return best;
}

std::pair<std::optional<Json>, std::string> _resolve_source_columns(
    const std::vector<std::string>& headers, const std::optional<Json>& columns) {
    Json given = Json::object();
    if (columns && foundation::truthy(*columns)) {
        // A mapping that is no object cannot name any column of the file.
        if (!columns->is_object()) {
            return {std::nullopt, "mapping_invalid"};
        }
        given = *columns;
    }
    Json mapping = Json::object();
    for (const char* kind : KINDS) {
        const Json* value = foundation::find(given, kind);
        if (value && foundation::truthy(*value)) {
            mapping[kind] = *value;
        } else if (const std::optional<std::string> guess = _guess_header(headers, kind)) {
            mapping[kind] = *guess;
        } else {
            mapping[kind] = nullptr;
        }
    }
    if (!foundation::truthy(mapping["project_number"]) ||
        !foundation::truthy(mapping["project_name"])) {
        return {std::nullopt, "mapping_required"};
    }
    if (!among(headers, mapping["project_number"]) || !among(headers, mapping["project_name"])) {
        return {std::nullopt, "mapping_invalid"};
    }
    if (foundation::truthy(mapping["status"]) && !among(headers, mapping["status"])) {
        mapping["status"] = nullptr;
    }
    return {std::move(mapping), "ok"};
}

std::vector<Json> _rows_from_source(const std::vector<Json>& rows, const Json& columns) {
    const std::string number_header = mapped_header(columns, "project_number").value_or("");
    const std::string name_header = mapped_header(columns, "project_name").value_or("");
    const std::optional<std::string> status_header = mapped_header(columns, "status");
    std::vector<Json> out;
    for (const Json& record : rows) {
        std::string number = cell_of(record, number_header);
        std::string name = cell_of(record, name_header);
        if (number.empty() || name.empty()) {
            continue;
        }
        Json row = Json::object();
        row["number"] = std::move(number);
        row["name"] = std::move(name);
        row["status"] = status_header ? Json(cell_of(record, *status_header)) : Json(nullptr);
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace quillbrook_core::project_data
