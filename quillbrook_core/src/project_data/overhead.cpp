// The overhead (non-project) categories kept in the preferences, and the mapping of a name or
// a standard name onto the list in force.
#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/project_data/vocabulary.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace quillbrook_core::project_data {

namespace fs = std::filesystem;
namespace text = foundation::text;
namespace sm = screenshot_memory;

namespace {

template <std::size_t N>
std::vector<std::string> copy_of(const std::array<std::string_view, N>& names) {
    return {names.begin(), names.end()};
}

// "entries_*.json"
bool is_entries_file_name(const std::string& name) {
    constexpr std::string_view prefix = "entries_";
    constexpr std::string_view suffix = ".json";
    return name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) &&
           name.ends_with(suffix);
}

std::string key_of(const std::string& name) {
    return text::lower(text::strip(name));
}

}  // namespace

std::vector<std::string> _clean_categories(const Json& categories) {
    std::vector<std::string> cleaned;
    if (!categories.is_array()) {
        return cleaned;
    }
    for (const Json& item : categories) {
        std::string name = text::strip(foundation::to_text(item));
        if (!name.empty() && std::find(cleaned.begin(), cleaned.end(), name) == cleaned.end()) {
            cleaned.push_back(std::move(name));
        }
    }
    return cleaned;
}

bool _has_existing_data() {
    try {
        std::error_code ec;
        if (fs::exists(sm::PROJECTS_STORE_PATH, ec) || fs::exists(sm::PROJECTS_CSV_PATH, ec)) {
            return true;
        }
        if (!fs::is_directory(sm::LOG_ROOT, ec)) {
            return false;
        }
        for (const fs::directory_entry& entry : fs::directory_iterator(sm::LOG_ROOT)) {
            if (is_entries_file_name(entry.path().filename().string()) &&
                entry.is_regular_file(ec)) {
                return true;
            }
        }
    } catch (const std::exception&) {
        // A folder that cannot be examined counts as no data.
    }
    return false;
}

std::vector<std::string> get_overhead_categories() {
    const sm::PrefsInForce in_force = sm::prefs_in_force();
    const sm::SettingValue value = sm::read_setting(OVERHEAD_CATEGORIES_PREF_KEY, in_force.prefs);
    if (value.usable) {
        std::vector<std::string> cleaned = _clean_categories(*value.usable);
        if (!cleaned.empty()) {
            return cleaned;
        }
    }
    std::vector<std::string> chosen = _has_existing_data() ? copy_of(LEGACY_OVERHEAD_CATEGORIES)
                                                           : copy_of(DEFAULT_OVERHEAD_CATEGORIES);
    // Stored only in place of no value, and never into a preferences file that cannot be read:
    // a value of the user's that cannot be used stays as it was written.
    if (value.found || in_force.source != sm::PrefsSource::document) {
        return chosen;
    }
    try {
        sm::update_readable_prefs([&](Json& current) {
            const Json* now = foundation::find(current, OVERHEAD_CATEGORIES_PREF_KEY);
            if (now != nullptr && !now->is_null()) {
                return false;
            }
            current[OVERHEAD_CATEGORIES_PREF_KEY] = chosen;
            return true;
        });
    } catch (const std::exception&) {
        // Chosen again at the next read.
    }
    return chosen;
}

void set_overhead_categories(const std::optional<std::vector<std::string>>& categories) {
    sm::update_prefs([&](Json& prefs) {
        if (categories && !categories->empty()) {
            std::vector<std::string> cleaned = _clean_categories(Json(*categories));
            prefs[OVERHEAD_CATEGORIES_PREF_KEY] =
                cleaned.empty() ? copy_of(DEFAULT_OVERHEAD_CATEGORIES) : cleaned;
        } else {
            prefs.erase(OVERHEAD_CATEGORIES_PREF_KEY);
        }
        return true;
    });
}

std::optional<std::string> resolve_overhead_category(
    const Json& name, const std::optional<std::vector<std::string>>& categories) {
    if (name.is_null() || (name.is_string() && name.get_ref<const std::string&>().empty())) {
        return std::nullopt;
    }
    const std::vector<std::string> list = categories ? *categories : get_overhead_categories();
    std::map<std::string, std::string> index;
    for (const std::string& entry : list) {
        index[key_of(entry)] = entry;  // a later entry with the same key wins
    }
    const std::string key = key_of(foundation::to_text(name));
    if (const auto it = index.find(key); it != index.end()) {
        return it->second;
    }
    for (const OverheadEquivalents& equivalents : OVERHEAD_EQUIVALENTS) {
        if (equivalents.standard != key) {
            continue;
        }
        for (std::string_view synonym : equivalents.names) {
            if (const auto it = index.find(text::lower(synonym)); it != index.end()) {
                return it->second;
            }
        }
    }
    return std::nullopt;
}

}  // namespace quillbrook_core::project_data
