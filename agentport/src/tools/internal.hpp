// What the tools' sources and their tests share beyond the public header: the instruction text's
// fixed parts, the argument checks, the block and screenshot presentation, the inbox and saving
// steps, and the day words of the activity summary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agentport/images.hpp"
#include "agentport/tools.hpp"
#include "foundation/json.hpp"
#include "foundation/numbers.hpp"
#include "foundation/time.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "quillbrook_core/time_blocks/blocks.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"

namespace agentport::tools {

// ---- Prompts and instruction text
// ----------------------------------------------------------------

// The instructions around their step 2 (STEP_SCREENSHOTS) and closing note (PERMISSION_NOTE).
extern const char* const _INSTRUCTIONS_HEAD;
extern const char* const _INSTRUCTIONS_TAIL;

// ---- Argument checks and shared helpers
// ----------------------------------------------------------

// The day under key: refuses a missing or empty value ("Give date as YYYY-MM-DD.") and text that
// is no ISO 8601 calendar date. Nothing is made of the text but a Date, so no client text ever
// reaches a file name.
foundation::Date _date(const Json& args, std::string_view key = "date");
// The whole number under key, clamped to low..high; default when the key is missing. Refuses
// what is no whole number (null included) with "<key> must be a whole number.".
std::int64_t _int(const Json& args, std::string_view key, std::int64_t default_value,
                  std::int64_t low, std::int64_t high);
// "HH:MM" of a date-time; "" for none.
std::string _hm(const std::optional<foundation::LocalDateTime>& dt);
// Refuses when the recorder has never run on this computer (no log folder).
void _data_ready();
// An argument as trimmed text: false values ("" for missing, null, false, 0, "", [], {}) give "".
std::string _arg_text(const Json& args, std::string_view key);
// An argument as a refusal shows it: _arg_text quoted for a text or a false value, any other
// value as the client sent it (true, 7.5, ["a"]).
std::string _shown_arg(const Json& args, std::string_view key);
// The sentence for a day whose entries file cannot be read, with the reason (why).
std::string _entries_unreadable(const foundation::Date& date, std::string_view why);
// The label the connected client's writes carry: client_label of current_client, never the
// label of the system's own planners (a client naming itself so is "An AI app").
std::string _source();

// ---- Block presentation
// --------------------------------------------------------------------------

// The block's activity mix as at most four rows {percent, app, title[, file]}.
Json _activity(const quillbrook_core::time_blocks::TimeBlock& block);
// The place of a recorded path or address, query and fragment of web addresses dropped, at most
// 200 characters.
std::string _where(const Json& file_path);

// ---- Screenshots
// ---------------------------------------------------------------------------------

// The record's image file inside the screenshot folder, or none when nothing is there or the
// stored path leads outside the screenshot folder (absolute, "..", or through a link).
std::optional<std::filesystem::path> _screenshot_file(
    const foundation::Date& date,
    const quillbrook_core::screenshot_memory::ScreenshotRecord& record);
// The picture as an image content block: {type "image", data (base64 JPEG, quality 80),
// mimeType "image/jpeg"}.
Json _jpeg_block(const images::Image& img);
// At most n of the items, evenly spread, the first and the last included.
template <class T>
std::vector<T> _spread(const std::vector<T>& items, std::size_t n);

// ---- The inbox
// -----------------------------------------------------------------------------------

Json _inbox_item(const Json& item, std::string_view kind);
Json _inbox_for_day(const foundation::Date& date);

// ---- Saving
// --------------------------------------------------------------------------------------

// What a refusal for new time over a saved entry adds: the saved entry is the user's to change.
inline constexpr const char* SAVED_ENTRY_STAYS =
    "No tool changes a saved entry: change the new one, or ask the user to change the saved one "
    "in Quillbrook.";
// Refuses with SUGGEST_ONLY unless the user lets the AI save.
void _may_save();
Json _entry_out(const quillbrook_core::time_blocks::TimeEntry& entry);
std::vector<std::string> _available_activities();
bool _activities_required();
std::optional<std::string> _entry_activity(const quillbrook_core::time_blocks::TimeEntry& entry);

// ---- Setup
// ---------------------------------------------------------------------------------------

Json _catch_up_status();

// ---- Call descriptions
// ---------------------------------------------------------------------------

// A day as the screens show it ("Tue, Mar 4"), or "a day" for anything that is not an ISO
// calendar date. raw is absent (nullptr) or any value.
std::string _day_words(const Json* raw);

template <class T>
std::vector<T> _spread(const std::vector<T>& items, std::size_t n) {
    const std::size_t count = items.size();
    if (count <= n) {
        return items;
    }
    if (n <= 1) {
        return {items.front()};
    }
    std::vector<T> picked;
    picked.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double exact = static_cast<double>(i * (count - 1)) / static_cast<double>(n - 1);
        picked.push_back(items[static_cast<std::size_t>(foundation::round_half_even(exact))]);
    }
    return picked;
}

}  // namespace agentport::tools
