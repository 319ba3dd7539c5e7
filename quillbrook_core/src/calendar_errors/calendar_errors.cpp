#include "quillbrook_core/calendar_errors.hpp"

#include <algorithm>
#include <iterator>
#include <system_error>

#include "foundation/json.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"

#ifndef QB_SUPPORT_CONTACT
#error "QB_SUPPORT_CONTACT (the support address of the build) is not set"
#endif

namespace quillbrook_core::calendar_errors {
namespace {

using foundation::Json;

template <std::size_t N>
bool member(const std::string_view (&set)[N], std::string_view word) {
    return std::find(std::begin(set), std::end(set), word) != std::end(set);
}

template <std::size_t N>
bool shares(const std::set<std::string>& reasons, const std::string_view (&set)[N]) {
    return std::any_of(reasons.begin(), reasons.end(),
                       [&](const std::string& reason) { return member(set, reason); });
}

bool all_ascii_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string http_sentence(const platform::http::HttpError& exc) {
    const int status = exc.status();
    const ErrorBody body = _error_body(exc);
    const std::string key = foundation::text::lower(body.code);
    if (shares(body.reasons, _GOOGLE_BUSY)) {
        return _BUSY;
    }
    if (status == 403 && shares(body.reasons, _GOOGLE_NO_SCOPE)) {
        return _NO_SCOPE;
    }
    if (status == 403 && shares(body.reasons, _GOOGLE_API_OFF)) {
        return _API_OFF();
    }
    if (status == 403 && shares(body.reasons, _GOOGLE_ADMIN)) {
        return _ADMIN;
    }
    if (status == 401 || member(_AUTH_CODES, key)) {
        return _EXPIRED;
    }
    if (status == 404 || member(_MAILBOX_CODES, key)) {
        return _MAILBOX;
    }
    if (status == 403 && all_ascii_digits(body.code)) {
        return body.message.empty() ? "Google refused calendar access."
                                    : "Google refused calendar access: " + body.message;
    }
    if (status == 403) {
        std::string sentence = "Calendar access was denied";
        if (!body.code.empty()) {
            sentence += " (" + body.code + ")";
        }
        return sentence + ". An administrator may need to approve calendar access.";
    }
    if (status == 429 || status >= 500) {
        return _BUSY;
    }
    const std::string& detail = !body.message.empty() ? body.message
                                : !body.code.empty()  ? body.code
                                                      : exc.reason();
    std::string sentence =
        "The calendar service returned an error (" + std::to_string(status) + ")";
    if (!detail.empty()) {
        sentence += ": " + detail;
    }
    return sentence + ".";
}

}  // namespace

CalendarError::CalendarError(const std::string& sentence, std::exception_ptr cause)
    : std::runtime_error(sentence), cause_(std::move(cause)) {}

SignInNotSaved::SignInNotSaved()
    : std::runtime_error(
          "The sign-in couldn't be saved: the Credential Manager refused it, and Quillbrook never "
          "writes a sign-in to a file in the clear. Try again once the Credential Manager works.") {
}

const char* const SUPPORT_CONTACT = QB_SUPPORT_CONTACT;

const std::string& _API_OFF() {
    static const std::string sentence =
        std::string(
            "Google's calendar service isn't available to Quillbrook right now. Please let ") +
        SUPPORT_CONTACT + " know so we can fix it.";
    return sentence;
}

ErrorBody _error_body(const platform::http::HttpError& exc) {
    ErrorBody summary;
    try {
        const std::string_view raw = exc.body();
        const std::string text =
            foundation::text::to_valid_utf8(raw.substr(0, std::min(raw.size(), ERROR_BODY_LIMIT)));
        if (text.empty()) {
            return summary;
        }
        const Json document = foundation::parse_json(text);
        const Json* err = document.is_object() ? foundation::find(document, "error") : nullptr;
        if (err != nullptr && err->is_object()) {
            std::vector<std::string> words = {foundation::truthy_member_text(*err, "status")};
            for (const char* list_key : {"errors", "details"}) {
                const Json* list = foundation::find(*err, list_key);
                if (list == nullptr || !list->is_array()) {
                    continue;
                }
                for (const Json& item : *list) {
                    if (item.is_object()) {
                        words.push_back(foundation::truthy_member_text(item, "reason"));
                    }
                }
            }
            for (const std::string& word : words) {
                if (!word.empty()) {
                    summary.reasons.insert(foundation::text::lower(word));
                }
            }
            summary.code = foundation::truthy_member_text(*err, "code");
            summary.message = foundation::truthy_member_text(*err, "message");
        } else if (err != nullptr && err->is_string()) {
            summary.code = err->get<std::string>();
            summary.message = foundation::truthy_member_text(document, "error_description");
            summary.reasons.insert(foundation::text::lower(summary.code));
        }
    } catch (const std::exception&) {
        return ErrorBody{};
    }
    return summary;
}

std::string describe_fetch_error(const std::exception& exc) {
    try {
        if (const auto* own = dynamic_cast<const CalendarError*>(&exc)) {
            return own->what();
        }
        if (const auto* http = dynamic_cast<const platform::http::HttpError*>(&exc)) {
            return http_sentence(*http);
        }
        if (dynamic_cast<const platform::http::TransportError*>(&exc) != nullptr ||
            dynamic_cast<const std::system_error*>(&exc) != nullptr) {
            return _NETWORK;
        }
        const std::string text = foundation::text::strip(exc.what());
        return text.empty() ? "Calendar could not be loaded."
                            : "Calendar could not be loaded: " + text;
    } catch (const std::exception&) {
        return "Calendar could not be loaded.";
    }
}

std::string describe_fetch_error(const std::exception_ptr& exc) {
    try {
        if (exc) {
            std::rethrow_exception(exc);
        }
    } catch (const std::exception& e) {
        return describe_fetch_error(e);
    } catch (...) {
    }
    return "Calendar could not be loaded.";
}

bool is_passing(const std::optional<std::string>& message) {
    if (!message) {
        return false;
    }
    const std::string text = foundation::text::strip(*message);
    return text == _NETWORK || text == _BUSY;
}

}  // namespace quillbrook_core::calendar_errors
