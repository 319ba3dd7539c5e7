// The review inbox: one JSON document per day in the "review" folder of the state folder, read
// whole by load() and changed only by update(), which holds the day's lock file from before the
// read until after the atomic replace. The review program outside this system writes the same
// files under the same lock, so the file names, the lock's timings and the layout are a contract.
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "foundation/json.hpp"
#include "foundation/time.hpp"

namespace docketry {

using foundation::Date;
using foundation::Json;

// Every refusal and every read or lock failure of the review inbox: what() is one sentence for
// the user or the AI assistant.
class StoreError : public std::runtime_error {
  public:
    explicit StoreError(const std::string& message) : std::runtime_error(message) {}
};

// ---- Constants ----------------------------------------------------------------------------

inline constexpr int FORMAT = 1;
inline constexpr double LOCK_WAIT = 10.0;   // seconds, monotonic clock
inline constexpr double LOCK_STALE = 60.0;  // seconds, wall clock against the lock's mtime

inline constexpr const char* PROPOSED = "proposed";
inline constexpr const char* ACCEPTED = "accepted";
inline constexpr const char* EDITED = "edited";
inline constexpr const char* REJECTED = "rejected";
inline constexpr const char* OPEN = "open";
inline constexpr const char* ANSWERED = "answered";
inline constexpr const char* WAITING = "waiting";
inline constexpr const char* SUPERSEDED = "superseded";

// The source label of the system's own planners.
inline constexpr const char* RULES_SOURCE = "Quillbrook";

inline constexpr std::size_t MAX_TEXT = 1000;  // characters of a typed note or reason
inline constexpr int RECENT_DAYS_FOR_NOTES = 120;
inline constexpr const char* NOT_WORK = "not_work";
inline constexpr std::size_t MAX_OPTIONS = 6;
inline constexpr const char* SKIP = "skip";
inline constexpr int HEADS_UP_LEFT = 15;  // minutes
inline constexpr std::size_t MAX_CONTEXT_LINES = 6;
inline constexpr std::size_t MAX_CONTEXT_LINE = 200;  // characters
inline constexpr int RECENT_DAYS = 120;
// The longest texts (in characters) an item or an entry row may carry; a longer one is
// refused, so that no writer can make the inbox or a day too long for anyone to read.
inline constexpr std::size_t MAX_ID_CHARS = 200;       // an item's or an option's id
inline constexpr std::size_t MAX_PROMPT_CHARS = 2000;  // a question's prompt
inline constexpr std::size_t MAX_LABEL_CHARS = 200;    // an option's label, a row's phase
inline constexpr std::size_t MAX_NOTE_CHARS = 2000;    // a row's note, a draft's why

// The shortest question, in minutes, per ask level.
inline constexpr std::pair<std::string_view, int> ASK_MINUTES[] = {
    {"all", 6}, {"most", 12}, {"few", 30}};

inline constexpr const char* BUSY_MESSAGE = "The Inbox is busy; try again in a moment.";

// ---- Files --------------------------------------------------------------------------------

// STATE_ROOT / "review" (the state folder is fixed by quillbrook_core::init()).
std::filesystem::path REVIEW_DIR();

// REVIEW_DIR / "YYYY-MM-DD.json"; touches nothing.
std::filesystem::path path_for(const Date& date);

// A new document: "format", "date", "drafts", "questions", "answers", in that order.
Json _empty(const Date& date);

// The day's document without the lock: the empty document when there is no file (nothing is
// created); "drafts", "questions" and "answers" made lists when missing or of another kind.
// Throws StoreError when the file cannot be read or parsed, or is no object.
Json load(const Date& date);

namespace detail {
void update_document(const Date& date, const std::function<void(Json&)>& change);
}

// The day's read-modify-write: takes the day's lock (StoreError with BUSY_MESSAGE after
// LOCK_WAIT), loads the document, calls change with it, stamps "format" and "date", replaces
// the file atomically and releases the lock; returns what change returned. When loading,
// change or the write fails, the file stays as it was and the error passes through. Not
// re-entrant for one day.
template <class Change>
auto update(const Date& date, Change&& change) {
    using Result = std::invoke_result_t<Change&, Json&>;
    if constexpr (std::is_void_v<Result>) {
        detail::update_document(date, [&](Json& doc) { change(doc); });
    } else {
        std::optional<Result> result;
        detail::update_document(date, [&](Json& doc) { result.emplace(change(doc)); });
        return std::move(*result);
    }
}

// ---- Stamps -------------------------------------------------------------------------------

// The local time now as YYYY-MM-DDTHH:MM:SS.
std::string now_iso();

// prefix + "-" + eight random lower-case hexadecimal digits.
std::string new_id(std::string_view prefix);

// Appends {"at": now_iso(), "item": item_id, "kind": kind, then the details in order} to the
// document's "answers" (in memory only; callers use it inside update).
void log_answer(Json& doc, const std::string& item_id, const std::string& kind,
                std::initializer_list<std::pair<std::string, Json>> details = {});

}  // namespace docketry
