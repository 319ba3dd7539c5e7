// The firm document: read from the shared folder, mirrored in the state folder, and the
// process's cached read.
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "../user_settings/internal.hpp"
#include "foundation/clock.hpp"
#include "foundation/files.hpp"
#include "foundation/text.hpp"
#include "quillbrook_core/firm.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "quillbrook_core/user_settings.hpp"

namespace quillbrook_core::firm {

namespace fs = std::filesystem;
namespace files = foundation::files;

namespace {

// The process's one cached read; its three fields are always set together, under the mutex.
struct Cache {
    double at = 0.0;
    std::optional<std::string> key;
    std::optional<Json> doc;
};

std::mutex g_cache_mutex;
Cache g_cache;

// Whether something is at the path. A missing path (or a file where a folder should be) is a
// plain no; any other failure of the test (access refused, for one) reaches the caller.
bool path_exists(const fs::path& p) {
    std::error_code error;
    const fs::file_status status = fs::status(p, error);
    if (!error) {
        return fs::exists(status);
    }
    if (error.value() == ENOENT || error.value() == ENOTDIR) {
        return false;
    }
    throw files::FileError("Could not check whether " + p.string() + " exists: " + error.message(),
                           error.value(), p);
}

std::string trimmed_text(const Json& value) {
    return foundation::text::strip(foundation::to_text(value));
}

}  // namespace

fs::path MIRROR_PATH() {
    return screenshot_memory::STATE_ROOT / FILENAME;
}

std::optional<fs::path> path() {
    std::optional<fs::path> folder = user_settings::shared_folder();
    if (!folder) {
        return std::nullopt;
    }
    return *folder / FILENAME;
}

std::optional<Json> read_file(const fs::path& p) {
    if (!path_exists(p)) {
        return Json::object();
    }
    bool missing = false;
    std::optional<Json> doc = user_settings::_read_object(p, &missing);
    if (missing) {
        return Json::object();  // gone since the test above
    }
    return doc;
}

void write_file(const fs::path& target, const Json& doc) {
    files::ensure_dir(target.parent_path());
    // Only a refusal (the file held by another program) is worth waiting for; any other error
    // goes to the caller at once.
    const files::ReplacePolicy policy{.attempts = REPLACE_ATTEMPTS,
                                      .delay_seconds = REPLACE_DELAY_SECONDS,
                                      .sync = false,
                                      .retry_on = {EACCES, EPERM}};
    files::replace_atomically(
        target, foundation::write_json(doc, foundation::WriteOptions::indented()), policy);
}

void reset_cache() {
    std::lock_guard lock(g_cache_mutex);
    g_cache = Cache{};
}

Json load(bool force, const std::optional<fs::path>& mirror, bool update_mirror) {
    const std::optional<fs::path> p = path();
    if (!p) {
        return Json::object();
    }
    const fs::path mirror_path = mirror ? *mirror : MIRROR_PATH();
    const std::string key = p->string();

    if (!force) {
        std::lock_guard lock(g_cache_mutex);
        if (g_cache.key == key && foundation::clock::monotonic() - g_cache.at < RECHECK_SECONDS) {
            return g_cache.doc ? *g_cache.doc : Json::object();
        }
    }

    std::optional<Json> doc;
    if (path_exists(p->parent_path())) {
        doc = read_file(*p);
    }
    if (!doc) {
        // The share is out of reach or its file unreadable: the mirror answers, but only when it
        // copies this very file.
        std::optional<Json> kept = read_file(mirror_path);
        const Json* source = kept ? foundation::find(*kept, "source") : nullptr;
        doc = Json::object();
        if (source != nullptr && source->is_string() &&
            source->get_ref<const std::string&>() == key) {
            for (const auto& [name, value] : kept->items()) {
                if (name != "source") {
                    (*doc)[name] = value;
                }
            }
        }
    } else if (!doc->empty() && update_mirror) {
        Json copy = *doc;
        copy["source"] = key;
        try {
            write_file(mirror_path, copy);
        } catch (const files::FileError&) {
        } catch (const fs::filesystem_error&) {
        }
    }

    std::lock_guard lock(g_cache_mutex);
    g_cache = Cache{foundation::clock::monotonic(), key, *doc};
    return *doc;
}

std::vector<Json> admins_in(const Json& doc) {
    std::vector<Json> admins;
    const Json* listed = foundation::find(doc, "admins");
    // Anything but a list (text, an object, a number) names no administrators.
    if (listed == nullptr || !listed->is_array()) {
        return admins;
    }
    for (const Json& entry : *listed) {
        if (!entry.is_object()) {
            continue;
        }
        const Json* email = foundation::find(entry, "email");
        if (email != nullptr && foundation::truthy(*email)) {
            admins.push_back(entry);
        }
    }
    return admins;
}

std::optional<std::vector<Json>> list_admins(bool force) {
    if (!path()) {
        return std::nullopt;
    }
    const Json doc = load(force, std::nullopt, false);
    std::vector<Json> records;
    for (const Json& entry : admins_in(doc)) {
        const Json* name = foundation::find(entry, "name");
        Json record = Json::object();
        record["email"] = foundation::text::lower(trimmed_text(entry.at("email")));
        record["name"] = name != nullptr && foundation::truthy(*name) ? trimmed_text(*name) : "";
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace quillbrook_core::firm
