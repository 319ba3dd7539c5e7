// The firm's settings document in the shared project list folder, its mirror in the state
// folder, and the process's cached copy.
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "foundation/clock.hpp"
#include "foundation/files.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "quillbrook_core/user_settings.hpp"

namespace quillbrook_core::user_settings {

namespace fs = std::filesystem;
namespace files = foundation::files;

namespace {

// Which file the cached document came from. The whole file stamp (inode included) is compared,
// so a rewrite within the file system's time granularity is still seen; the path text makes a
// change of shared folder count even when time and size agree.
struct DocStamp {
    std::string path;
    files::Stamp file;

    bool operator==(const DocStamp&) const = default;
};

using DocPtr = std::shared_ptr<const Json>;

const DocPtr& empty_doc() {
    static const DocPtr empty = std::make_shared<const Json>(Json::object());
    return empty;
}

// The process's one cached document. Every change of it is made under the mutex, "at" alone or
// "stamp" and "doc" together; no file is touched while the mutex is held.
struct Cache {
    double at = 0.0;
    std::optional<DocStamp> stamp;
    DocPtr doc;
};

std::mutex g_cache_mutex;
Cache g_cache;

DocPtr cached_doc_locked() {
    return g_cache.doc ? g_cache.doc : empty_doc();
}

void store_locked(std::optional<DocStamp> stamp, DocPtr doc) {
    g_cache.stamp = std::move(stamp);
    g_cache.doc = std::move(doc);
}

// A folder that cannot be queried counts as unreachable.
bool folder_exists(const fs::path& folder) {
    std::error_code error;
    return fs::exists(folder, error) && !error;
}

std::optional<DocStamp> stamp_for(const fs::path& path) {
    try {
        if (std::optional<files::Stamp> stamp = files::stamp_of(path)) {
            return DocStamp{path.string(), *stamp};
        }
    } catch (const files::FileError&) {
        // Share offline or access refused: no stamp, so the next check queries it again.
    }
    return std::nullopt;
}

DocPtr load_shared(bool force) {
    const double now = foundation::clock::monotonic();
    {
        std::lock_guard lock(g_cache_mutex);
        if (!force && now - g_cache.at < RECHECK_SECONDS) {
            return cached_doc_locked();
        }
        // Set before any file is looked at, so callers inside the window meanwhile get the
        // previous document instead of queueing up on the share.
        g_cache.at = now;
    }

    const std::optional<fs::path> path = team_path();
    if (!path) {
        std::lock_guard lock(g_cache_mutex);
        store_locked(std::nullopt, empty_doc());
        return empty_doc();
    }
    const std::string path_text = path->string();

    const std::optional<DocStamp> stamp = stamp_for(*path);
    DocPtr doc;
    if (stamp) {
        {
            std::lock_guard lock(g_cache_mutex);
            if (g_cache.stamp == stamp) {
                return cached_doc_locked();
            }
        }
        if (std::optional<Json> read = _read(*path)) {
            Json mirror = *read;
            mirror["source"] = path_text;
            _write_json(MIRROR_PATH(), mirror);
            doc = std::make_shared<const Json>(std::move(*read));
        }
    } else if (folder_exists(path->parent_path())) {
        // The share is there and holds no settings document: the firm has no team settings.
        doc = empty_doc();
    }

    if (!doc) {
        // The share is out of reach or its document unreadable: the mirror serves, but only
        // when it copies this very document.
        std::optional<Json> mirror = _read(MIRROR_PATH());
        const Json* source = mirror ? foundation::find(*mirror, "source") : nullptr;
        if (source != nullptr && source->is_string() &&
            source->get_ref<const std::string&>() == path_text) {
            doc = std::make_shared<const Json>(std::move(*mirror));
        } else {
            doc = empty_doc();
        }
    }

    std::lock_guard lock(g_cache_mutex);
    store_locked(stamp, doc);
    return doc;
}

}  // namespace

fs::path MIRROR_PATH() {
    return screenshot_memory::STATE_ROOT / FILENAME;
}

std::optional<fs::path> shared_folder() {
    try {
        const project_data::ProjectStore store = project_data::get_project_store();
        if (!store.is_shared()) {
            return std::nullopt;
        }
        fs::path folder = store.shared_path->parent_path();
        return folder.empty() ? fs::path(".") : folder;
    } catch (const std::exception&) {
        // Whatever keeps the store from answering counts as local mode.
        return std::nullopt;
    }
}

std::optional<fs::path> team_path() {
    std::optional<fs::path> folder = shared_folder();
    if (!folder) {
        return std::nullopt;
    }
    return *folder / FILENAME;
}

std::optional<Json> _read(const fs::path& path) {
    return _read_object(path, nullptr);
}

std::optional<Json> _read_object(const fs::path& path, bool* missing) {
    if (missing != nullptr) {
        *missing = false;
    }
    try {
        const std::optional<std::string> bytes = files::read_with_retries(path, 1);
        if (!bytes) {
            if (missing != nullptr) {
                *missing = true;
            }
            return std::nullopt;
        }
        if (!foundation::text::is_valid_utf8(*bytes)) {
            return std::nullopt;
        }
        Json doc = foundation::parse_json(*bytes, {.refuse_bom = true});
        if (!doc.is_object()) {
            return std::nullopt;
        }
        return doc;
    } catch (const files::FileError&) {
        return std::nullopt;
    } catch (const foundation::JsonError&) {
        return std::nullopt;
    }
}

void _write_json(const fs::path& path, const Json& data) {
    try {
        files::ensure_dir(path.parent_path());
        // The temporary file is this writer's own, so two processes refreshing the mirror at
        // once never mix their output; a failed attempt removes it.
        files::replace_atomically(
            path, foundation::write_json(data, foundation::WriteOptions::indented()),
            {.attempts = 1});
    } catch (const files::FileError&) {
    } catch (const fs::filesystem_error&) {
    }
}

TeamSettings _parse(const Json& doc) {
    TeamSettings out;
    const Json* entries = foundation::find(doc, "settings");
    if (entries == nullptr || !entries->is_object()) {
        return out;
    }
    for (const auto& [key, entry] : entries->items()) {
        if (!entry.is_object()) {
            continue;
        }
        const Json* found = foundation::find(entry, "value");
        const Json value = found != nullptr ? *found : Json();
        if (!valid(key, value)) {
            continue;
        }
        Json kept = value;
        if (value.is_string()) {
            kept = foundation::text::strip(value.get_ref<const std::string&>());
        } else if (value.is_array()) {
            kept = Json::array();
            for (const Json& item : value) {
                kept.push_back(foundation::text::strip(item.get_ref<const std::string&>()));
            }
        }
        const Json* locked = foundation::find(entry, "locked");
        out[key] = TeamValue{std::move(kept), locked != nullptr && foundation::truthy(*locked)};
    }
    return out;
}

Json load_document(bool force) {
    return *load_shared(force);
}

TeamSettings settings(bool force) {
    return _parse(*load_shared(force));
}

std::pair<std::string, std::string> last_changed() {
    const DocPtr doc = load_shared(false);
    return {foundation::truthy_member_text(*doc, "updated_by"),
            foundation::truthy_member_text(*doc, "updated_at")};
}

void reset_cache() {
    std::lock_guard lock(g_cache_mutex);
    g_cache.at = 0.0;
    store_locked(std::nullopt, empty_doc());
}

}  // namespace quillbrook_core::user_settings
