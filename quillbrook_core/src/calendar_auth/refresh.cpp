// Requests to the identity platform and Graph, and turning the stored record into a usable
// access token: quietly in the background, or interactively when the user connects.
#include <atomic>
#include <mutex>
#include <stdexcept>

#include "../calendar_common/calendar_common.hpp"
#include "foundation/clock.hpp"
#include "internal.hpp"
#include "platform/http.hpp"
#include "quillbrook_core/calendar_auth.hpp"

namespace quillbrook_core::calendar_auth {
namespace {

namespace common = calendar_common;

// Whether the last refresh in this process failed to reach the identity platform.
std::atomic<bool> _refresh_state_unreachable{false};
// One background refresh of the calendar record at a time.
std::mutex _refresh_lock;

using common::access_token_of;
using common::non_empty;
using common::refresh_token_of;

}  // namespace

Json _post(const std::string& url, const Form& data) {
    // An error status is no failure here: the identity platform words its OAuth errors as
    // JSON bodies of 400 replies, and the callers read them.
    return common::parse_reply(common::post_form(url, data).body);
}

Json _get(const std::string& url, const std::string& access_token) {
    return common::get_json(url, access_token);
}

bool refresh_unreachable() {
    return _refresh_state_unreachable.load();
}

std::optional<Json> _refresh_token(const Json& token, const std::vector<std::string>& scopes,
                                   const SaveOperation& save) {
    _refresh_state_unreachable = false;
    if (!_made_by_this_app(token)) {
        return std::nullopt;
    }
    std::optional<Json> reply;
    try {
        const std::string refresh_token = refresh_token_of(token);
        for (const std::string& scope : scopes) {
            reply = _post(TOKEN_URL(), {{"client_id", CLIENT_ID},
                                        {"grant_type", "refresh_token"},
                                        {"refresh_token", refresh_token},
                                        {"scope", scope}});
            if (reply->is_object() && reply->contains("access_token")) {
                break;
            }
        }
        if (!reply || !reply->is_object() || !reply->contains("access_token")) {
            return std::nullopt;  // the platform answered: not a matter of reaching it
        }
        common::stamp_expiry(*reply);
        if (!reply->contains("id_token") && common::has_truthy(token, "id_token")) {
            (*reply)["id_token"] = token["id_token"];
        }
    } catch (const platform::http::TransportError&) {
        _refresh_state_unreachable = true;
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    common::store_refreshed(*reply, save ? save : SaveOperation(&_save_token));
    return reply;
}

std::optional<std::string> get_cached_token() {
    return common::cached_access_token(
        {.load = &_load_token,
         .refresh = [](const Json& token) { return _refresh_token(token); },
         .unreachable = _refresh_state_unreachable,
         .lock = _refresh_lock,
         .tries = REFRESH_TRIES,
         .wait_seconds = REFRESH_WAIT});
}

std::optional<std::string> get_valid_token(const StatusCallback& status_callback) {
    const std::optional<Json> record = _load_token();
    if (non_empty(record) && !_is_expired(*record)) {
        std::optional<std::string> token = access_token_of(*record);
        if (!token) {
            throw std::out_of_range("The saved calendar sign-in has no access token.");
        }
        return token;
    }
    if (non_empty(record) && common::has_truthy(*record, "refresh_token")) {
        if (const std::optional<Json> refreshed = _refresh_token(*record)) {
            return access_token_of(*refreshed);
        }
    }
    const std::optional<Json> signed_in = _device_code_flow(status_callback);
    if (non_empty(signed_in)) {
        return access_token_of(*signed_in);
    }
    return std::nullopt;
}

}  // namespace quillbrook_core::calendar_auth
