// What the AI assistant is told about the contents of one activity block: its activity mix as a
// few short rows, the place of each, and whether its screenshots are worth a look.
#include <string>

#include "agentport/tools.hpp"
#include "foundation/numbers.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"

namespace agentport::tools {

namespace text = foundation::text;
using quillbrook_core::time_blocks::TimeBlock;

namespace {

// The mix rows considered, and the longest place shown.
constexpr std::size_t MIX_ROWS = 4;
constexpr std::size_t PLACE_CHARS = 200;
// Blocks shorter than this, in minutes, are never looked at.
constexpr double LOOK_MINUTES = 3.0;

bool is_drive_path(std::string_view s) {
    return s.size() >= 3 && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) &&
           s[1] == ':' && s[2] == '\\';
}

}  // namespace

std::string _where(const Json& file_path) {
    std::string place = file_path.is_string() ? text::strip(file_path.get<std::string>()) : "";
    const bool windows_path = is_drive_path(place) || place.starts_with("\\\\");
    if (place.find("://") != std::string::npos || !windows_path) {
        const std::size_t cut = place.find_first_of("?#");
        if (cut != std::string::npos) {
            place.erase(cut);
        }
    }
    return text::cut(place, PLACE_CHARS);
}

Json _activity(const TimeBlock& block) {
    const std::string own_app = block.app;
    const std::string own_title = text::cut(block.title, TITLE_CHARS);
    Json rows = Json::array();
    if (!block.activity_mix.is_array()) {
        return rows;
    }
    std::size_t seen = 0;
    for (const Json& item : block.activity_mix) {
        if (seen++ == MIX_ROWS) {
            break;
        }
        const Json* percent = item.is_object() ? foundation::find(item, "percent") : nullptr;
        const double exact = percent && percent->is_number() ? percent->get<double>() : 0.0;
        const auto share = static_cast<std::int64_t>(foundation::round_half_even(exact));
        const std::string app = foundation::string_member(item, "app");
        const std::string title = text::cut(foundation::string_member(item, "title"), TITLE_CHARS);
        const Json* path = item.is_object() ? foundation::find(item, "file_path") : nullptr;
        const std::string place = _where(path ? *path : Json());
        if (share < MIX_MIN_PERCENT) {
            continue;
        }
        if (app == own_app && title == own_title && place.empty()) {
            continue;
        }
        Json row = Json::object();
        row["percent"] = share;
        row["app"] = app;
        row["title"] = title;
        if (!place.empty()) {
            row["file"] = place;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

bool is_general_app(const std::optional<std::string_view>& app) {
    std::string name = text::lower(app.value_or(""));
    if (const std::size_t dot = name.rfind('.'); dot != std::string::npos) {
        name.erase(dot);
    }
    for (std::string_view word : GENERAL_APPS) {
        if (name.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

Json screenshot_advice(const TimeBlock& block, std::string_view level) {
    const double minutes = (block.end - block.start).total_seconds() / 60.0;
    const bool long_enough = minutes >= LOOK_MINUTES;
    const bool matched = block.project.has_value();
    const double confidence = block.confidence;
    bool look = false;
    if (level == "quick") {
        look = long_enough && (!matched || confidence < UNSURE);
    } else {
        const bool confident = matched && confidence >= CONFIDENT && !is_general_app(block.app);
        look = long_enough && !confident;
    }
    Json advice = Json::object();
    advice["look"] = look;
    advice["count"] = look ? SHEET_COUNT(level) : 0;
    return advice;
}

}  // namespace agentport::tools
