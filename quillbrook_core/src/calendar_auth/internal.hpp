// The Microsoft sign-in's steps that only the unit's own sources and tests use.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/json.hpp"
#include "quillbrook_core/calendar_auth.hpp"

namespace quillbrook_core::calendar_auth {

inline constexpr const char* _LEGACY_SCOPE = "Calendars.Read offline_access";

// The stored calendar record, read anew; nullopt when there is none.
std::optional<Json> _load_token();
// Stores a copy of the record stamped with client_id = CLIENT_ID, then learns the user's
// identity from it. Throws calendar_errors::SignInNotSaved when it could be stored nowhere.
void _save_token(const Json& token);

// From 60 seconds before "expires_at" (0 when absent).
bool _is_expired(const Json& token);
// The record's client_id (PREVIOUS_CLIENT_ID when absent) is CLIENT_ID.
bool _made_by_this_app(const Json& token);

// A form POST with a 30-second time-out; the parsed JSON reply, also of an error status (the
// identity platform's OAuth errors). Transport failures and a body that is not UTF-8 JSON
// pass through.
Json _post(const std::string& url, const Form& data);
// A GET with the bearer token; an error status raises platform::http::HttpError.
Json _get(const std::string& url, const std::string& access_token);

// One refresh of the record, trying the scopes in order; the new record (stored through save,
// by default _save_token, whose failure is ignored) or nullopt. Never throws.
std::optional<Json> _refresh_token(const Json& token,
                                   const std::vector<std::string>& scopes = {SCOPE, _LEGACY_SCOPE},
                                   const SaveOperation& save = {});

// The whole sign-in: code, instructions (to status_callback, else standard output), clipboard,
// browser, polling until signed in, declined, expired or failed. The token reply with
// "expires_at", already stored through save (by default _save_token); nullopt otherwise.
// Reports its failures through the texts and never throws, except when status_callback itself
// fails while reporting one.
std::optional<Json> _device_code_flow(const StatusCallback& status_callback = {},
                                      const std::string& scope = SCOPE,
                                      const SaveOperation& save = {},
                                      const std::string& purpose = "to enable calendar sync");

// Learns the user's words and addresses from the record's identity token; never fails.
void _capture_account_identity(const Json& token);

// Stores a stamped copy under ACCOUNT_TARGET and learns the identity from it. Throws
// calendar_errors::SignInNotSaved when the Credential Manager refused it.
void _save_account(const Json& token);

}  // namespace quillbrook_core::calendar_auth
