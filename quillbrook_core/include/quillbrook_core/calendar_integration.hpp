// The calendar whichever provider the user chose: the choice itself (a preference), asking
// whether and which calendar is signed in, connecting and signing out, and one local day's
// meetings with a busy flag per event and at most one sentence saying why none could be read.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/json.hpp"
#include "foundation/time.hpp"
#include "quillbrook_core/calendar_errors.hpp"

namespace quillbrook_core::calendar_integration {

using foundation::Json;
using StatusCallback = std::function<void(const std::string& text)>;

// ---- Provider choice --------------------------------------------------------------------------

inline constexpr const char* MICROSOFT = "microsoft";
inline constexpr const char* GOOGLE = "google";
inline constexpr const char* PROVIDERS[] = {MICROSOFT, GOOGLE};
inline constexpr const char* PREF_KEY = "calendar_provider";

// "microsoft" or "google": the stored choice, Microsoft when none or another value is stored.
std::string get_selected_provider();
// Stores the choice; anything but the two provider texts is ignored without a write.
void set_selected_provider(const std::string& provider);
// "Microsoft 365", "Google", else "Calendar".
std::string provider_label(const std::optional<std::string>& provider);
// The other of the two providers; nullopt for anything else.
std::optional<std::string> other_provider(const std::string& provider);
// Whether that provider (none or empty: the chosen one; any other text: Microsoft) holds a
// stored calendar sign-in with a refresh token. Sends nothing.
bool is_signed_in(const std::optional<std::string>& provider = std::nullopt);
// The first signed-in provider of the chosen one, Microsoft, Google; nullopt when none is.
std::optional<std::string> any_signed_in_provider();
// The signed-in providers, the chosen one first, each once.
std::vector<std::string> signed_in_providers();
// Whether the provider can be used here, and why not: Google needs its client file.
std::pair<bool, std::optional<std::string>> is_provider_configured(const std::string& provider);
// Removes that provider's calendar sign-in (none or empty: the chosen one's).
void sign_out(const std::optional<std::string>& provider = std::nullopt);
// Signs the other provider out, stores the choice and gets a usable access token, running the
// provider's interactive sign-in when needed; whether a token came back.
bool connect(const std::string& provider, const StatusCallback& status_callback = {});

// ---- A day's events ---------------------------------------------------------------------------

// The same sentences as the error wording's, so that a passing outage is told apart alike.
inline constexpr const char* SIGN_IN_EXPIRED = calendar_errors::_EXPIRED;
inline constexpr const char* NO_CONNECTION = calendar_errors::_NETWORK;
inline constexpr const char* RECONNECT_MICROSOFT =
    "Quillbrook updated how it connects to Outlook calendars, so it needs you to sign in once "
    "more. Sign out of the calendar and sign in again.";

// One meeting of the day, in local times without zone.
struct CalendarEvent {
    std::string subject;
    foundation::LocalDateTime start;
    foundation::LocalDateTime end;
    std::string location;
    std::string body;  // at most 200 characters
    bool busy = true;

    bool operator==(const CalendarEvent&) const = default;
};

// A day's events and the sentence that says why they could not be read (then the list is
// empty); no sentence when they were read or no calendar is signed in.
struct DayEvents {
    std::vector<CalendarEvent> events;
    std::optional<std::string> error;
};

// What the planners are given: a local date to that day's events, or nullopt for no calendar
// information about the day.
using CalendarProvider =
    std::function<std::optional<std::vector<CalendarEvent>>(const foundation::Date& date)>;

// The day's events from the chosen provider, all-day events left out. Never starts a sign-in.
DayEvents load_calendar_events_with_status(const foundation::Date& date);
std::vector<CalendarEvent> load_calendar_events(const foundation::Date& date);

}  // namespace quillbrook_core::calendar_integration
