// Tokens: the reply made credentials, refresh, revocation, identity claims and the broker.
#include <cstdlib>
#include <mutex>

#include "connectors/oauth.hpp"
#include "foundation/clock.hpp"
#include "foundation/errors.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"

#ifndef QB_SIGNIN_SERVER
#error "QB_SIGNIN_SERVER (the sign-in broker of the build) is not set"
#endif

namespace connectors::oauth {
namespace {

using base::ConnectorError;

std::mutex g_server_mutex;
std::optional<std::string> g_server;

std::string server_from_environment() {
    const char* set = std::getenv("QUILLBROOK_SIGNIN_SERVER");
    std::string server = set != nullptr && !foundation::text::strip(set).empty() ? std::string(set)
                                                                                 : QB_SIGNIN_SERVER;
    while (!server.empty() && server.back() == '/') {
        server.pop_back();
    }
    return server;
}

// A number, or the text of one; absent, null and empty count as nothing.
std::optional<double> number_of(const Json* value, const char* what) {
    if (value == nullptr || !foundation::truthy(*value)) {
        return std::nullopt;
    }
    if (value->is_number()) {
        return value->get<double>();
    }
    if (value->is_boolean()) {
        return 1.0;
    }
    if (value->is_string()) {
        if (const auto parsed = foundation::parse_float(value->get<std::string>(), true)) {
            return parsed;
        }
    }
    throw foundation::ValueError(std::string("The sign-in's ") + what + " is not a number.");
}

}  // namespace

std::string SIGNIN_SERVER() {
    std::lock_guard lock(g_server_mutex);
    if (!g_server) {
        g_server = server_from_environment();
    }
    return *g_server;
}

void _fix_signin_server() {
    std::lock_guard lock(g_server_mutex);
    g_server = server_from_environment();
}

std::string _signin_server() {
    std::string server = SIGNIN_SERVER();
    const http::SplitUrl parts = http::split_url(server);
    if (parts.scheme != "https" || parts.hostname().empty()) {
        // A code or refresh token sent to a plain http address could be read on the way.
        throw ConnectorError(base::AUTH,
                             "The sign-in service address set in QUILLBROOK_SIGNIN_SERVER isn't an "
                             "https address, so Quillbrook won't send your sign-in to it.");
    }
    return server;
}

Json _brokered(const OAuthConfig& config, const std::string& kind, const Json& body,
               http::JsonHttp& http) {
    const std::string url = _signin_server() + "/v1/" + config.broker + "/" + kind;
    try {
        Json reply = http.request("POST", url, {.headers = http::Headers{}, .body = body});
        return reply.is_null() ? Json::object() : reply;
    } catch (const ConnectorError& error) {
        if (error.kind == base::NETWORK && error.status &&
            (*error.status == 502 || *error.status == 503)) {
            throw ConnectorError(base::NETWORK,
                                 "The Quillbrook sign-in service couldn't help just now (" +
                                     error.message + "). Try again in a few minutes.",
                                 std::nullopt, error.status);
        }
        throw;
    }
}

Json refresh(const OAuthConfig& config, const std::string& refresh_token, http::JsonHttp& http,
             const Json& creds) {
    if (refresh_token.empty()) {
        throw ConnectorError(base::AUTH, "Sign in again to keep sending time.");
    }
    if (!config.broker.empty()) {
        _signin_server();  // its own sentence, before the refusals below are reworded
    }
    Json reply;
    try {
        if (!config.broker.empty()) {
            Json extras = Json::object();
            for (const std::string& key : config.extras_keys) {
                const Json* value = foundation::find(creds, key);
                if (value != nullptr && foundation::truthy(*value)) {
                    extras[key] = *value;
                }
            }
            reply =
                _brokered(config, "refresh",
                          {{"refresh_token", refresh_token}, {"extras", std::move(extras)}}, http);
        } else {
            reply = http.request("POST", config.token_url,
                                 {.form = http::Form{{"grant_type", "refresh_token"},
                                                     {"client_id", config.client_id},
                                                     {"refresh_token", refresh_token}}});
            if (reply.is_null()) {
                reply = Json::object();
            }
        }
    } catch (const ConnectorError& error) {
        if (error.kind == base::REFUSED || error.kind == base::AUTH) {
            throw ConnectorError(base::AUTH,
                                 "Your sign-in expired. Sign in again to keep sending time.",
                                 std::nullopt, error.status);
        }
        throw;
    }
    return _with_expiry(reply, config.token_keys);
}

bool needs_refresh(const Json& creds, double now) {
    const double t = now != 0.0 ? now : foundation::clock::time();
    const double expires = number_of(foundation::find(creds, "expires_at"), "expiry").value_or(0.0);
    return t >= expires - REFRESH_MARGIN;
}

bool revoke(const OAuthConfig& config, const std::string& token, http::JsonHttp& http) {
    if (!config.revocable || config.broker.empty() || token.empty()) {
        return false;
    }
    try {
        _brokered(config, "revoke", {{"token", token}}, http);
        return true;
    } catch (const ConnectorError& error) {
        // The reply is not read: any 2xx means the broker took it.
        return error.status && *error.status >= 200 && *error.status <= 299;
    } catch (...) {
        return false;
    }
}

Json id_token_claims(std::string_view token) {
    try {
        return platform::signin::id_token_claims(token);
    } catch (const std::exception&) {
        return Json::object();
    }
}

Json _with_expiry(const Json& tokens, const Pairs& keep) {
    const Json* access = foundation::find(tokens, "access_token");
    if (access == nullptr || !foundation::truthy(*access)) {
        throw ConnectorError(base::AUTH, "The sign-in didn't return a token. Try again.");
    }
    Json creds = Json::object();
    creds["access_token"] = *access;
    if (const Json* renewed = foundation::find(tokens, "refresh_token");
        renewed != nullptr && foundation::truthy(*renewed)) {
        creds["refresh_token"] = *renewed;
    }
    for (const auto& [reply_key, credential_key] : keep) {
        const Json* value = foundation::find(tokens, reply_key);
        if (value != nullptr && foundation::truthy(*value)) {
            creds[credential_key] = foundation::to_text(*value);
        }
    }
    const double lasts =
        number_of(foundation::find(tokens, "expires_in"), "lifetime").value_or(1800.0);
    creds["expires_at"] = foundation::clock::time() + (lasts == 0.0 ? 1800.0 : lasts);
    const Json* id_token = foundation::find(tokens, "id_token");
    const Json claims = id_token != nullptr && id_token->is_string()
                            ? id_token_claims(id_token->get<std::string>())
                            : Json::object();
    for (const char* claim : {"email", "name"}) {
        const std::string value = platform::signin::claim_text(claims, claim);
        if (!value.empty()) {
            creds[claim] = value;
        }
    }
    return creds;
}

}  // namespace connectors::oauth
