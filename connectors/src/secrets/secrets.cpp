// Connector credentials in the credential store.
#include "connectors/secrets.hpp"

#include <mutex>
#include <utility>

#include "internal.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace connectors::secrets {
namespace {

namespace cs = quillbrook_core::credential_store;

std::mutex g_mutex;
std::shared_ptr<CredentialBackend> g_backend;

}  // namespace

std::shared_ptr<CredentialBackend> BACKEND() {
    std::lock_guard lock(g_mutex);
    return g_backend;
}

std::shared_ptr<CredentialBackend> _set_backend(std::shared_ptr<CredentialBackend> backend) {
    std::lock_guard lock(g_mutex);
    return std::exchange(g_backend, std::move(backend));
}

std::string _target(const std::string& kind) {
    return quillbrook_core::screenshot_memory::APP_NAME + "/connector/" + kind;
}

void save_credentials(const std::string& kind, const Json& creds) {
    // One line, ", " and ": " between items, everything outside ASCII escaped.
    cs::save_text(_target(kind), foundation::write_json(creds), BACKEND().get());
}

Json load_credentials(const std::string& kind) {
    std::optional<std::string> text;
    try {
        text = cs::load_text(_target(kind), BACKEND().get());
    } catch (const cs::OSError&) {
        return Json::object();  // unreadable counts as not set up
    }
    if (!text || text->empty()) {
        return Json::object();
    }
    try {
        Json parsed = foundation::parse_json(*text, {.refuse_bom = true});
        return parsed.is_object() ? parsed : Json::object();
    } catch (const foundation::JsonError&) {
        return Json::object();
    }
}

void delete_credentials(const std::string& kind) {
    cs::delete_text(_target(kind), BACKEND().get());
}

}  // namespace connectors::secrets
