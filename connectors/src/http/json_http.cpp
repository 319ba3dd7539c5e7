// JsonHttp: one request, the one bounded retry, and every failure as a ConnectorError.
#include <algorithm>
#include <utility>

#include "connectors/http.hpp"
#include "foundation/clock.hpp"
#include "foundation/encoding.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "outside/app_version.hpp"
#include "platform/http.hpp"

#ifndef QB_SUPPORT_CONTACT
#error "QB_SUPPORT_CONTACT (the support address of the build) is not set"
#endif

namespace connectors::http {
namespace {

using base::ConnectorError;

constexpr std::size_t MESSAGE_LIMIT = 300;

bool has_exact(const Headers& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& field) { return field.first == name; });
}

// Each name once, as first written.
Headers first_of_each(platform::http::Headers received) {
    Headers headers;
    for (auto& [name, value] : received) {
        if (!has_exact(headers, name)) {
            headers.emplace_back(std::move(name), std::move(value));
        }
    }
    return headers;
}

bool is_json_blank(std::string_view body) {
    return body.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

bool non_blank_text(const Json& value) {
    return value.is_string() &&
           !foundation::text::strip(value.get_ref<const std::string&>()).empty();
}

std::string trimmed(const Json& value) {
    return foundation::text::strip(value.get_ref<const std::string&>());
}

// The first value when it is true in Python's sense, else the second (or null).
const Json* truthy_or(const Json& object, std::string_view first, std::string_view second) {
    const Json* value = foundation::find(object, first);
    if (value != nullptr && foundation::truthy(*value)) {
        return value;
    }
    return foundation::find(object, second);
}

struct Outcome {
    const char* kind;
    std::optional<double> retry_after;
};

Outcome outcome_of(int status, const Headers& headers) {
    const std::optional<double> wait = _retry_after(headers);
    if (status == 401) {
        return {base::AUTH, std::nullopt};
    }
    if (status == 404) {
        return {base::NOT_FOUND, std::nullopt};
    }
    if (status == 429 || ((status == 503 || status == 402) && wait)) {
        return {base::RATE_LIMITED, wait};
    }
    if (status >= 500) {
        return {base::NETWORK, std::nullopt};
    }
    return {base::REFUSED, std::nullopt};
}

// The fields of the address's query, decoded.
Form query_fields(const std::string& url) {
    Form fields;
    for (const std::string& pair : foundation::text::split(split_url(url).query, "&")) {
        const std::size_t equals = pair.find('=');
        fields.emplace_back(foundation::encoding::url_decode_form(pair.substr(0, equals)),
                            equals == std::string::npos
                                ? std::string()
                                : foundation::encoding::url_decode_form(pair.substr(equals + 1)));
    }
    return fields;
}

}  // namespace

const std::string& USER_AGENT() {
    static const std::string agent = std::string("Quillbrook/") +
                                     outside::app_version::APP_VERSION + " (" + QB_SUPPORT_CONTACT +
                                     ")";
    return agent;
}

Reply default_transport(const std::string& method, const std::string& url, const Headers& headers,
                        const std::optional<std::string>& body, double timeout, bool makes_record) {
    platform::http::Request request;
    request.method = method;
    request.url = url;
    request.headers = headers;
    request.body = body.value_or(std::string());
    request.timeout_seconds = timeout;
    request.error_body_limit = ERROR_BODY_LIMIT;
    request.send_once = makes_record;
    platform::http::Response response = platform::http::transport()->send(request);
    return {response.status, first_of_each(std::move(response.headers)), std::move(response.body)};
}

JsonHttp::JsonHttp(Transport transport_, Sleep sleep_)
    : transport(transport_ ? std::move(transport_) : Transport(&default_transport)),
      sleep(sleep_ ? std::move(sleep_)
                   : Sleep([](double seconds) { foundation::clock::sleep(seconds); })) {}

Json JsonHttp::request(const std::string& method, const std::string& url, const Parts& parts) {
    Headers headers = {{"Accept", "application/json"}, {"User-Agent", USER_AGENT()}};
    if (parts.headers) {
        for (const auto& [name, value] : *parts.headers) {
            set_in_place(headers, name, value);
        }
    }
    std::optional<std::string> payload;
    auto content_type = [&](const char* type) {
        if (!has_exact(headers, "Content-Type")) {
            headers.emplace_back("Content-Type", type);
        }
    };
    if (parts.form) {
        payload = form_encode(*parts.form);
        content_type("application/x-www-form-urlencoded");
    } else if (parts.raw) {
        payload = *parts.raw;
        content_type("application/json");
    } else if (parts.body) {
        payload = foundation::write_json(*parts.body);
        content_type("application/json");
    }

    // Whatever the service sends back may repeat the request: its credentials never reach the
    // log or a sentence.
    Redactor redact(parts.secrets);
    redact.add_headers(headers);
    if (parts.form) {
        redact.add_fields(*parts.form);
    }
    if (parts.body) {
        redact.add_body(*parts.body);
    }
    redact.add_fields(query_fields(url));
    const std::string logged_url = redact(url);

    // A create that failed where the service may have taken it: the error says so, for the
    // record to be looked for before the entry goes again.
    const bool makes_record = creating && method != "GET" && method != "HEAD";
    auto failed = [makes_record](ConnectorError error) {
        error.maybe_made = makes_record;
        return error;
    };

    Reply reply;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        try {
            reply = transport(method, url, headers, payload, DEFAULT_TIMEOUT, makes_record);
        } catch (const platform::http::TransportError& error) {
            // Whatever broke the exchange (no connection, a reset, a time-out, a reply cut
            // short), no usable reply came: the service is out of reach for this call.
            const std::string description = redact(error.what());
            log_failure(method, logged_url, "offline", description, std::nullopt, path_in_log);
            throw failed(
                ConnectorError(base::NETWORK, "Couldn't reach the server (" + description + ")."));
        }
        last_headers = reply.headers;
        // A 503 may come from a gateway whose service took the request all the same; a 429
        // turned it away.
        if (attempt == 1 && (reply.status == 429 || (reply.status == 503 && !makes_record))) {
            const std::optional<double> wait = _retry_after(reply.headers);
            if (wait && *wait <= MAX_WAIT) {
                sleep(std::max(0.0, *wait));
                continue;
            }
        }
        break;
    }

    if (reply.status >= 200 && reply.status <= 299) {
        if (is_json_blank(reply.body)) {
            return nullptr;
        }
        const bool readable = foundation::text::is_valid_utf8(reply.body);
        if (readable) {
            try {
                return foundation::parse_json(reply.body, {.refuse_bom = true});
            } catch (const foundation::JsonError&) {
            }
        }
        if (!json_expected) {
            return nullptr;
        }
        // A page from a proxy or a portal, or a broken reply: read as "nothing", it would look
        // like a service with no projects or no entries.
        const std::string what = "the reply from " + split_url(url).hostname() + " was not JSON";
        log_failure(method, logged_url, reply.status, what, reply.headers, path_in_log);
        throw failed(ConnectorError(base::NETWORK, "Couldn't reach the server (" + what + ").",
                                    std::nullopt, reply.status));
    }

    // Redacted before the message is cut from it, so that no part of a value is left at a cut;
    // and again after, for a value the JSON held in escaped form.
    const std::string body = redact(reply.body);
    std::string message = redact(_message(_parse(body)));
    if (message.empty()) {
        message = redact(_text(body));
    }
    if (message.empty()) {
        message = "HTTP " + std::to_string(reply.status);
    }
    log_failure(method, logged_url, reply.status, message, reply.headers, path_in_log);
    const Outcome outcome = outcome_of(reply.status, reply.headers);
    ConnectorError error(outcome.kind, message, outcome.retry_after, reply.status);
    if (reply.status >= 500) {
        throw failed(std::move(error));
    }
    throw error;
}

std::optional<double> _retry_after(const Headers& headers) {
    auto number = [](const std::string& text) { return foundation::parse_float(text, true); };
    if (const auto value = header_value(headers, "retry-after")) {
        return number(*value);
    }
    if (const auto value = header_value(headers, "x-toggl-quota-resets-in")) {
        return number(*value);
    }
    std::optional<std::string> value = header_value(headers, "x-ratelimit-reset");
    if (!value) {
        value = header_value(headers, "x-rate-limit-reset");
    }
    if (!value) {
        return std::nullopt;
    }
    std::optional<double> reset = number(*value);
    if (!reset) {
        return std::nullopt;
    }
    if (*reset > 1e12) {
        *reset /= 1000.0;  // milliseconds since the epoch
    }
    if (*reset > 1e9) {
        return std::max(0.0, *reset - foundation::clock::time());  // seconds since the epoch
    }
    return reset;
}

Json _parse(std::string_view body) {
    if (body.empty() || !foundation::text::is_valid_utf8(body)) {
        return nullptr;
    }
    try {
        return foundation::parse_json(body, {.refuse_bom = true});
    } catch (const foundation::JsonError&) {
        return nullptr;
    }
}

std::string _text(std::string_view body) {
    if (!foundation::text::is_valid_utf8(body)) {
        return {};
    }
    std::string text = foundation::text::collapse_whitespace(body);
    if (text.empty() || text.front() == '<' || text.front() == '{' || text.front() == '[' ||
        foundation::text::length(text) > MESSAGE_LIMIT) {
        return {};
    }
    return text;
}

std::string _message(const Json& payload) {
    if (non_blank_text(payload)) {
        return foundation::text::cut(trimmed(payload), MESSAGE_LIMIT);
    }
    if (!payload.is_object()) {
        return {};
    }
    if (const Json* errors = foundation::find(payload, "errors");
        errors != nullptr && errors->is_array() && !errors->empty() &&
        errors->front().is_object()) {
        const Json* value = truthy_or(errors->front(), "detail", "title");
        if (value != nullptr && non_blank_text(*value)) {
            return trimmed(*value);
        }
    }
    if (const Json* fault = foundation::find(payload, "Fault");
        fault != nullptr && fault->is_object()) {
        static const Json empty = Json::object();
        const Json* error = foundation::find(*fault, "Error");
        const Json& first =
            error != nullptr && error->is_array() && !error->empty() && error->front().is_object()
                ? error->front()
                : empty;
        const Json* value = truthy_or(first, "Detail", "Message");
        if (value != nullptr && non_blank_text(*value)) {
            return trimmed(*value);
        }
    }
    for (const char* key : {"message", "Message", "errorDescription", "error_description", "error",
                            "errorMessage", "err"}) {
        const Json* value = foundation::find(payload, key);
        if (value != nullptr && non_blank_text(*value)) {
            return trimmed(*value);
        }
    }
    return {};
}

}  // namespace connectors::http
