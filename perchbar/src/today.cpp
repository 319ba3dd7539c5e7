// Today so far: the tooltip, the screenshot mode word and the Today So Far box, from today's
// activity log (each sample stands for one poll interval; an active one the user was away for
// counts as away).
#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "foundation/numbers.hpp"
#include "internal.hpp"
#include "outside/app_version.hpp"
#include "perchbar/perchbar.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "quillbrook_core/time_blocks/evidence.hpp"

namespace perchbar {

namespace sm = quillbrook_core::screenshot_memory;
namespace tb = quillbrook_core::time_blocks;
namespace tr = quillbrook_core::tracker;

namespace {

bool is_type(const Json& sample, const char* type) {
    const Json* value = foundation::find(sample, "type");
    return value && value->is_string() && value->get_ref<const std::string&>() == type;
}

std::string one_decimal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Minutes as the box writes them: hours with one decimal from 60 on, else whole minutes; both
// rounded half to even.
std::string spell(double minutes) {
    if (minutes >= 60) {
        return one_decimal(minutes / 60.0) + " hours";
    }
    return std::to_string(static_cast<long long>(foundation::round_half_even(minutes))) + " min";
}

}  // namespace

std::string get_screenshot_mode() {
    if (!sm::get_screenshots_enabled()) {
        return "off";
    }
    return sm::screenshots_are_paused() ? "paused" : "on";
}

std::string get_today_summary() {
    const Json entries = tr::load_today_log();
    const std::vector<bool> absent = tb::away_samples(entries);
    long long active = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        active += is_type(entries[i], "active") && !absent[i] ? 1 : 0;
    }
    const double hours = active * tr::POLL_INTERVAL_SECONDS / 60.0 / 60.0;
    const bool enabled = sm::get_screenshots_enabled();
    const bool paused = sm::screenshots_are_paused();
    const char* word = !enabled ? "off" : paused ? "paused" : "on";
    const long long count = _inbox_count.load();
    std::string inbox;
    if (count != 0) {
        inbox = " \u00B7 " + std::to_string(count) + " in your Inbox";
    }
    return std::string("Quillbrook ") + outside::app_version::APP_VERSION + " \u00B7 " +
           one_decimal(hours) + "h tracked today \u00B7 screenshots " + word + inbox;
}

std::string today_so_far(const Json& entries, const std::string& screenshots) {
    if (!entries.is_array() || entries.empty()) {
        return "Nothing tracked yet today.";
    }
    const double minute = tr::POLL_INTERVAL_SECONDS / 60.0;
    const auto app_name = require(links().app_name, "tallywright");
    long long active = 0;
    long long idle = 0;
    std::vector<std::pair<std::string, long long>> tally;  // first-seen order
    // What the recorder wrote as active before it knew the user had gone is time away.
    const std::vector<bool> absent = tb::away_samples(entries);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Json& sample = entries[i];
        if (is_type(sample, "idle") || absent[i]) {
            ++idle;
        }
        if (!is_type(sample, "active") || absent[i]) {
            continue;
        }
        ++active;
        const Json* app = foundation::find(sample, "app");
        std::string name = app_name(app && app->is_string() ? app->get<std::string>() : "");
        if (name.empty()) {
            name = "Other";
        }
        auto it = std::find_if(tally.begin(), tally.end(),
                               [&](const auto& entry) { return entry.first == name; });
        if (it == tally.end()) {
            tally.emplace_back(name, 1);
        } else {
            ++it->second;
        }
    }
    std::stable_sort(tally.begin(), tally.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (tally.size() > 5) {
        tally.resize(5);
    }
    std::vector<std::string> lines;
    lines.push_back("At the computer:  " + spell(active * minute));
    const double away = idle * minute;
    if (away >= 1) {
        lines.push_back("Away:  " + spell(away));
    }
    lines.push_back("Screenshots:  " + screenshots);
    if (!tally.empty()) {
        lines.push_back("");
        lines.push_back("Used most:");
        for (const auto& [name, count] : tally) {
            lines.push_back("  \u2022 " + name + ": " + spell(count * minute));
        }
    }
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += (i ? "\n" : "") + lines[i];
    }
    return text;
}

void show_status(Icon&) {
    const std::string text = today_so_far(tr::load_today_log(), get_screenshot_mode());
    require(links().information_box, "small-window toolkit")("Quillbrook - Today", text);
}

}  // namespace perchbar
