// Keeping the Google sign-ins usable: refresh, the background access token and the token for
// the user's request to connect.
#include <atomic>
#include <mutex>
#include <system_error>

#include "../calendar_common/calendar_common.hpp"
#include "internal.hpp"
#include "platform/http.hpp"
#include "quillbrook_core/google_calendar_auth.hpp"

namespace quillbrook_core::google_calendar_auth {
namespace {

namespace common = calendar_common;

std::atomic<bool> _refresh_state_unreachable{false};
std::mutex _refresh_lock;

}  // namespace

bool refresh_unreachable() {
    return _refresh_state_unreachable.load();
}

std::optional<Json> _refresh_token(const Json& token, const SaveOperation& save) {
    _refresh_state_unreachable = false;
    Json answer;
    try {
        const Json client = _load_client_config();
        answer = _post(TOKEN_URL, {{"client_id", common::claim_text(client, "client_id")},
                                   {"client_secret", common::claim_text(client, "client_secret")},
                                   {"grant_type", "refresh_token"},
                                   {"refresh_token", common::refresh_token_of(token)}});
        if (!answer.is_object() || !answer.contains("access_token")) {
            return std::nullopt;
        }
        for (const char* kept : {"refresh_token", "id_token"}) {
            if (!answer.contains(kept) && common::has_truthy(token, kept)) {
                answer[kept] = token[kept];
            }
        }
        common::stamp_expiry(answer);
    } catch (const platform::http::TransportError&) {
        _refresh_state_unreachable = true;
        return std::nullopt;
    } catch (const ClientConfigError& e) {
        // A client file that is missing or cannot be opened counts as out of reach.
        _refresh_state_unreachable = e.os_level();
        return std::nullopt;
    } catch (const std::system_error&) {
        _refresh_state_unreachable = true;
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;  // an error status or an unreadable answer: Google answered
    }
    common::store_refreshed(answer, save ? save : SaveOperation(&_save_token));
    return answer;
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
    if (common::non_empty(record) && !_is_expired(*record)) {
        return common::access_token_of(*record);
    }
    if (record && common::has_truthy(*record, "refresh_token")) {
        if (const std::optional<Json> refreshed = _refresh_token(*record)) {
            return common::access_token_of(*refreshed);
        }
    }
    try {
        const std::optional<Json> signed_in = _device_flow(status_callback);
        return signed_in ? common::access_token_of(*signed_in) : std::nullopt;
    } catch (const std::exception& e) {
        if (status_callback) {
            status_callback(e.what());
        }
        return std::nullopt;
    }
}

std::optional<Json> account_token() {
    return common::refreshed_when_expired(saved_account_token(), [](const Json& record) {
        return _refresh_token(record, &_save_account);
    });
}

}  // namespace quillbrook_core::google_calendar_auth
