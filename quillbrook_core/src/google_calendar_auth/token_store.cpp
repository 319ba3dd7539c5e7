// The Google client file, the Google sign-ins' records in the credential store, and what their
// identity tokens say about the user. Nothing is cached: every call reads the file and the
// store anew.
#include <dlfcn.h>

#include <system_error>

#include "../calendar_common/calendar_common.hpp"
#include "foundation/files.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/credential_store.hpp"
#include "quillbrook_core/google_calendar_auth.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace quillbrook_core::google_calendar_auth {

namespace common = calendar_common;
namespace fs = std::filesystem;

const char* const ACCOUNTS_BASE = "https://accounts.google.com";
const char* const OAUTH_BASE = "https://oauth2.googleapis.com";
const char* const API_BASE = "https://www.googleapis.com";

const char* const AUTH_URL = "https://accounts.google.com/o/oauth2/v2/auth";
const char* const TOKEN_URL = "https://oauth2.googleapis.com/token";
const char* const EVENTS_URL = "https://www.googleapis.com/calendar/v3/calendars/primary/events";

namespace {

constexpr const char* CLIENT_FILE_NAME = "google_oauth_client.json";

const std::vector<std::string> scopes_value = {
    "openid",
    std::string(API_BASE) + "/auth/userinfo.email",
    std::string(API_BASE) + "/auth/userinfo.profile",
    std::string(API_BASE) + "/auth/calendar.events.owned.readonly",
};
const std::vector<std::string> account_scopes_value = {scopes_value[0], scopes_value[1],
                                                       scopes_value[2]};

struct Fixed {
    fs::path token_path;
    std::string token_target;
    std::string account_target;
    std::optional<fs::path> exe_dir;
    std::vector<fs::path> candidates;
};

// The folder holding this library's file, links resolved.
std::optional<fs::path> library_dir() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&_load_client_config), &info) == 0 ||
        info.dli_fname == nullptr) {
        return std::nullopt;
    }
    std::error_code error;
    const fs::path file = fs::canonical(info.dli_fname, error);
    return error ? std::nullopt : std::optional<fs::path>(file.parent_path());
}

std::optional<fs::path> packaged_exe_dir() {
#ifdef QB_PACKAGED
    std::error_code error;
    const fs::path exe = fs::canonical("/proc/self/exe", error);
    if (!error) {
        return exe.parent_path();
    }
#endif
    return std::nullopt;
}

const Fixed& fixed() {
    static const Fixed values = [] {
        Fixed f;
        f.token_path = screenshot_memory::GOOGLE_TOKEN_PATH;
        f.token_target = credential_store::calendar_target("google");
        f.account_target = credential_store::account_target("google");
        f.exe_dir = packaged_exe_dir();
        f.candidates.push_back(screenshot_memory::GOOGLE_CLIENT_CONFIG_PATH);
        if (f.exe_dir) {
            f.candidates.push_back(*f.exe_dir / CLIENT_FILE_NAME);
        }
        const std::optional<fs::path> library = library_dir();
        f.candidates.push_back(library ? *library / "quillbrook_core" / CLIENT_FILE_NAME
                                       : fs::absolute("quillbrook_core") / CLIENT_FILE_NAME);
        return f;
    }();
    return values;
}

bool exists_at(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::status(path, ignored));
}

}  // namespace

const std::vector<std::string>& SCOPES = scopes_value;
const std::string& CALENDAR_SCOPE = scopes_value.back();
const std::vector<std::string>& ACCOUNT_SCOPES = account_scopes_value;

const fs::path& TOKEN_PATH() {
    return fixed().token_path;
}
const std::string& TOKEN_TARGET() {
    return fixed().token_target;
}
const std::string& ACCOUNT_TARGET() {
    return fixed().account_target;
}
const std::optional<fs::path>& EXE_DIR() {
    return fixed().exe_dir;
}
const std::vector<fs::path>& CLIENT_CONFIG_CANDIDATES() {
    return fixed().candidates;
}

std::optional<fs::path> _client_config_path() {
    for (const fs::path& candidate : CLIENT_CONFIG_CANDIDATES()) {
        if (exists_at(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

Json _load_client_config() {
    const std::optional<fs::path> path = _client_config_path();
    if (!path) {
        std::string message =
            "Google calendar setup file not found.\n"
            "Expected google_oauth_client.json in one of these locations:";
        for (const fs::path& candidate : CLIENT_CONFIG_CANDIDATES()) {
            message += "\n- " + candidate.string();
        }
        throw ClientConfigError(message, true);
    }
    std::optional<std::string> bytes;
    try {
        bytes = foundation::files::read_with_retries(*path, 1);
    } catch (const foundation::files::FileError& e) {
        throw ClientConfigError(e.what(), true);
    }
    if (!bytes) {
        throw ClientConfigError("google_oauth_client.json disappeared while it was read.", true);
    }
    if (!foundation::text::is_valid_utf8(*bytes)) {
        throw ClientConfigError("google_oauth_client.json isn't UTF-8 text.", false);
    }
    Json document;
    try {
        document = foundation::parse_json(*bytes);
    } catch (const foundation::JsonError& e) {
        throw ClientConfigError(
            "google_oauth_client.json isn't valid JSON: " + std::string(e.what()), false);
    }
    if (!document.is_object()) {
        throw ClientConfigError("google_oauth_client.json doesn't hold a JSON object.", false);
    }
    Json section = Json::object();
    for (const char* name : {"installed", "web"}) {
        if (const Json* value = foundation::find(document, name);
            value != nullptr && foundation::truthy(*value)) {
            section = *value;
            break;
        }
    }
    if (!section.is_object()) {
        throw ClientConfigError("google_oauth_client.json's client section isn't a JSON object.",
                                false);
    }
    if (!common::has_truthy(section, "client_id") ||
        !common::has_truthy(section, "client_secret")) {
        throw ClientConfigError("google_oauth_client.json is missing client_id or client_secret.",
                                false);
    }
    return section;
}

bool is_configured() {
    return !configuration_error().has_value();
}

std::optional<std::string> configuration_error() {
    try {
        _load_client_config();
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

void _save_token(const Json& token) {
    common::store_sign_in(TOKEN_TARGET(), token, TOKEN_PATH());
    _capture_account_identity(token);
}

std::optional<Json> _load_token() {
    return credential_store::load_json(TOKEN_TARGET(), TOKEN_PATH());
}

std::optional<Json> saved_token() {
    return _load_token();
}

bool _is_expired(const Json& token) {
    return common::is_expired(token);
}

bool is_signed_in() {
    const std::optional<Json> record = _load_token();
    return record && record->contains("refresh_token");
}

void sign_out() {
    credential_store::delete_json(TOKEN_TARGET(), TOKEN_PATH());
}

void _save_account(const Json& token) {
    common::store_sign_in(ACCOUNT_TARGET(), token, std::nullopt);
    _capture_account_identity(token);
}

std::optional<Json> saved_account_token() {
    return credential_store::load_json(ACCOUNT_TARGET());
}

void account_sign_out() {
    credential_store::delete_json(ACCOUNT_TARGET());
}

void _capture_account_identity(const Json& token) {
    try {
        const Json* id_token = foundation::find(token, "id_token");
        if (id_token == nullptr || !foundation::truthy(*id_token)) {
            return;
        }
        const Json claims = common::id_token_claims(id_token->get<std::string>());
        common::learn_identity(common::claim_text(claims, "name"),
                               {common::claim_text(claims, "email")});
    } catch (const std::exception&) {
        // Only a hint about the user: an identity token that does not read teaches nothing.
    }
}

}  // namespace quillbrook_core::google_calendar_auth
