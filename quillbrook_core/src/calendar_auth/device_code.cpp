// The Microsoft 365 sign-in by device code: the user signs in with a short code in the browser
// while this thread polls the token endpoint.
#include <iostream>
#include <stdexcept>

#include "../calendar_common/calendar_common.hpp"
#include "foundation/clock.hpp"
#include "internal.hpp"
#include "platform/browser.hpp"
#include "platform/clipboard.hpp"
#include "quillbrook_core/calendar_auth.hpp"

namespace quillbrook_core::calendar_auth {
namespace {

namespace common = calendar_common;

constexpr double DEFAULT_INTERVAL = 5.0;
constexpr double DEFAULT_CODE_LIFETIME = 900.0;
constexpr double SLOW_DOWN_STEP = 5.0;
constexpr double CLIPBOARD_LIMIT = 5.0;

constexpr const char* SIGNED_IN = "\u2713 Signed in successfully.";
constexpr const char* DECLINED = "Sign-in declined.";

// A sign-in that ended for a reason the user is told as "Sign-in error: " and the text.
class SignInFailed : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

std::string required(const Json& reply, std::string_view key) {
    const Json* value = foundation::find(reply, key);
    if (value == nullptr) {
        throw SignInFailed("Microsoft's sign-in code reply has no " + std::string(key) + ".");
    }
    return foundation::text_or_str(*value);
}

double seconds_or(const Json& reply, std::string_view key, double fallback) {
    const Json* value = foundation::find(reply, key);
    if (value == nullptr || value->is_null()) {
        return fallback;
    }
    if (!value->is_number()) {
        throw SignInFailed("Microsoft's sign-in code reply has an unreadable " + std::string(key) +
                           ".");
    }
    return value->get<double>();
}

// The description of an OAuth error reply, else its code, else the fallback.
std::string reason_of(const Json& reply, const std::string& fallback) {
    std::string text = common::claim_text(reply, "error_description");
    if (text.empty()) {
        text = common::claim_text(reply, "error");
    }
    return text.empty() ? fallback : text;
}

}  // namespace

std::optional<Json> _device_code_flow(const StatusCallback& status_callback,
                                      const std::string& scope, const SaveOperation& save,
                                      const std::string& purpose) {
    auto report = [&](const std::string& text) {
        if (status_callback) {
            status_callback(text);
        } else {
            std::cout << text << "\n" << std::flush;
        }
    };
    // Set when the flow ends with "Sign-in error: " for a reason it expected.
    std::optional<std::string> ended_with;
    try {
        const Json code_reply = _post(DEVICE_URL(), {{"client_id", CLIENT_ID}, {"scope", scope}});
        if (!code_reply.is_object() || !code_reply.contains("device_code")) {
            throw SignInFailed(reason_of(code_reply, "Microsoft did not return a sign-in code"));
        }
        const std::string device_code = required(code_reply, "device_code");
        const std::string user_code = required(code_reply, "user_code");
        const std::string address = required(code_reply, "verification_uri");
        double interval = seconds_or(code_reply, "interval", DEFAULT_INTERVAL);
        const double lifetime = seconds_or(code_reply, "expires_in", DEFAULT_CODE_LIFETIME);

        report("Sign in to Microsoft 365 " + purpose + ".\n\n1. Open:  " + address +
               "\n2. Enter code:  " + user_code + "\n\nWaiting for sign-in...");
        platform::clipboard::set_text(user_code, CLIPBOARD_LIMIT);
        platform::browser::open(address);

        const double deadline = foundation::clock::time() + lifetime;
        while (foundation::clock::time() < deadline) {
            foundation::clock::sleep(interval);
            Json reply;
            try {
                reply = _post(TOKEN_URL(),
                              {{"client_id", CLIENT_ID},
                               {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                               {"device_code", device_code}});
            } catch (const std::exception&) {
                continue;  // the network or the reply failed this once: poll again
            }
            if (reply.is_object() && reply.contains("access_token")) {
                common::stamp_expiry(reply);
                // A sign-in that cannot be stored ends here with the reason, rather than
                // polling on for a code that has already been used.
                (save ? save : SaveOperation(&_save_token))(reply);
                try {
                    report(SIGNED_IN);
                } catch (const std::exception&) {
                }
                return reply;
            }
            const std::string error = common::claim_text(reply, "error");
            if (error == "authorization_declined" || error == "access_denied") {
                try {
                    report(DECLINED);
                } catch (const std::exception&) {
                }
                return std::nullopt;
            }
            if (error == "expired_token") {
                ended_with = reason_of(reply, "the sign-in code expired");
                break;
            }
            if (error == "slow_down") {
                interval += SLOW_DOWN_STEP;
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "Microsoft sign-in failed: " << e.what() << std::endl;
        report("Sign-in error: " + std::string(e.what()));
        return std::nullopt;
    }
    if (ended_with) {
        report("Sign-in error: " + *ended_with);
    }
    return std::nullopt;
}

}  // namespace quillbrook_core::calendar_auth
