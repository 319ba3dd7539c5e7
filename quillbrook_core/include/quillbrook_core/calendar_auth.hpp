// The Microsoft 365 side of the calendar: the calendar sign-in by device code and its token
// record in the credential store, refresh, the separate work-account sign-in, what the identity
// token says about the user, and one local day's events from Microsoft Graph.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/json.hpp"
#include "foundation/time.hpp"

namespace quillbrook_core::calendar_auth {

using foundation::Json;

// Receives the texts of an interactive sign-in, in order.
using StatusCallback = std::function<void(const std::string& text)>;
// Stores a token record; may throw.
using SaveOperation = std::function<void(const Json& token)>;
// Form fields in the order they are sent.
using Form = std::vector<std::pair<std::string, std::string>>;

// ---- Settings and constants ---------------------------------------------------------------

// The application registrations at the Microsoft identity platform (settings of the build).
extern const char* const CLIENT_ID;
extern const char* const PREVIOUS_CLIENT_ID;
// The identity platform's base address (ends in "/") and Microsoft Graph v1.0's.
extern const char* const AUTHORITY_BASE;
extern const char* const GRAPH_URL;

inline constexpr const char* AUTHORITY = "common";
inline constexpr const char* SCOPE = "openid profile Calendars.Read offline_access";
inline constexpr const char* ACCOUNT_SCOPE = "openid profile email offline_access";
inline constexpr int REFRESH_TRIES = 2;
inline constexpr double REFRESH_WAIT = 1.5;

// Fixed the first time they are asked for, after init(): the endpoints, the older token file
// and the credential targets (under the application name then in force).
const std::string& TOKEN_URL();
const std::string& DEVICE_URL();
const std::filesystem::path& TOKEN_PATH();
const std::string& TOKEN_TARGET();
const std::string& ACCOUNT_TARGET();

// ---- The calendar token record --------------------------------------------------------------
// The public read of the calendar record.
std::optional<Json> saved_token();
// A non-empty record is stored and was made by another registration.
bool needs_reconnect();
// A record is stored and holds the key "refresh_token".
bool is_signed_in();
// Removes the calendar record and the older token file.
void sign_out();

// ---- Refresh ----------------------------------------------------------------------------------

// Whether the last refresh of this process failed to reach the identity platform.
bool refresh_unreachable();
// The access token for background use: the stored one while fresh, else refreshed under the
// process's refresh lock (tried twice while the platform is out of reach); never a sign-in.
std::optional<std::string> get_cached_token();
// The access token for the user's request to connect: stored, refreshed once, or from a
// device-code sign-in whose texts go to status_callback.
std::optional<std::string> get_valid_token(const StatusCallback& status_callback = {});

// ---- A day's events ---------------------------------------------------------------------------

// The events of Graph's calendar view for the local day, as Graph sent them (one page of at
// most 50). On any failure: with strict a calendar_errors::CalendarError with the sentence for
// the user, the failure as its cause; without strict an empty list.
std::vector<Json> fetch_calendar_events(const foundation::Date& date,
                                        const std::string& access_token, bool strict = false);

struct GraphEvent {
    std::string subject;
    foundation::LocalDateTime start;
    foundation::LocalDateTime end;
    std::string location;
};

// Subject, local start, local end and location of one Graph event. Throws foundation::ValueError
// when its location, start or end is not an object or an offset cannot be read.
GraphEvent parse_graph_event(const Json& ev);

// ---- Work account -----------------------------------------------------------------------------

std::optional<Json> account_sign_in(const StatusCallback& status_callback = {});
// The stored account record, refreshed once when it has expired (the old one when that fails).
std::optional<Json> account_token();
std::optional<Json> saved_account_token();
void account_sign_out();

}  // namespace quillbrook_core::calendar_auth
