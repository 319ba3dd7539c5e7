// What the two calendar sign-ins share: their requests over the system's HTTPS client, the
// bounds of a local day as the services want them, token expiry arithmetic, storing a sign-in
// and reading who the user is from an identity token.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/json.hpp"
#include "foundation/time.hpp"
#include "platform/http.hpp"
#include "platform/signin.hpp"

namespace quillbrook_core::calendar_common {

using foundation::Json;

// Form fields in the order they are sent.
using Form = std::vector<std::pair<std::string, std::string>>;

// Every request of the calendar is given up after this long without a connection or data.
inline constexpr double REQUEST_TIMEOUT = 30.0;

// The JSON value of a reply body; throws foundation::ValueError for bytes that are not UTF-8
// and foundation::JsonError for text that is not JSON.
Json parse_reply(const std::string& body);

// A form POST (Content-Type application/x-www-form-urlencoded) with the calendar's time-out;
// the reply whatever its status. Transport failures pass through.
platform::http::Response post_form(const std::string& url, const Form& form);

// A GET with the bearer token and "Content-Type: application/json", then the extra headers;
// an error status is raised as platform::http::HttpError. The parsed JSON of the reply.
Json get_json(const std::string& url, const std::string& access_token,
              const platform::http::Headers& extra_headers = {});

// The most events a day's request asks for, and keeps.
inline constexpr std::size_t EVENTS_PER_DAY = 50;

// One local day of a calendar service: url_of gets the day's first and last second (ISO 8601
// with their offsets) and gives the address; the first EVENTS_PER_DAY items of the reply's list
// under list_key (an empty list when it has none), however many the service sent. On any failure:
// with strict a calendar_errors::CalendarError with the sentence for the user and the failure as
// its cause; without strict an empty list.
std::vector<Json> fetch_day(
    const foundation::Date& date,
    const std::function<std::string(const std::string& first, const std::string& last)>& url_of,
    const std::string& access_token, std::string_view list_key,
    const platform::http::Headers& extra_headers, bool strict);

// The member's text: nothing for a missing or null member, a string as it is, anything else as
// Python's str().
using foundation::member_text;

// The local wall time as ISO 8601 to the second with the local UTC offset of that moment,
// "2024-05-01T00:00:00+02:00" ("+00:00" for UTC).
std::string local_iso_with_offset(const foundation::LocalDateTime& local);

// An event's local span from the moments its service gives: foundation::wall_span's, so that a
// meeting across the change back to winter time never ends before it starts. An end the
// service gives before the start stays as given.
std::pair<foundation::LocalDateTime, foundation::LocalDateTime> event_span(
    const foundation::LocalInstant& start, const foundation::LocalInstant& end);

// A token record's "expires_at": 0 when absent or null; throws foundation::ValueError when it
// is not a number.
double expires_at_of(const Json& token);

// Whether the record's access token counts as expired: from 60 seconds before "expires_at".
bool is_expired(const Json& token);

// The reply with "expires_at" set to now plus its "expires_in" (3600 when absent); throws
// foundation::ValueError when "expires_in" is not a number.
void stamp_expiry(Json& reply);

// Whether the record holds the key with a truthy value.
bool has_truthy(const Json& record, std::string_view key);

// Whether the record is stored and not empty ({} counts as nothing stored).
bool non_empty(const std::optional<Json>& record);

// The record's "access_token" when it is text; nullopt otherwise.
std::optional<std::string> access_token_of(const Json& record);

// The record's "refresh_token" as foundation::text_or_str reads it; throws std::out_of_range
// when the record has none.
std::string refresh_token_of(const Json& record);

// One provider's way to a background access token.
struct CachedTokenSource {
    std::function<std::optional<Json>()> load;
    std::function<std::optional<Json>(const Json&)> refresh;  // one attempt, never throws
    std::atomic<bool>& unreachable;  // set by refresh when the endpoint was out of reach
    std::mutex& lock;                // one background refresh at a time in this process
    int tries;
    double wait_seconds;
};

// The stored access token while fresh; else, under the lock, the token another thread stored
// meanwhile, or a refresh (tried again after the wait only while the endpoint was out of
// reach). Nullopt without a record, without a refresh token, or when every try failed.
std::optional<std::string> cached_access_token(const CachedTokenSource& source);

// Stores a refreshed record with save; a failure is passed over: the new access token still
// serves this call, and the next call refreshes again.
void store_refreshed(const Json& record, const std::function<void(const Json&)>& save);

// An account record refreshed when it is stored, not empty, expired and holds a refresh token;
// the record as read otherwise, and also when the refresh gives nothing.
std::optional<Json> refreshed_when_expired(
    std::optional<Json> record, const std::function<std::optional<Json>(const Json&)>& refresh);

// Stores a sign-in through the credential store; throws calendar_errors::SignInNotSaved when it
// was kept nowhere (the Credential Manager refused it, and no sealed file could stand in).
void store_sign_in(const std::string& target, const Json& record,
                   const std::optional<std::filesystem::path>& legacy_path);

// The claims of an identity token and a claim's text, as every browser sign-in reads them.
using platform::signin::claim_text;
using platform::signin::id_token_claims;

// Every run of the letters a to z in the lower-cased text.
std::set<std::string> letter_runs(std::string_view text);

// Hands the name's and the addresses' words (3 letters or more) to the user's identity words,
// and the addresses to the firm labels: what an identity token teaches about the user.
void learn_identity(std::string_view name, const std::vector<std::string>& addresses);

}  // namespace quillbrook_core::calendar_common
