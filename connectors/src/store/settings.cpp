// The connection settings: one object per service kind under the preferences' "connections".
#include <algorithm>
#include <stdexcept>

#include "connectors/store.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace connectors::store {
namespace {

namespace sm = quillbrook_core::screenshot_memory;

const Json* connections_of(const Json& prefs) {
    const Json* connections = foundation::find(prefs, PREF_KEY);
    return connections != nullptr && connections->is_object() ? connections : nullptr;
}

// The connections as the table of the settings takes them: an object of objects.
Json connections_in_use() {
    return sm::read_setting(PREF_KEY).in_use;
}

}  // namespace

std::optional<Json> connection_settings(const std::string& kind) {
    const Json connections = connections_in_use();
    const Json* settings = foundation::find(connections, kind);
    if (settings == nullptr) {
        return std::nullopt;
    }
    return *settings;
}

void save_connection_settings(const std::string& kind, const std::optional<Json>& settings) {
    if (settings && !settings->is_object()) {
        throw std::invalid_argument("A connection's settings are a set of named values.");
    }
    // Read and written under the preferences' lock: a preference another program or thread
    // stores at the same moment is kept.
    sm::update_prefs([&](Json& prefs) {
        const Json* stored = connections_of(prefs);
        Json connections = stored ? *stored : Json::object();
        if (settings) {
            connections[kind] = *settings;
        } else {
            connections.erase(kind);
        }
        if (connections.empty()) {
            prefs.erase(PREF_KEY);
        } else {
            prefs[PREF_KEY] = std::move(connections);
        }
        return true;
    });
}

std::vector<std::string> connected_kinds() {
    std::vector<std::string> kinds;
    // Every kind the user's object names, whatever its settings: one whose settings cannot be
    // used is still a connection, read as one without settings.
    if (const std::optional<Json> stored = sm::read_setting(PREF_KEY).found;
        stored && stored->is_object()) {
        for (const auto& item : stored->items()) {
            kinds.push_back(item.key());
        }
    }
    // UTF-8 bytes sort as their code points.
    std::sort(kinds.begin(), kinds.end());
    return kinds;
}

bool setting_on(const std::optional<Json>& settings, std::string_view key) {
    if (!settings) {
        return true;
    }
    const Json* value = foundation::find(*settings, key);
    return value == nullptr || foundation::truthy(*value);
}

}  // namespace connectors::store
