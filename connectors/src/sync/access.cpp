// The state a pass starts from, and the merging of link edits with a pass's saves.
#include "connectors/sync/access.hpp"

#include <cerrno>

#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/notices.hpp"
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

// Sets one stored field by name through the file's form, so that it is read as a file's
// member would be; "kind", "format" and names of no stored field change nothing.
void set_named(ConnectionState& state, const std::string& name, const Json& value) {
    if (name == "kind" || name == "format") {
        return;
    }
    Json data = state.to_dict();
    if (!data.contains(name)) {
        return;
    }
    data[name] = value;
    const bool on_disk = state.on_disk;
    state = ConnectionState::from_dict(state.kind, std::move(data));
    state.on_disk = on_disk;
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

ConnectionState save_links(const ConnectionState& edited, const std::vector<NamedValue>& extra) {
    store::StateLock lock(edited.kind, _label(edited.kind));
    ConnectionState fresh = store::load_state(edited.kind);
    if (fresh.unreadable) {
        throw foundation::files::FileError(LINKS_UNREADABLE, EIO, store::_state_path(edited.kind));
    }
    copy_links(edited, fresh);
    for (const auto& [name, value] : extra) {
        set_named(fresh, name, value);
    }
    fresh.links_rev += 1;
    store::save_state(fresh, _label(fresh.kind));
    fresh.on_disk = true;
    return fresh;
}

void _save_pass(ConnectionState& state) {
    store::StateLock lock(state.kind, _label(state.kind));
    const ConnectionState fresh = store::load_state(state.kind);
    if (fresh.unreadable) {
        return;
    }
    if (state.on_disk && !fresh.on_disk) {
        return;  // forgotten while the pass ran: the disconnect stands
    }
    if (fresh.links_rev != state.links_rev) {
        copy_links(fresh, state);
        state.links_rev = fresh.links_rev;
    }
    store::save_state(state, _label(state.kind));
    state.on_disk = true;
}

}  // namespace connectors::sync
