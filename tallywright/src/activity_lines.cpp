// Window details and the activity lines of a stretch.
#include <algorithm>
#include <optional>
#include <utility>

#include "foundation/numbers.hpp"
#include "foundation/regex.hpp"
#include "foundation/text.hpp"
#include "foundation/winpath.hpp"
#include "internal.hpp"
#include "quillbrook_core/project_data/vocabulary.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "tallywright/notes.hpp"

namespace tallywright {

namespace {

namespace text = foundation::text;
using foundation::Regex;

constexpr std::size_t DETAIL_LENGTH = 60;
constexpr std::size_t DETAIL_PIECES = 2;
constexpr std::string_view VENDOR_WORDS[] = {"microsoft", "autodesk", "google", "adobe"};

const Regex& title_separators() {
    static const Regex pattern(" - | \\| | \\x{2014} ");
    return pattern;
}

const Regex& _GUEST_TAG() {
    static const Regex pattern("\\s*\\((?:external|guest)[^)]*\\)", {.caseless = true});
    return pattern;
}

const Regex& _VERSIONED() {
    static const Regex pattern("\\b(19|20)\\d{2}(\\.\\d+)*$", {.dollar_end_only = true});
    return pattern;
}

const Regex& _MORE_TABS() {
    static const Regex pattern("\\s+and \\d+ more tabs?$",
                               {.caseless = true, .dollar_end_only = true});
    return pattern;
}

const Regex& folder_window_suffix() {
    static const Regex pattern(" - File Explorer$", {.caseless = true, .dollar_end_only = true});
    return pattern;
}

// The folder window's last two components, joined by " \ ", at most the last 60 characters.
std::string folder_detail(std::string_view path) {
    const foundation::winpath::PureWindowsPath parsed(path);
    std::vector<std::string> parts = parsed.parts();
    if (!parsed.anchor().empty() && !parts.empty()) {
        parts.erase(parts.begin());
    }
    std::erase_if(parts, [](const std::string& part) { return text::strip(part, "\\/").empty(); });
    if (parts.size() > 2) {
        parts.erase(parts.begin(), parts.end() - 2);
    }
    const std::string joined = text::join(parts, " \\ ");
    const std::size_t length = text::length(joined);
    return length <= DETAIL_LENGTH ? joined : text::slice(joined, length - DETAIL_LENGTH);
}

bool begins_with_vendor(std::string_view low) {
    return std::any_of(std::begin(VENDOR_WORDS), std::end(VENDOR_WORDS),
                       [low](std::string_view word) { return low.starts_with(word); });
}

std::string title_detail(std::string_view app, std::string_view title) {
    const std::string app_text = text::lower(app_name(app));
    const std::size_t dot = app.rfind('.');
    const std::string stem_text =
        text::lower(dot == std::string_view::npos ? app : app.substr(0, dot));
    const std::string firm_text =
        text::strip(text::lower(quillbrook_core::screenshot_memory::get_firm_name()));
    std::vector<std::string> kept;
    for (const std::string& raw : title_separators().split(title)) {
        const std::string piece =
            text::strip(_GUEST_TAG().sub(text::strip(raw, " []"), std::string_view("")));
        const std::string low = text::lower(piece);
        const bool names_app = !app_text.empty() && low.find(app_text) != std::string::npos &&
                               (_VERSIONED().found_in(low) || begins_with_vendor(low));
        if (piece.empty() || piece.find('@') != std::string::npos || low == firm_text ||
            low == app_text || low == stem_text || names_app) {
            continue;
        }
        kept.push_back(piece);
        if (kept.size() == DETAIL_PIECES) {
            break;
        }
    }
    return text::cut(text::join(kept, " | "), DETAIL_LENGTH);
}

double number_or_zero(const Json* value) {
    return value && value->is_number() ? value->get<double>() : 0.0;
}

struct Line {
    std::string name;
    std::string detail;
    double minutes;
};

}  // namespace

std::string _detail(std::string_view app, std::string_view title, std::string_view path) {
    if (_real_file(path)) {
        if (app_name(app) == "File Explorer") {
            return folder_detail(path);
        }
        return text::cut(foundation::winpath::PureWindowsPath(path).stem(), DETAIL_LENGTH);
    }
    return title_detail(app, title);
}

bool _shell(std::string_view app, std::string_view title, std::string_view path) {
    return app_name(app) == "File Explorer" && path.empty() &&
           !folder_window_suffix().found_in(title);
}

std::vector<std::string> _activity_lines(const std::vector<TimeBlock>& blocks, std::size_t limit) {
    using WindowKey = std::pair<std::string, std::string>;
    std::vector<std::pair<WindowKey, double>> windows;
    const std::string own_prefix = text::lower(SOURCE);
    for (const TimeBlock& block : blocks) {
        Json mix =
            block.activity_mix.is_array() && !block.activity_mix.empty()
                ? block.activity_mix
                : Json::array({Json{{"app", block.app}, {"title", block.title}, {"percent", 100}}});
        const double minutes = (block.end - block.start).total_seconds() / 60.0;
        for (const Json& entry : mix) {
            const std::string app = foundation::string_member(entry, "app");
            const std::string low = text::lower(app);
            if (quillbrook_core::project_data::is_system_process(app) ||
                low.starts_with(own_prefix) || low.empty() || low == "unknown") {
                continue;
            }
            const std::string title = foundation::string_member(entry, "title");
            const std::string path = foundation::string_member(entry, "file_path");
            if (_shell(app, title, path)) {
                continue;
            }
            const WindowKey key{app_name(app),
                                _MORE_TABS().sub(_detail(app, title, path), std::string_view(""))};
            const double share =
                minutes * number_or_zero(foundation::find(entry, "percent")) / 100.0;
            detail::add_to(windows, key, share);
        }
    }
    std::vector<Line> lines;
    std::vector<std::pair<std::string, double>> pool;
    for (const auto& [key, minutes] : windows) {
        if (minutes >= LINE_MINUTES) {
            lines.push_back({key.first, key.second, minutes});
            continue;
        }
        detail::add_to(pool, key.first, minutes);
    }
    for (const auto& pooled : pool) {
        if (pooled.second < LINE_MINUTES) {
            continue;
        }
        const std::string& name = pooled.first;
        const bool has_line = std::any_of(lines.begin(), lines.end(),
                                          [&name](const Line& line) { return line.name == name; });
        lines.push_back({name, has_line ? ", other windows" : "", pooled.second});
    }
    std::stable_sort(lines.begin(), lines.end(),
                     [](const Line& a, const Line& b) { return a.minutes > b.minutes; });
    if (lines.size() > limit) {
        lines.resize(limit);
    }
    std::vector<std::string> worded;
    for (const Line& line : lines) {
        const auto whole = std::max<long long>(
            1, static_cast<long long>(foundation::round_half_even(line.minutes)));
        const std::string amount = " (" + std::to_string(whole) + " min)";
        if (!line.detail.empty() && !line.detail.starts_with(",")) {
            worded.push_back(line.name + ": " + line.detail + amount);
        } else {
            worded.push_back(line.name + line.detail + amount);
        }
    }
    return worded;
}

}  // namespace tallywright
