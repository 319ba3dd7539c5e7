#include "calendar_common.hpp"

#include <algorithm>
#include <stdexcept>

#include "foundation/clock.hpp"
#include "foundation/encoding.hpp"
#include "foundation/errors.hpp"
#include "foundation/text.hpp"
#include "quillbrook_core/calendar_errors.hpp"
#include "quillbrook_core/credential_store.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace quillbrook_core::calendar_common {
namespace {

constexpr double EXPIRY_MARGIN = 60.0;
constexpr double DEFAULT_LIFETIME = 3600.0;
constexpr std::size_t MIN_WORD = 3;

platform::http::Request base_request(const std::string& method, const std::string& url) {
    platform::http::Request request;
    request.method = method;
    request.url = url;
    request.timeout_seconds = REQUEST_TIMEOUT;
    request.error_body_limit = calendar_errors::ERROR_BODY_LIMIT;
    return request;
}

// A number of a token record or reply; nullopt when the value is no number.
std::optional<double> number_of(const Json& value) {
    if (value.is_boolean()) {
        return value.get<bool>() ? 1.0 : 0.0;
    }
    if (value.is_number()) {
        return value.get<double>();
    }
    return std::nullopt;
}

}  // namespace

Json parse_reply(const std::string& body) {
    if (!foundation::text::is_valid_utf8(body)) {
        throw foundation::ValueError("The reply is not UTF-8 text.");
    }
    return foundation::parse_json(body);
}

platform::http::Response post_form(const std::string& url, const Form& form) {
    platform::http::Request request = base_request("POST", url);
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = foundation::encoding::url_encode_form_pairs(form);
    return platform::http::transport()->send(request);
}

Json get_json(const std::string& url, const std::string& access_token,
              const platform::http::Headers& extra_headers) {
    platform::http::Request request = base_request("GET", url);
    request.headers = {{"Authorization", "Bearer " + access_token},
                       {"Content-Type", "application/json"}};
    request.headers.insert(request.headers.end(), extra_headers.begin(), extra_headers.end());
    const platform::http::Response response = platform::http::transport()->send(request);
    platform::http::raise_for_status(response);
    return parse_reply(response.body);
}

std::vector<Json> fetch_day(
    const foundation::Date& date,
    const std::function<std::string(const std::string& first, const std::string& last)>& url_of,
    const std::string& access_token, std::string_view list_key,
    const platform::http::Headers& extra_headers, bool strict) {
    try {
        const auto first = foundation::LocalDateTime::combine(date, foundation::Time(0, 0, 0));
        const auto last = foundation::LocalDateTime::combine(date, foundation::Time(23, 59, 59));
        const Json reply =
            get_json(url_of(local_iso_with_offset(first), local_iso_with_offset(last)),
                     access_token, extra_headers);
        if (!reply.is_object()) {
            throw foundation::ValueError("The calendar's reply is not a JSON object.");
        }
        const Json* events = foundation::find(reply, list_key);
        if (events == nullptr) {
            return {};
        }
        if (!events->is_array()) {
            throw foundation::ValueError("The calendar's reply holds no list of events.");
        }
        // Only this first page: a link to a further one is never followed, and a service that
        // sends more than it was asked for gives its earliest.
        const auto kept = std::min<std::size_t>(events->size(), EVENTS_PER_DAY);
        return std::vector<Json>(events->begin(),
                                 events->begin() + static_cast<std::ptrdiff_t>(kept));
    } catch (const std::exception& e) {
        if (!strict) {
            return {};
        }
        throw calendar_errors::CalendarError(calendar_errors::describe_fetch_error(e),
                                             std::current_exception());
    }
}

std::string local_iso_with_offset(const foundation::LocalDateTime& local) {
    return local.replace({.microsecond = 0}).isoformat() +
           foundation::utc_offset_text(local - foundation::local_to_utc(local));
}

std::pair<foundation::LocalDateTime, foundation::LocalDateTime> event_span(
    const foundation::LocalInstant& start, const foundation::LocalInstant& end) {
    if (end < start) {
        return {start.local, end.local};
    }
    return foundation::wall_span(start, end);
}

double expires_at_of(const Json& token) {
    const Json* value = foundation::find(token, "expires_at");
    if (value == nullptr || value->is_null()) {
        return 0.0;
    }
    if (const auto number = number_of(*value)) {
        return *number;
    }
    throw foundation::ValueError("The saved sign-in's expiry time is not a number.");
}

bool is_expired(const Json& token) {
    return foundation::clock::time() >= expires_at_of(token) - EXPIRY_MARGIN;
}

void stamp_expiry(Json& reply) {
    double lifetime = DEFAULT_LIFETIME;
    if (const Json* value = foundation::find(reply, "expires_in")) {
        const auto number = number_of(*value);
        if (!number) {
            throw foundation::ValueError("The sign-in reply's lifetime is not a number.");
        }
        lifetime = *number;
    }
    reply["expires_at"] = foundation::clock::time() + lifetime;
}

bool has_truthy(const Json& record, std::string_view key) {
    const Json* value = foundation::find(record, key);
    return value != nullptr && foundation::truthy(*value);
}

bool non_empty(const std::optional<Json>& record) {
    return record && !record->empty();
}

std::optional<std::string> access_token_of(const Json& record) {
    const Json* token = foundation::find(record, "access_token");
    if (token == nullptr || !token->is_string()) {
        return std::nullopt;
    }
    return token->get<std::string>();
}

std::string refresh_token_of(const Json& record) {
    const Json* token = foundation::find(record, "refresh_token");
    if (token == nullptr) {
        throw std::out_of_range("The saved sign-in has no refresh token.");
    }
    return foundation::text_or_str(*token);
}

std::optional<std::string> cached_access_token(const CachedTokenSource& source) {
    const std::optional<Json> first = source.load();
    if (non_empty(first) && !is_expired(*first)) {
        return access_token_of(*first);
    }
    if (!non_empty(first) || !has_truthy(*first, "refresh_token")) {
        return std::nullopt;
    }
    std::lock_guard lock(source.lock);
    // Another thread, or another process, may have refreshed it while this one waited.
    const std::optional<Json> again = source.load();
    if (non_empty(again) && !is_expired(*again)) {
        source.unreachable = false;
        return access_token_of(*again);
    }
    const Json& chosen = non_empty(again) && has_truthy(*again, "refresh_token") ? *again : *first;
    for (int attempt = 0; attempt < source.tries; ++attempt) {
        if (const std::optional<Json> refreshed = source.refresh(chosen)) {
            return access_token_of(*refreshed);
        }
        if (!source.unreachable || attempt == source.tries - 1) {
            break;
        }
        foundation::clock::sleep(source.wait_seconds);
    }
    return std::nullopt;
}

void store_refreshed(const Json& record, const std::function<void(const Json&)>& save) {
    try {
        save(record);
    } catch (const std::exception&) {
    }
}

std::optional<Json> refreshed_when_expired(
    std::optional<Json> record, const std::function<std::optional<Json>(const Json&)>& refresh) {
    if (non_empty(record) && is_expired(*record) && has_truthy(*record, "refresh_token")) {
        if (std::optional<Json> refreshed = refresh(*record)) {
            return refreshed;
        }
    }
    return record;
}

void store_sign_in(const std::string& target, const Json& record,
                   const std::optional<std::filesystem::path>& legacy_path) {
    bool stored = false;
    try {
        stored = credential_store::save_json(target, record, legacy_path);
    } catch (const std::exception&) {
        // The Credential Manager failed and the sealed file could not stand in for it.
        throw calendar_errors::SignInNotSaved();
    }
    // Without a file to stand in, a refused write kept the sign-in nowhere.
    if (!stored && !legacy_path) {
        throw calendar_errors::SignInNotSaved();
    }
}

std::set<std::string> letter_runs(std::string_view text) {
    std::set<std::string> runs;
    std::string run;
    for (char c : foundation::text::lower(text)) {
        if (c >= 'a' && c <= 'z') {
            run += c;
        } else if (!run.empty()) {
            runs.insert(std::move(run));
            run.clear();
        }
    }
    if (!run.empty()) {
        runs.insert(std::move(run));
    }
    return runs;
}

void learn_identity(std::string_view name, const std::vector<std::string>& addresses) {
    std::set<std::string> words = letter_runs(name);
    for (const std::string& address : addresses) {
        const std::string lowered = foundation::text::lower(address);
        const std::set<std::string> local = letter_runs(lowered.substr(0, lowered.find('@')));
        words.insert(local.begin(), local.end());
    }
    std::vector<std::string> kept;
    for (const std::string& word : words) {
        if (word.size() >= MIN_WORD) {
            kept.push_back(word);
        }
    }
    if (!kept.empty()) {
        screenshot_memory::update_user_identity_words(kept);
    }
    screenshot_memory::update_user_firm_labels(addresses);
}

}  // namespace quillbrook_core::calendar_common
