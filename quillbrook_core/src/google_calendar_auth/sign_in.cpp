// The Google sign-in in the web browser: a loopback listener takes Google's redirect, whose
// code is exchanged with PKCE for the token record.
#include <set>

#include "../calendar_common/calendar_common.hpp"
#include "foundation/crypto.hpp"
#include "foundation/encoding.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "platform/browser.hpp"
#include "platform/http.hpp"
#include "platform/signin.hpp"
#include "quillbrook_core/google_calendar_auth.hpp"

namespace quillbrook_core::google_calendar_auth {
namespace {

namespace common = calendar_common;
namespace lb = platform::loopback;

constexpr std::size_t STATE_BYTES = 32;

std::string http_date() {
    return foundation::strftime(foundation::clock::utc_now(), "%a, %d %b %Y %H:%M:%S GMT");
}

// The page every request to the listener gets.
lb::Reply page(int status, std::string reason) {
    lb::Reply reply;
    reply.status = status;
    reply.reason = std::move(reason);
    reply.headers.emplace_back("Server", _LoopbackHandler::server_version);
    reply.headers.emplace_back("Date", http_date());
    reply.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    reply.body.assign(_LoopbackHandler::PAGE);
    return reply;
}

}  // namespace

std::string _base64url(std::string_view data) {
    return foundation::encoding::base64url_encode(data, false);
}

std::string _code_challenge(const std::string& verifier) {
    return platform::signin::pkce_challenge(verifier);
}

Json _post(const std::string& url, const Form& data) {
    return common::parse_reply(platform::http::raise_for_status(common::post_form(url, data)).body);
}

Json _get(const std::string& url, const std::string& access_token) {
    return common::get_json(url, access_token);
}

lb::Answer _LoopbackHandler::do_GET(const lb::Request& request) {
    const auto fields = platform::signin::query_fields(request.target);
    const std::optional<std::string> state = platform::signin::first_field(fields, "state");
    // Only the redirect that carries this sign-in's own state counts; any other request (a
    // second tab, the favicon, another program) gets the page and changes nothing.
    if (!state_.auth_event && state &&
        foundation::crypto::constant_time_equals(*state, state_.expected_state)) {
        state_.auth_code = platform::signin::first_field(fields, "code");
        state_.auth_error = platform::signin::first_field(fields, "error");
        state_.auth_event = true;
    }
    return {page(200, "OK"), state_.auth_event};
}

lb::Answer _LoopbackHandler::operator()(const lb::Request& request) {
    if (request.method == "GET") {
        return do_GET(request);
    }
    return {page(501, "Unsupported method"), false};
}

std::optional<Json> _device_flow(const StatusCallback& status_callback,
                                 const std::optional<std::vector<std::string>>& scopes,
                                 const SaveOperation& save, const std::string& ask) {
    auto report = [&](const std::string& text) {
        if (status_callback) {
            status_callback(text);
        }
    };
    const Json client = _load_client_config();
    const std::string client_id = common::claim_text(client, "client_id");
    const std::string client_secret = common::claim_text(client, "client_secret");
    const platform::signin::Pkce pkce = platform::signin::pkce_pair();
    const std::string& verifier = pkce.verifier;
    const std::string& challenge = pkce.challenge;
    AuthRequestState state;
    state.expected_state = foundation::crypto::token_urlsafe(STATE_BYTES);

    lb::Listener listener;
    const std::string redirect = "http://127.0.0.1:" + std::to_string(listener.port()) + "/";
    const std::vector<std::string> wanted = scopes && !scopes->empty() ? *scopes : SCOPES;
    const std::string address = std::string(AUTH_URL) + "?" +
                                foundation::encoding::url_encode_form_pairs({
                                    {"client_id", client_id},
                                    {"redirect_uri", redirect},
                                    {"response_type", "code"},
                                    {"scope", foundation::text::join(wanted, " ")},
                                    {"access_type", "offline"},
                                    {"prompt", "consent"},
                                    {"code_challenge", challenge},
                                    {"code_challenge_method", "S256"},
                                    {"state", state.expected_state},
                                });
    report("A browser window has opened.\n\nSign in with your Google account and " + ask +
           ".\n\nOpen: " + address);
    platform::browser::open(address);

    _LoopbackHandler handler(state);
    const bool arrived = listener.serve(handler, SIGN_IN_WAIT);
    listener.close();
    if (!arrived) {
        report("Google sign-in timed out.");
        return std::nullopt;
    }
    if (state.auth_error && !state.auth_error->empty()) {
        report("Google sign-in failed: " + *state.auth_error);
        return std::nullopt;
    }
    if (!state.auth_code || state.auth_code->empty()) {
        report("Google sign-in did not return an authorization code.");
        return std::nullopt;
    }
    Json answer = _post(TOKEN_URL, {{"client_id", client_id},
                                    {"client_secret", client_secret},
                                    {"code", *state.auth_code},
                                    {"code_verifier", verifier},
                                    {"grant_type", "authorization_code"},
                                    {"redirect_uri", redirect}});
    if (!answer.is_object() || !answer.contains("access_token")) {
        return std::nullopt;
    }
    std::set<std::string> granted;
    for (std::string& scope : foundation::text::split(common::claim_text(answer, "scope"))) {
        granted.insert(std::move(scope));
    }
    const bool calendar_wanted =
        std::find(wanted.begin(), wanted.end(), CALENDAR_SCOPE) != wanted.end();
    if (!granted.empty() && calendar_wanted && granted.count(CALENDAR_SCOPE) == 0) {
        report(NO_CALENDAR_ACCESS);
        return std::nullopt;
    }
    common::stamp_expiry(answer);
    (save ? save : SaveOperation(&_save_token))(answer);
    report("Signed in successfully.");
    return answer;
}

std::optional<Json> account_sign_in(const StatusCallback& status_callback) {
    return _device_flow(status_callback, ACCOUNT_SCOPES, &_save_account, ACCOUNT_ASK);
}

}  // namespace quillbrook_core::google_calendar_auth
