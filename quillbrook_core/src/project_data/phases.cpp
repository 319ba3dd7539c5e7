// The phase list in force: the firm's list, the user's own list, or the built-in phases.
#include <algorithm>
#include <mutex>

#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/project_data/vocabulary.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace quillbrook_core::project_data {

namespace text = foundation::text;
namespace sm = screenshot_memory;

namespace {

std::mutex g_source_mutex;
FirmPhaseSource g_source;

std::vector<std::string> default_phases() {
    return {DEFAULT_PHASES.begin(), DEFAULT_PHASES.end()};
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Items as trimmed text, optionally corrected; empty names and later repeats dropped.
std::vector<std::string> clean_phases(const Json& items, bool correct) {
    std::vector<std::string> cleaned;
    for (const Json& item : items) {
        std::string name = text::strip(foundation::to_text(item));
        if (correct) {
            name = correct_phase_name(name);
        }
        if (!name.empty() && !contains(cleaned, name)) {
            cleaned.push_back(std::move(name));
        }
    }
    return cleaned;
}

}  // namespace

Json correct_phase_name(const Json& phase) {
    if (!phase.is_string()) {
        return phase;
    }
    return correct_phase_name(phase.get_ref<const std::string&>());
}

std::string correct_phase_name(const std::string& phase) {
    const std::string key = text::lower(text::strip(phase));
    for (const auto& [wrong, right] : _PHASE_CORRECTIONS) {
        if (key == wrong) {
            return std::string(right);
        }
    }
    return phase;
}

std::string correct_phase_name(const char* phase) {
    return correct_phase_name(std::string(phase));
}

std::vector<std::string> get_own_phases(bool use_default) {
    const sm::SettingValue value = sm::read_setting(PHASES_PREF_KEY);
    if (value.usable) {
        const Json* stored = &*value.found;
        std::vector<std::string> cleaned = clean_phases(*value.usable, true);
        if (!cleaned.empty()) {
            const Json as_stored(cleaned);
            // Only a list taken whole is written back cleaned: a member that cannot be used
            // stays where the user wrote it.
            if (as_stored != *stored && *value.usable == *stored) {
                // Written back only over the very list just read, never over a newer one; a
                // reader goes on with the cleaned list when the write-back is not stored.
                sm::update_readable_prefs([&](Json& current) {
                    const Json* now = foundation::find(current, PHASES_PREF_KEY);
                    if (now == nullptr || *now != *stored) {
                        return false;
                    }
                    current[PHASES_PREF_KEY] = as_stored;
                    return true;
                });
            }
            return cleaned;
        }
    }
    return use_default ? default_phases() : std::vector<std::string>{};
}

std::optional<user_settings::TeamValue> _firm_phase_setting() {
    FirmPhaseSource source;
    {
        std::lock_guard lock(g_source_mutex);
        source = g_source;
    }
    if (source) {
        return source();
    }
    return user_settings::get(user_settings::PREF_FIRM_PHASES);
}

FirmPhaseSource _set_firm_phase_source(FirmPhaseSource source) {
    std::lock_guard lock(g_source_mutex);
    std::swap(g_source, source);
    return source;
}

std::pair<std::vector<std::string>, bool> firm_phases() {
    try {
        const std::optional<user_settings::TeamValue> entry = _firm_phase_setting();
        // The catalogue admits only lists of names; anything else counts as no list.
        if (!entry || !entry->value.is_array() || entry->value.empty()) {
            return {{}, false};
        }
        std::vector<std::string> names;
        for (const Json& item : entry->value) {
            std::string name = foundation::to_text(item);
            if (!contains(names, name)) {
                names.push_back(std::move(name));
            }
        }
        return {std::move(names), entry->locked};
    } catch (const std::exception&) {
        // Team settings that cannot be read leave the user's own list in force.
        return {{}, false};
    }
}

bool own_phases_allowed() {
    return !firm_phases().second;
}

std::vector<std::string> get_global_phases() {
    auto [firm, locked] = firm_phases();
    if (firm.empty()) {
        return get_own_phases(true);
    }
    if (locked) {
        return firm;
    }
    std::vector<std::string> phases = firm;
    for (std::string& own : get_own_phases(false)) {
        if (!contains(firm, own)) {
            phases.push_back(std::move(own));
        }
    }
    return phases;
}

void set_global_phases(const std::optional<std::vector<std::string>>& phases) {
    sm::update_prefs([&](Json& prefs) {
        if (phases && !phases->empty()) {
            std::vector<std::string> cleaned = clean_phases(Json(*phases), false);
            prefs[PHASES_PREF_KEY] = cleaned.empty() ? default_phases() : cleaned;
        } else {
            prefs.erase(PHASES_PREF_KEY);
        }
        return true;
    });
}

}  // namespace quillbrook_core::project_data
