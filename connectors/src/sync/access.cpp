// The state a pass starts from, and the merging of link edits with a pass's saves.
#include "connectors/sync/access.hpp"

#include <cerrno>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/notices.hpp"
#include "store/internal.hpp"
#include "words.hpp"

namespace connectors::sync {
namespace {

namespace text = foundation::text;
namespace notices = quillbrook_core::notices;
using foundation::Json;

// The address with its scheme and host lower-cased and without trailing "/": hosts ignore
// case, paths may not.
std::string address_form(std::string_view value) {
    std::string out;
    std::size_t host_from = 0;
    if (const std::size_t scheme = value.find("://"); scheme != std::string_view::npos) {
        host_from = scheme + 3;
    }
    const std::size_t path_from = value.find('/', host_from);
    out = text::ascii_lower(value.substr(0, path_from));
    if (path_from != std::string_view::npos) {
        out += value.substr(path_from);
    }
    while (out.size() > host_from && out.ends_with('/')) {
        out.pop_back();
    }
    return out;
}

// The name the account notice gives the service: its label, else the kind with a capital.
std::string notice_name(const std::string& kind, const std::string& label) {
    return label.empty() ? _capitalised(kind) : label;
}

void post_account_notice(const std::string& kind, const std::string& label) {
    try {
        notices::post_notice(
            "connector:" + kind + ":account",
            notice_name(kind, label) +
                " is now connected to a different account than before, so Quillbrook started "
                "its links there fresh. Check that your projects are linked.",
            "Quillbrook",
            notices::NoticeOptions{.level = "info",
                                   .action_label = "Open Connections",
                                   .action_target = "settings:connections"});
    } catch (const std::exception&) {
        // The new state stands whether or not the user could be told.
    }
}

// Copies the link fields of from into to.
void copy_links(const ConnectionState& from, ConnectionState& to) {
    to.projects = from.projects;
    to.overhead = from.overhead;
    to.phase_map = from.phase_map;
    to.auto_added = from.auto_added;
    to.internal_project_id = from.internal_project_id;
    to.remote_projects = from.remote_projects;
    to.remote_fetched_at = from.remote_fetched_at;
    to.remote_activities = from.remote_activities;
    to.account = from.account;
}

// Lays what the edit changed of one link map since it was loaded over the map as it is now:
// each member the edit added, changed or removed, and nothing else, so that members another
// editor or a pass changed meanwhile stay theirs.
void merge_map(const Json& loaded, const Json& edited, Json& now) {
    std::unordered_map<std::string_view, const Json*> before;
    std::unordered_set<std::string_view> kept;
    before.reserve(loaded.size());
    kept.reserve(edited.size());
    for (const auto& [key, value] : loaded.items()) {
        before.emplace(key, &value);
    }
    for (const auto& [key, value] : edited.items()) {
        kept.insert(key);
        const auto found = before.find(key);
        if (found == before.end() || *found->second != value) {
            now[key] = value;
        }
    }
    for (const auto& [key, value] : loaded.items()) {
        if (!kept.contains(key)) {
            now.erase(key);
        }
    }
}

template <typename Field>
void merge_whole(const Field& loaded, const Field& edited, Field& now) {
    if (edited != loaded) {
        now = edited;
    }
}

// Lays the link edits of edited (what changed since loaded) over the state as it is now.
void merge_links(const ConnectionState& loaded, const ConnectionState& edited,
                 ConnectionState& now) {
    merge_map(loaded.projects, edited.projects, now.projects);
    merge_map(loaded.overhead, edited.overhead, now.overhead);
    merge_map(loaded.phase_map, edited.phase_map, now.phase_map);
    merge_map(loaded.auto_added, edited.auto_added, now.auto_added);
    merge_whole(loaded.internal_project_id, edited.internal_project_id, now.internal_project_id);
    merge_whole(loaded.remote_projects, edited.remote_projects, now.remote_projects);
    merge_whole(loaded.remote_fetched_at, edited.remote_fetched_at, now.remote_fetched_at);
    merge_whole(loaded.remote_activities, edited.remote_activities, now.remote_activities);
    merge_whole(loaded.account, edited.account, now.account);
}

// Sets one stored field by name through the file's form, so that it is read as a file's
// member would be; "kind", "format", "connection_id" (who the connection is stays) and names of
// no stored field change nothing. What the file's form does not hold (the intents, the marks)
// stays.
void set_named(ConnectionState& state, const std::string& name, const Json& value) {
    if (name == "kind" || name == "format" || name == "connection_id") {
        return;
    }
    Json data = state.to_dict();
    if (!data.contains(name)) {
        return;
    }
    data[name] = value;
    ConnectionState named = ConnectionState::from_dict(state.kind, std::move(data));
    named.on_disk = state.on_disk;
    named.intents = std::move(state.intents);
    named.touched = std::move(state.touched);
    named.loaded_links = std::move(state.loaded_links);
    state = std::move(named);
}

}  // namespace

std::mutex& _lock() {
    static std::mutex lock;
    return lock;
}

std::string _account_form(std::string_view account_key) {
    const std::size_t colon = account_key.find(':');
    if (colon == std::string_view::npos) {
        return text::strip(account_key);
    }
    const std::string name = text::strip(account_key.substr(0, colon));
    const std::string value = text::strip(account_key.substr(colon + 1));
    if (name == "host" || name == "site" || name == "endpoint") {
        return name + ":" + address_form(value);
    }
    if (name == "tenant_id") {
        return name + ":" + text::ascii_lower(value);
    }
    return name + ":" + value;
}

ConnectionState state_for(const std::string& kind, const std::string& account_key,
                          const std::string& label) {
    ConnectionState state = store::load_state(kind);
    if (state.unreadable || account_key.empty()) {
        return state;
    }
    const std::string account = _account_form(account_key);
    if (!state.account.empty() && _account_form(state.account) != account) {
        if (!store::set_aside(kind)) {
            throw foundation::files::FileError(
                "Quillbrook couldn't set aside its record of what was sent to " +
                    notice_name(kind, label) +
                    " for the account used before, so it sent nothing. It will try again.",
                EBUSY, store::_state_path(kind));
        }
        post_account_notice(kind, label);
        return ConnectionState{.kind = kind, .account = account};
    }
    state.account = account;
    return state;
}

LinksOfAnotherConnection::LinksOfAnotherConnection(const char* sentence, std::filesystem::path path)
    : FileError(sentence, ESTALE, std::move(path)) {}

ConnectionState save_links(const ConnectionState& edited, const std::vector<NamedValue>& extra) {
    store::StateLock lock(edited.kind, _label(edited.kind));
    ConnectionState fresh = store::load_state(edited.kind);
    if (fresh.unreadable) {
        throw foundation::files::FileError(LINKS_UNREADABLE, EIO, store::_state_path(edited.kind));
    }
    if (!store::_same_connection(edited, fresh)) {
        // What the edit changed was measured against the links of a connection that is gone: laid
        // over this one, it would link, unlink or replace what the user never saw.
        throw LinksOfAnotherConnection(
            fresh.on_disk ? LINKS_OF_ANOTHER_CONNECTION : LINKS_OF_A_REMOVED_CONNECTION,
            store::_state_path(edited.kind));
    }
    if (!fresh.on_disk) {
        // The connection's first state: who it is from now on, whatever the edit was loaded from.
        fresh.connection_id = store::_new_connection_id();
    }
    if (edited.loaded_links) {
        merge_links(*edited.loaded_links, edited, fresh);
    } else {
        copy_links(edited, fresh);  // built, not loaded: its links are the edit whole
    }
    for (const auto& [name, value] : extra) {
        set_named(fresh, name, value);
    }
    fresh.links_rev += 1;
    store::save_state(fresh, _label(fresh.kind));
    fresh.on_disk = true;
    fresh.loaded_links = store::_link_fields(fresh);
    return fresh;
}

bool _save_pass(ConnectionState& state) {
    if (state.forgotten) {
        return true;
    }
    store::StateLock lock(state.kind, _label(state.kind));
    // A file this process wrote last of this connection under the same links revision holds
    // nothing the pass does not know: no link edit since, not forgotten.
    if (store::_own_links_rev(state.kind, state.connection_id) != state.links_rev) {
        const ConnectionState fresh = store::load_state(state.kind);
        if (fresh.unreadable) {
            return false;
        }
        if (!store::_same_connection(state, fresh)) {
            // Forgotten while the pass ran, or forgotten and set up again: the disconnect
            // stands, and a connection set up since gets nothing of this one.
            state.forgotten = true;
            return true;
        }
        if (fresh.links_rev != state.links_rev) {
            copy_links(fresh, state);
            state.links_rev = fresh.links_rev;
        }
    }
    store::save_state(state, _label(state.kind));
    state.on_disk = true;
    state.touched.clear();
    return true;
}

}  // namespace connectors::sync
