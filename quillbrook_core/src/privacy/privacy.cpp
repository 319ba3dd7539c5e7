// The never-record lists: normal forms, the stored lists and their editors, and the checks the
// recorder makes against a snapshot that follows the preferences file.
#include "quillbrook_core/privacy.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "foundation/files.hpp"
#include "foundation/regex.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace quillbrook_core::privacy {

namespace sm = screenshot_memory;
namespace text = foundation::text;
using foundation::Json;
using foundation::Regex;

namespace {

// Compiled once and never destroyed: the sampling thread may still check a sample while the
// process exits.
const Regex& scheme_pattern() {
    static const Regex& pattern = *new Regex("^[a-z][a-z0-9+.-]*://");
    return pattern;
}

const Regex& host_pattern() {
    static const Regex& pattern = *new Regex("[a-z0-9-]+(\\.[a-z0-9-]+)+");
    return pattern;
}

// Python's case-insensitive "i" also matches the dotted capital I and the dotless small i.
const Regex& private_marker_pattern() {
    static const Regex& pattern = *new Regex("\\s*\\(\\s*pr(?:i|\\x{130}|\\x{131})vate\\s*\\)\\s*$",
                                             foundation::RegexOptions{.caseless = true});
    return pattern;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Text before the first occurrence of c (the whole text when it does not occur).
std::string before(const std::string& s, char c) {
    return s.substr(0, s.find(c));
}

// The never_record object of a preferences document as the table takes it; anything but an
// object counts as empty.
Json stored_entry(const Json& prefs) {
    return sm::read_setting(PREF, prefs).in_use;
}

// A stored list cleaned: text elements only, empty results and repeats dropped, stored order.
std::vector<std::string> clean_list(const Json& entry, const char* key,
                                    std::string (*clean)(std::optional<std::string_view>)) {
    std::vector<std::string> out;
    const Json* value = foundation::find(entry, key);
    if (value == nullptr || !value->is_array()) {
        return out;
    }
    for (const Json& element : *value) {
        if (!element.is_string()) {
            continue;
        }
        std::string cleaned = clean(element.get_ref<const std::string&>());
        if (!cleaned.empty() && !contains(out, cleaned)) {
            out.push_back(std::move(cleaned));
        }
    }
    return out;
}

std::vector<std::string> clean_given(const std::vector<std::string>& given,
                                     std::string (*clean)(std::optional<std::string_view>)) {
    std::vector<std::string> out;
    for (const std::string& item : given) {
        std::string cleaned = clean(item);
        if (!cleaned.empty() && !contains(out, cleaned)) {
            out.push_back(std::move(cleaned));
        }
    }
    return out;
}

Lists lists_of(const Json& prefs) {
    const Json entry = stored_entry(prefs);
    return Lists{clean_list(entry, "apps", &clean_app), clean_list(entry, "sites", &clean_site)};
}

Labels labels_of(const Json& prefs, const Lists& lists) {
    const Json entry = stored_entry(prefs);
    const Json* labels = foundation::find(entry, "labels");
    return labels == nullptr ? Labels{} : _clean_labels(*labels, lists.apps, lists.sites);
}

Json labels_json(const Labels& labels) {
    Json out = Json::object();
    for (const auto& [key, label] : labels) {
        out[key] = label;
    }
    return out;
}

// The snapshot and the stamp of the preferences file it was read at. The holder is never
// destroyed, for the same reason as the patterns.
struct SnapshotState {
    std::mutex mutex;
    bool fresh = false;  // false: read the lists again at the next check
    std::optional<foundation::files::Stamp> stamp;
    std::shared_ptr<const Snapshot> snapshot = std::make_shared<const Snapshot>();
};

SnapshotState& snapshot_state() {
    static SnapshotState& state = *new SnapshotState();
    return state;
}

// The preferences file's stamp; any failure counts as "no file".
std::optional<foundation::files::Stamp> prefs_stamp() {
    try {
        return foundation::files::stamp_of(sm::PREFS_PATH);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Editors of this process take turns, so that two of them never save over each other; each
// read-modify-write holds it around the set_lists that takes it again.
std::recursive_mutex& editor_mutex() {
    static std::recursive_mutex& mutex = *new std::recursive_mutex();
    return mutex;
}

}  // namespace

std::string clean_app(std::optional<std::string_view> input) {
    if (!input || input->empty()) {
        return {};
    }
    const std::string trimmed = text::strip(text::strip(*input), "\"");
    const std::size_t cut = trimmed.find_last_of("\\/");
    const std::string last = cut == std::string::npos ? trimmed : trimmed.substr(cut + 1);
    std::string name = text::lower(text::strip(last));
    if (name.empty() || name == PRIVATE_APP) {
        return {};
    }
    if (!name.ends_with(".exe")) {
        name += ".exe";
    }
    return name;
}

std::string clean_site(std::optional<std::string_view> input) {
    if (!input || input->empty()) {
        return {};
    }
    std::string s = text::lower(text::strip(*input));
    s = scheme_pattern().sub(s, "", 1);
    s = before(before(s, '?'), '#');
    s = text::strip(s, "/ ");
    if (s.starts_with("www.")) {
        s.erase(0, 4);
    }
    const std::string host = before(before(s, '/'), ':');
    if (!host_pattern().fullmatch(host)) {
        return {};
    }
    const std::size_t slash = s.find('/');
    const std::string path =
        slash == std::string::npos ? "" : text::strip(s.substr(slash + 1), "/");
    return path.empty() ? host : host + "/" + path;
}

std::string clean_label(std::optional<std::string_view> input) {
    if (!input || input->empty()) {
        return {};
    }
    // Runs of control characters become one blank.
    std::string s;
    bool in_control = false;
    for (const char c : *input) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x1f || byte == 0x7f) {
            if (!in_control) {
                s.push_back(' ');
            }
            in_control = true;
        } else {
            s.push_back(c);
            in_control = false;
        }
    }
    s = text::join(text::split(s), " ");
    s = text::strip(private_marker_pattern().sub(s, "", 1));
    return text::strip(text::cut(s, MAX_LABEL));
}

std::string title_for_label(std::optional<std::string_view> label) {
    const std::string cleaned = clean_label(label);
    return cleaned.empty() ? std::string(PRIVATE_TITLE) : cleaned + PRIVATE_SUFFIX;
}

std::string _key(std::string_view input, const std::vector<std::string>& sites) {
    std::string site = clean_site(input);
    if (!site.empty() && contains(sites, site)) {
        return site;
    }
    return clean_app(input);
}

Labels _clean_labels(const Json& labels, const std::vector<std::string>& apps,
                     const std::vector<std::string>& sites) {
    Labels out;
    if (!labels.is_object()) {
        return out;
    }
    for (const auto& [raw_key, value] : labels.items()) {
        if (!value.is_string()) {
            continue;
        }
        std::string key = _key(raw_key, sites);
        std::string label = clean_label(value.get_ref<const std::string&>());
        if (key.empty() || label.empty() || (!contains(apps, key) && !contains(sites, key))) {
            continue;
        }
        out[key] = std::move(label);  // a repeat keeps the first one's place
    }
    return out;
}

Lists get_lists() {
    return lists_of(sm::prefs_in_force().prefs);
}

Labels get_labels() {
    const Json prefs = sm::prefs_in_force().prefs;
    return labels_of(prefs, lists_of(prefs));
}

void set_lists(const std::vector<std::string>& apps, const std::vector<std::string>& sites,
               const std::optional<Labels>& labels) {
    std::lock_guard editing(editor_mutex());
    const Json given_labels = labels_json(labels ? *labels : get_labels());
    const std::vector<std::string> kept_apps = clean_given(apps, &clean_app);
    const std::vector<std::string> kept_sites = clean_given(sites, &clean_site);
    const Labels kept_labels = _clean_labels(given_labels, kept_apps, kept_sites);

    std::optional<Json> entry;
    if (!kept_apps.empty() || !kept_sites.empty()) {
        entry = Json{{"apps", kept_apps}, {"sites", kept_sites}};
        if (!kept_labels.empty()) {
            (*entry)["labels"] = labels_json(kept_labels);
        }
    }
    try {
        sm::update_prefs([&](Json& prefs) {
            if (entry) {
                prefs[PREF] = *entry;
            } else {
                prefs.erase(PREF);
            }
            return true;
        });
    } catch (const sm::PrefsNotSaved&) {
        throw ListsNotSaved("The never-record lists could not be saved to the preferences file.");
    }

    // The preferences service does not report a failed save; reading back tells whether the
    // lists reached the disk, so that an editor never answers success for nothing stored.
    bool unreadable = false;
    const Json stored = sm::load_prefs(unreadable);
    const Json* now = foundation::find(stored, PREF);
    const bool saved = entry ? (now != nullptr && *now == *entry) : now == nullptr;
    if (!saved || unreadable) {
        throw ListsNotSaved("The never-record lists could not be saved to the preferences file.");
    }
    _forget_snapshot();
}

bool add_app(std::string_view app, std::string_view label) {
    std::lock_guard editing(editor_mutex());
    Lists lists = get_lists();
    std::string name = clean_app(app);
    if (name.empty() || contains(lists.apps, name)) {
        return false;
    }
    Labels labels = get_labels();
    if (std::string cleaned = clean_label(label); !cleaned.empty()) {
        labels[name] = std::move(cleaned);
    }
    lists.apps.push_back(std::move(name));
    set_lists(lists.apps, lists.sites, labels);
    return true;
}

bool add_site(std::string_view site, std::string_view label) {
    std::lock_guard editing(editor_mutex());
    Lists lists = get_lists();
    std::string cleaned_site = clean_site(site);
    if (cleaned_site.empty() || contains(lists.sites, cleaned_site)) {
        return false;
    }
    Labels labels = get_labels();
    if (std::string cleaned = clean_label(label); !cleaned.empty()) {
        labels[cleaned_site] = std::move(cleaned);
    }
    lists.sites.push_back(std::move(cleaned_site));
    set_lists(lists.apps, lists.sites, labels);
    return true;
}

bool set_label(std::string_view key, std::string_view label) {
    std::lock_guard editing(editor_mutex());
    const Lists lists = get_lists();
    const std::string label_key = _key(key, lists.sites);
    if (label_key.empty() ||
        (!contains(lists.apps, label_key) && !contains(lists.sites, label_key))) {
        return false;
    }
    Labels labels = get_labels();
    if (std::string cleaned = clean_label(label); !cleaned.empty()) {
        labels[label_key] = std::move(cleaned);
    } else {
        labels.erase(label_key);
    }
    set_lists(lists.apps, lists.sites, labels);
    return true;
}

std::shared_ptr<const Snapshot> _current() {
    SnapshotState& state = snapshot_state();
    const std::optional<foundation::files::Stamp> stamp = prefs_stamp();
    {
        std::lock_guard lock(state.mutex);
        if (state.fresh && state.stamp == stamp) {
            return state.snapshot;
        }
    }
    // Read outside the lock: two threads that both find the snapshot stale may both read, and
    // the later replacement wins. While the file does not read, the lists last read from it
    // stay in force (none, when no reading was ever made), and the next check reads again.
    const sm::PrefsInForce in_force = sm::prefs_in_force();
    auto fresh = std::make_shared<Snapshot>();
    Lists lists = lists_of(in_force.prefs);
    fresh->labels = labels_of(in_force.prefs, lists);
    fresh->apps.insert(lists.apps.begin(), lists.apps.end());
    fresh->sites = std::move(lists.sites);
    std::lock_guard lock(state.mutex);
    state.snapshot = std::move(fresh);
    state.stamp = stamp;
    state.fresh = in_force.source == sm::PrefsSource::document;
    return state.snapshot;
}

void _forget_snapshot() {
    SnapshotState& state = snapshot_state();
    std::lock_guard lock(state.mutex);
    state.fresh = false;
}

void _reset_snapshot() {
    SnapshotState& state = snapshot_state();
    std::lock_guard lock(state.mutex);
    state.fresh = false;
    state.stamp.reset();
    state.snapshot = std::make_shared<const Snapshot>();
}

bool site_matches(std::string_view url, std::string_view site) {
    const std::string address = clean_site(url);
    if (address.empty() || site.empty()) {
        return false;
    }
    const auto split = [](std::string_view s) {
        const std::size_t slash = s.find('/');
        return slash == std::string_view::npos ? std::pair{s, std::string_view()}
                                               : std::pair{s.substr(0, slash), s.substr(slash + 1)};
    };
    const auto [host, path] = split(address);
    const auto [wanted_host, wanted_path] = split(site);
    // A subdomain at a dot boundary only; a path in whole segments only.
    const bool host_ok =
        host == wanted_host || (host.size() > wanted_host.size() && host.ends_with(wanted_host) &&
                                host[host.size() - wanted_host.size() - 1] == '.');
    if (!host_ok) {
        return false;
    }
    return wanted_path.empty() || path == wanted_path ||
           (path.size() > wanted_path.size() && path.starts_with(wanted_path) &&
            path[wanted_path.size()] == '/');
}

bool is_private_app(std::string_view app) {
    const std::shared_ptr<const Snapshot> snapshot = _current();
    return !snapshot->apps.empty() && snapshot->apps.count(clean_app(app)) != 0;
}

bool is_private_site(std::string_view url) {
    const std::shared_ptr<const Snapshot> snapshot = _current();
    return std::any_of(snapshot->sites.begin(), snapshot->sites.end(),
                       [url](const std::string& site) { return site_matches(url, site); });
}

bool is_private(std::string_view app, std::string_view url) {
    if (is_private_app(app)) {
        return true;
    }
    return !url.empty() && is_private_site(url);
}

std::string private_title(std::string_view app, std::string_view url) {
    const std::shared_ptr<const Snapshot> snapshot = _current();
    const std::string name = clean_app(app);
    if (snapshot->apps.count(name) != 0) {
        if (const auto it = snapshot->labels.find(name); it != snapshot->labels.end()) {
            return title_for_label(it->second);
        }
    }
    if (!url.empty()) {
        for (const std::string& site : snapshot->sites) {
            const auto it = snapshot->labels.find(site);
            if (it != snapshot->labels.end() && site_matches(url, site)) {
                return title_for_label(it->second);
            }
        }
    }
    return PRIVATE_TITLE;
}

bool _is_private_app_name(std::optional<std::string_view> app) {
    struct Named {
        std::optional<std::string_view> app;
    };
    return is_private_block(Named{app});
}

bool is_private_block(const Json& row) {
    const Json* app = foundation::find(row, "app");
    return app != nullptr && app->is_string() &&
           _is_private_app_name(app->get_ref<const std::string&>());
}

}  // namespace quillbrook_core::privacy
