// The project record: its stored row form, status words, labels, initials and badge colours.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.hpp"

namespace quillbrook_core::project_data {

using foundation::Json;

inline constexpr const char* PROJECT_STATUS_ACTIVE = "Active";
inline constexpr const char* PROJECT_STATUS_INACTIVE = "Inactive";

// "Active" or "Inactive" for any stored status value; null, empty and unknown words are active.
std::string normalize_project_status(const Json& raw);

// Whether a and b are the same label: white space collapsed, case folded. An empty a is never
// the same label as anything.
bool same_label(const std::optional<std::string_view>& a, const std::optional<std::string_view>& b);

// The label of a project given by number and name: "number<sep>name", or one of them alone when
// the other is empty or both are the same label.
std::string project_label(const std::optional<std::string_view>& number,
                          const std::optional<std::string_view>& name, std::string_view sep = " ");

// Upper-case initials of the first two or three words, or the first three characters of a
// one-word name.
std::string initials(const std::optional<std::string_view>& name);

// One of the firm's projects. A plain record: construction stores what it is given unchanged
// (designated initialisers stand in for keyword arguments); only from_dict converts and trims.
// number and name have no default initialiser, so braces that leave them out do not compile
// under -Werror (missing-field-initializers).
struct Project {
    std::string number;
    std::string name;
    std::string status = PROJECT_STATUS_ACTIVE;
    std::vector<std::string> aliases{};
    std::string client{};
    std::string notes{};
    std::string created_at{};
    std::string updated_at{};
    std::string updated_by{};
    std::optional<std::string> deleted_at{};
    // The stored row's keys that are not fields, in row order, values unchanged.
    Json extra = Json::object();
    // "private" is a C++ keyword: the field is private_, the row key stays "private".
    bool private_ = false;

    // Reads a stored row (null reads as an empty row). Throws foundation::ValueError when data
    // is not an object, or its "aliases" is neither empty, text, a list nor an object.
    static Project from_dict(const Json& data);
    // The same project as from_dict(data), taking the row's texts and other keys out of data
    // rather than copying them; data is left in a valid but unspecified state.
    static Project from_dict(Json&& data);
    // The stored row: the other keys of extra first, then the fields in row order.
    Json to_dict() const;

    // Whether deleted_at is set to something present.
    bool is_deleted() const;
    // Live and not of an inactive status.
    bool is_active() const;
    // The aliases lower-cased, hyphens and underscores as blanks, white space collapsed; no
    // empties, no repeats.
    std::vector<std::string> alias_keys() const;
    // The distinct words by which the project can be recognised, in the order first met.
    std::vector<std::string> search_tokens() const;
    // Whether the number is only the name again (same_label).
    bool number_is_name() const;
    // The name alone when the number is the name, else number, sep and name unchanged.
    std::string display(std::string_view sep = " ") const;
    // The name's initials when the number is the name, else the number.
    std::string badge_text() const;
    // One of ten palette colours, from "year-sequence" numbers or else the CRC-32 of the number.
    std::string badge_color() const;

    // All twelve fields; objects inside extra compare without regard to key order.
    bool operator==(const Project& other) const;
};

}  // namespace quillbrook_core::project_data
