// The Microsoft sign-ins' records in the credential store, read anew on every question, and
// what their identity tokens say about the user.
#include <mutex>

#include "../calendar_common/calendar_common.hpp"
#include "internal.hpp"
#include "quillbrook_core/calendar_auth.hpp"
#include "quillbrook_core/credential_store.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

#if !defined(QB_MS_CLIENT_ID) || !defined(QB_MS_PREVIOUS_CLIENT_ID)
#error "the Microsoft client identifiers of the build are not set"
#endif

namespace quillbrook_core::calendar_auth {

namespace common = calendar_common;
using common::non_empty;

const char* const CLIENT_ID = QB_MS_CLIENT_ID;
const char* const PREVIOUS_CLIENT_ID = QB_MS_PREVIOUS_CLIENT_ID;
const char* const AUTHORITY_BASE = "https://login.microsoftonline.com/";
const char* const GRAPH_URL = "https://graph.microsoft.com/v1.0";

namespace {

struct Fixed {
    std::string token_url;
    std::string device_url;
    std::filesystem::path token_path;
    std::string token_target;
    std::string account_target;
};

const Fixed& fixed() {
    static const Fixed values = [] {
        Fixed f;
        f.token_url = std::string(AUTHORITY_BASE) + AUTHORITY + "/oauth2/v2.0/token";
        f.device_url = std::string(AUTHORITY_BASE) + AUTHORITY + "/oauth2/v2.0/devicecode";
        f.token_path = screenshot_memory::MS_TOKEN_PATH;
        f.token_target = credential_store::calendar_target("microsoft");
        f.account_target = credential_store::account_target("microsoft");
        return f;
    }();
    return values;
}

Json stamped(const Json& token) {
    Json copy = token;
    copy["client_id"] = CLIENT_ID;
    return copy;
}

}  // namespace

const std::string& TOKEN_URL() {
    return fixed().token_url;
}
const std::string& DEVICE_URL() {
    return fixed().device_url;
}
const std::filesystem::path& TOKEN_PATH() {
    return fixed().token_path;
}
const std::string& TOKEN_TARGET() {
    return fixed().token_target;
}
const std::string& ACCOUNT_TARGET() {
    return fixed().account_target;
}

void _save_token(const Json& token) {
    const Json record = stamped(token);
    common::store_sign_in(TOKEN_TARGET(), record, TOKEN_PATH());
    _capture_account_identity(record);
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

bool _made_by_this_app(const Json& token) {
    const Json* made_by = foundation::find(token, "client_id");
    return made_by == nullptr ? std::string_view(PREVIOUS_CLIENT_ID) == CLIENT_ID
                              : *made_by == Json(CLIENT_ID);
}

bool needs_reconnect() {
    const std::optional<Json> record = _load_token();
    return non_empty(record) && !_made_by_this_app(*record);
}

bool is_signed_in() {
    const std::optional<Json> record = _load_token();
    return record && record->is_object() && record->contains("refresh_token");
}

void sign_out() {
    credential_store::delete_json(TOKEN_TARGET(), TOKEN_PATH());
}

void _capture_account_identity(const Json& token) {
    try {
        const Json* id_token = foundation::find(token, "id_token");
        if (id_token == nullptr || !foundation::truthy(*id_token)) {
            return;
        }
        const Json claims = common::id_token_claims(id_token->get<std::string>());
        std::vector<std::string> addresses;
        for (const char* claim : {"preferred_username", "email", "upn"}) {
            std::string address = common::claim_text(claims, claim);
            if (!address.empty()) {
                addresses.push_back(std::move(address));
            }
        }
        common::learn_identity(common::claim_text(claims, "name"), addresses);
    } catch (const std::exception&) {
        // Only a hint about the user: an identity token that does not read teaches nothing.
    }
}

void _save_account(const Json& token) {
    const Json record = stamped(token);
    common::store_sign_in(ACCOUNT_TARGET(), record, std::nullopt);
    _capture_account_identity(record);
}

std::optional<Json> saved_account_token() {
    return credential_store::load_json(ACCOUNT_TARGET());
}

void account_sign_out() {
    credential_store::delete_json(ACCOUNT_TARGET());
}

std::optional<Json> account_sign_in(const StatusCallback& status_callback) {
    return _device_code_flow(status_callback, ACCOUNT_SCOPE, &_save_account,
                             "so Quillbrook knows your work account");
}

std::optional<Json> account_token() {
    return common::refreshed_when_expired(saved_account_token(), [](const Json& record) {
        return _refresh_token(record, {ACCOUNT_SCOPE}, &_save_account);
    });
}

}  // namespace quillbrook_core::calendar_auth
