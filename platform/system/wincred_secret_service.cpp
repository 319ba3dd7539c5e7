// The credentials of the stand-in, kept in the Secret Service through libsecret.
//
// One item per credential, schema "com.quillbrook.Credential", attributes "target" and "type"
// only, so that storing again replaces the item as Windows replaces a credential with the
// same target and type. The secret is the blob; the label is
//   <target> | written=<FILETIME ticks> | persist=<n> | user=<user name>
// No call asks to unlock anything, so none can wait on a password prompt: a locked keyring is
// reported as ERROR_ACCESS_DENIED.
//
// Searches go by object path and load each item on its own: an item can vanish between the
// search and its loading (another process deleted it, or the service had not yet dropped one
// just deleted from its index), and such an item is simply not there, rather than failing the
// whole search.
#include <gio/gio.h>
// The object-path calls of libsecret are marked unstable, though unchanged for years.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wincred_store.hpp"

namespace platform::wincred::store {
namespace {

// libsecret and our use of it run one call at a time in this process.
std::mutex g_mutex;

constexpr const char* kSecretsBus = "org.freedesktop.secrets";
constexpr const char* kSecretsPath = "/org/freedesktop/secrets";
constexpr int kProbeTimeoutMs = 3000;
constexpr const char* kContentType = "application/octet-stream";

const SecretSchema* schema() {
    static const SecretSchema s = {
        "com.quillbrook.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"type", SECRET_SCHEMA_ATTRIBUTE_INTEGER},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &s;
}

// Owners of GLib objects, so that every path releases what it took.
struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error != nullptr) {
            g_error_free(error);
        }
    }
    GError** out() { return &error; }
    std::string text() const { return error != nullptr ? error->message : "unknown error"; }
};

template <typename T>
struct ObjectHolder {
    T* object = nullptr;
    explicit ObjectHolder(T* o = nullptr) : object(o) {}
    ~ObjectHolder() {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
    ObjectHolder(const ObjectHolder&) = delete;
    ObjectHolder& operator=(const ObjectHolder&) = delete;
};

struct VariantHolder {
    GVariant* value = nullptr;
    explicit VariantHolder(GVariant* v) : value(v) {}
    ~VariantHolder() {
        if (value != nullptr) {
            g_variant_unref(value);
        }
    }
    VariantHolder(const VariantHolder&) = delete;
    VariantHolder& operator=(const VariantHolder&) = delete;
};

struct TableHolder {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    ~TableHolder() { g_hash_table_unref(table); }
    TableHolder(const TableHolder&) = delete;
    TableHolder& operator=(const TableHolder&) = delete;
    TableHolder() = default;
    void set(const char* key, const std::string& value) {
        g_hash_table_insert(table, g_strdup(key), g_strdup(value.c_str()));
    }
};

struct PathList {
    gchar** paths = nullptr;
    ~PathList() { g_strfreev(paths); }
};

bool has_session_bus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address != nullptr && *address != 0;
}

// Every failure of a Secret Service call as a Windows code.
DWORD code_of(const GError* error) {
    if (error == nullptr) {
        return ERROR_INTERNAL_ERROR;
    }
    if (error->domain == SECRET_ERROR) {
        switch (error->code) {
            case SECRET_ERROR_IS_LOCKED:
                return ERROR_ACCESS_DENIED;
            case SECRET_ERROR_NO_SUCH_OBJECT:
                return ERROR_NOT_FOUND;
            default:
                return ERROR_INTERNAL_ERROR;
        }
    }
    if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) {
        return ERROR_NO_SUCH_LOGON_SESSION;
    }
    return ERROR_INTERNAL_ERROR;
}

// Whether the error says the item is no longer there.
bool vanished(const GError* error) {
    if (error == nullptr) {
        return false;
    }
    if (error->domain == SECRET_ERROR) {
        return error->code == SECRET_ERROR_NO_SUCH_OBJECT;
    }
    return error->domain == G_DBUS_ERROR && (error->code == G_DBUS_ERROR_UNKNOWN_METHOD ||
                                             error->code == G_DBUS_ERROR_UNKNOWN_OBJECT ||
                                             error->code == G_DBUS_ERROR_UNKNOWN_INTERFACE);
}

// Asks the bus directly, each call with a time-out, whether a Secret Service with an unlocked
// default keyring answers. Caller holds g_mutex.
std::optional<std::string> probe() {
    if (!has_session_bus()) {
        return "no D-Bus session (DBUS_SESSION_BUS_ADDRESS is not set)";
    }
    ErrorHolder error;
    ObjectHolder<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (bus.object == nullptr) {
        return "the D-Bus session cannot be reached: " + error.text();
    }
    VariantHolder alias(g_dbus_connection_call_sync(
        bus.object, kSecretsBus, kSecretsPath, "org.freedesktop.Secret.Service", "ReadAlias",
        g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
        kProbeTimeoutMs, nullptr, error.out()));
    if (alias.value == nullptr) {
        return "no Secret Service answers: " + error.text();
    }
    const gchar* path = nullptr;
    g_variant_get(alias.value, "(&o)", &path);
    if (path == nullptr || std::string_view(path) == "/") {
        return "the Secret Service has no default keyring";
    }
    VariantHolder locked(g_dbus_connection_call_sync(
        bus.object, kSecretsBus, path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, nullptr, error.out()));
    if (locked.value == nullptr) {
        return "the default keyring cannot be asked: " + error.text();
    }
    GVariant* inner = nullptr;
    g_variant_get(locked.value, "(v)", &inner);
    VariantHolder inner_holder(inner);
    if (inner == nullptr || !g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN)) {
        return "the default keyring cannot be asked";
    }
    if (g_variant_get_boolean(inner)) {
        return "the default keyring is locked";
    }
    return std::nullopt;
}

// The shared service connection with an open session, or a code. Caller holds g_mutex.
DWORD service(SecretService*& out) {
    if (!has_session_bus()) {
        return ERROR_NO_SUCH_LOGON_SESSION;
    }
    ErrorHolder error;
    SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out());
    if (s == nullptr) {
        return code_of(error.error);
    }
    out = s;
    return ERROR_SUCCESS;
}

// Whether the default keyring exists and is unlocked, so that storing cannot prompt.
DWORD check_default_collection(SecretService* s) {
    ErrorHolder error;
    ObjectHolder<SecretCollection> collection(secret_collection_for_alias_sync(
        s, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
    if (collection.object == nullptr) {
        return error.error != nullptr ? code_of(error.error) : ERROR_NO_SUCH_LOGON_SESSION;
    }
    return secret_collection_get_locked(collection.object) ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

std::string label_of(const Item& item) {
    return item.target + " | written=" + std::to_string(item.ticks) +
           " | persist=" + std::to_string(item.persist) + " | user=" + item.user;
}

// Reads the ticks, persist value and user back from a label that label_of made for this
// target; a label of another shape leaves them at 0 and empty.
void parse_label(std::string_view label, Item& item) {
    item.ticks = 0;
    item.persist = 0;
    item.user.clear();
    const std::string head = item.target + " | written=";
    if (label.substr(0, head.size()) != head) {
        return;
    }
    label.remove_prefix(head.size());
    auto number = [&label](std::uint64_t& value) {
        std::size_t n = 0;
        std::uint64_t v = 0;
        while (n < label.size() && label[n] >= '0' && label[n] <= '9' && n < 19) {
            v = v * 10 + static_cast<std::uint64_t>(label[n] - '0');
            ++n;
        }
        label.remove_prefix(n);
        value = v;
        return n > 0;
    };
    std::uint64_t ticks = 0;
    std::uint64_t persist = 0;
    constexpr std::string_view kPersist = " | persist=";
    constexpr std::string_view kUser = " | user=";
    if (!number(ticks) || label.substr(0, kPersist.size()) != kPersist) {
        return;
    }
    label.remove_prefix(kPersist.size());
    if (!number(persist) || label.substr(0, kUser.size()) != kUser) {
        return;
    }
    label.remove_prefix(kUser.size());
    item.ticks = ticks;
    item.persist = static_cast<DWORD>(persist);
    item.user = std::string(label);
}

// Fills item from a found Secret Service item; false for an item of another shape (no
// target, a type that is not a credential type).
bool item_of(SecretItem* found, Item& item) {
    GHashTable* attributes = secret_item_get_attributes(found);
    const auto* target = static_cast<const char*>(g_hash_table_lookup(attributes, "target"));
    const auto* type = static_cast<const char*>(g_hash_table_lookup(attributes, "type"));
    bool ok = target != nullptr && *target != 0 && type != nullptr;
    if (ok) {
        char* end = nullptr;
        const long long t = std::strtoll(type, &end, 10);
        ok = end != type && *end == 0 && t >= CRED_TYPE_GENERIC && t < CRED_TYPE_MAXIMUM;
        item.type = static_cast<DWORD>(t);
        item.target = target;
    }
    g_hash_table_unref(attributes);
    if (!ok) {
        return false;
    }
    gchar* label = secret_item_get_label(found);
    parse_label(label != nullptr ? label : "", item);
    g_free(label);
    return true;
}

// How loading one found item went.
enum class Loaded { kItem, kOtherShape, kGone };

// Loads the item at the path, with its secret unless it is locked. Caller holds g_mutex.
DWORD load(SecretService* s, const char* path, bool with_secret, Item& item, Loaded& loaded) {
    ErrorHolder error;
    ObjectHolder<SecretItem> found(
        secret_item_new_for_dbus_path_sync(s, path, SECRET_ITEM_NONE, nullptr, error.out()));
    if (found.object == nullptr) {
        loaded = Loaded::kGone;
        return vanished(error.error) ? ERROR_SUCCESS : code_of(error.error);
    }
    if (!item_of(found.object, item)) {
        loaded = Loaded::kOtherShape;
        return ERROR_SUCCESS;
    }
    loaded = Loaded::kItem;
    item.locked = secret_item_get_locked(found.object);
    item.blob.clear();
    if (item.locked || !with_secret) {
        return ERROR_SUCCESS;
    }
    if (!secret_item_load_secret_sync(found.object, nullptr, error.out())) {
        loaded = Loaded::kGone;
        return vanished(error.error) ? ERROR_SUCCESS : code_of(error.error);
    }
    SecretValue* value = secret_item_get_secret(found.object);
    if (value == nullptr) {
        item.locked = true;
        return ERROR_SUCCESS;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    item.blob.assign(bytes != nullptr ? bytes : "", length);
    secret_value_unref(value);
    return ERROR_SUCCESS;
}

// Every item of the schema with these attributes that is still there, unlocked ones first.
// Caller holds g_mutex.
DWORD search(SecretService* s, const TableHolder& attributes, bool with_secret,
             std::vector<Item>& out) {
    ErrorHolder error;
    PathList unlocked;
    PathList locked;
    if (!secret_service_search_for_dbus_paths_sync(s, schema(), attributes.table, nullptr,
                                                   &unlocked.paths, &locked.paths, error.out())) {
        return code_of(error.error);
    }
    out.clear();
    for (gchar** list : {unlocked.paths, locked.paths}) {
        for (gchar** path = list; path != nullptr && *path != nullptr; ++path) {
            Item item;
            Loaded loaded = Loaded::kGone;
            if (DWORD rc = load(s, *path, with_secret, item, loaded); rc != ERROR_SUCCESS) {
                return rc;
            }
            if (loaded == Loaded::kItem) {
                out.push_back(std::move(item));
            }
        }
    }
    return ERROR_SUCCESS;
}

}  // namespace

DWORD write(const Item& item) {
    std::lock_guard lock(g_mutex);
    SecretService* s = nullptr;
    if (DWORD rc = service(s); rc != ERROR_SUCCESS) {
        return rc;
    }
    ObjectHolder<SecretService> service_holder(s);
    if (DWORD rc = check_default_collection(s); rc != ERROR_SUCCESS) {
        return rc;
    }
    TableHolder attributes;
    attributes.set("target", item.target);
    attributes.set("type", std::to_string(item.type));
    SecretValue* value =
        secret_value_new(item.blob.data(), static_cast<gssize>(item.blob.size()), kContentType);
    ErrorHolder error;
    const gboolean stored =
        secret_service_store_sync(s, schema(), attributes.table, nullptr, label_of(item).c_str(),
                                  value, nullptr, error.out());
    secret_value_unref(value);
    return stored ? ERROR_SUCCESS : code_of(error.error);
}

DWORD read(const std::string& target, DWORD type, Item& out) {
    std::lock_guard lock(g_mutex);
    SecretService* s = nullptr;
    if (DWORD rc = service(s); rc != ERROR_SUCCESS) {
        return rc;
    }
    ObjectHolder<SecretService> service_holder(s);
    TableHolder attributes;
    attributes.set("target", target);
    attributes.set("type", std::to_string(type));
    std::vector<Item> found;
    if (DWORD rc = search(s, attributes, true, found); rc != ERROR_SUCCESS) {
        return rc;
    }
    for (auto& item : found) {
        if (item.target == target && item.type == type) {
            out = std::move(item);
            return out.locked ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
        }
    }
    return ERROR_NOT_FOUND;
}

DWORD remove(const std::string& target, DWORD type) {
    std::lock_guard lock(g_mutex);
    SecretService* s = nullptr;
    if (DWORD rc = service(s); rc != ERROR_SUCCESS) {
        return rc;
    }
    ObjectHolder<SecretService> service_holder(s);
    TableHolder attributes;
    attributes.set("target", target);
    attributes.set("type", std::to_string(type));
    ErrorHolder error;
    PathList unlocked;
    PathList locked;
    if (!secret_service_search_for_dbus_paths_sync(s, schema(), attributes.table, nullptr,
                                                   &unlocked.paths, &locked.paths, error.out())) {
        return code_of(error.error);
    }
    bool removed = false;
    for (gchar** path = unlocked.paths; path != nullptr && *path != nullptr; ++path) {
        ErrorHolder failed;
        if (secret_service_delete_item_dbus_path_sync(s, *path, nullptr, failed.out())) {
            removed = true;
        } else if (!vanished(failed.error)) {
            return code_of(failed.error);
        }
    }
    if (!removed && locked.paths != nullptr && *locked.paths != nullptr) {
        return ERROR_ACCESS_DENIED;
    }
    return removed ? ERROR_SUCCESS : ERROR_NOT_FOUND;
}

DWORD enumerate(std::vector<Item>& out) {
    std::lock_guard lock(g_mutex);
    SecretService* s = nullptr;
    if (DWORD rc = service(s); rc != ERROR_SUCCESS) {
        return rc;
    }
    ObjectHolder<SecretService> service_holder(s);
    TableHolder attributes;
    return search(s, attributes, true, out);
}

std::optional<std::string> unavailable_reason() {
    std::lock_guard lock(g_mutex);
    return probe();
}

}  // namespace platform::wincred::store
