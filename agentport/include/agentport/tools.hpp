// The AI tools the server offers, and the AI call log: every tool call as one JSON line, read
// back for the desktop screens and turned into plain sentences.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agentport/images.hpp"
#include "agentport/protocol.hpp"
#include "foundation/json.hpp"
#include "foundation/numbers.hpp"
#include "foundation/time.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "quillbrook_core/time_blocks/blocks.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"

namespace agentport::tools {

using foundation::Json;
using protocol::Prompt;
using protocol::Tool;

// ---- The catalogue ---------------------------------------------------------------------------

// The tools and prompts the server serves, in their order, built once per process.
const std::vector<Tool>& TOOLS();
const std::vector<Prompt>& PROMPTS();
// The instruction text sent at "initialize", for the user's settings of the moment.
std::string instructions();

// The preference that lets AI clients see screenshots (only the JSON value true allows).
inline constexpr const char* PREF_SCREENSHOTS =
    quillbrook_core::screenshot_memory::AI_SCREENSHOTS_PREF;
// The furthest back the day listings look.
inline constexpr int MAX_DAYS_BACK = 60;
// Characters of a window title shown.
inline constexpr std::size_t TITLE_CHARS = 160;
// The smallest share of a block, in whole percent, shown as an activity row.
inline constexpr int MIX_MIN_PERCENT = 10;
// Name fragments of general-purpose programs (mail, chat, browsers, AI assistants, notes),
// whose window titles rarely say what the work was.
inline constexpr std::array<std::string_view, 23> GENERAL_APPS = {
    "outlook", "olk",     "hxmail",  "thunderbird", "teams",    "slack",   "zoom",    "webex",
    "chrome",  "msedge",  "firefox", "brave",       "opera",    "vivaldi", "claude",  "chatgpt",
    "codex",   "copilot", "onenote", "notepad",     "obsidian", "notion",  "evernote"};
// Match confidences for the screenshot advice: confident enough to skip a look (thorough), and
// too unsure not to look (quick).
inline constexpr double CONFIDENT = 0.85;
inline constexpr double UNSURE = 0.6;
// Screenshots to look at, by thoroughness ("quick" 2, "thorough" and anything else 4).
int SHEET_COUNT(std::string_view level);
// The default long edge of a contact sheet, in pixels.
inline constexpr int SHEET_LONG_EDGE = 1568;
// The most screenshots one look at a block shows.
inline constexpr int SHEET_MAX = 6;

inline constexpr const char* NO_SCREENSHOTS =
    "The user hasn't allowed AI to see Quillbrook screenshots. Work from window titles and file "
    "names, or ask the user to turn screenshots on for AI in Quillbrook Settings.";
inline constexpr const char* SUGGEST_ONLY =
    "The user set Quillbrook so their AI only suggests: put this in their inbox with "
    "post_drafts_and_questions instead (a draft for each entry, or a question with a not-work "
    "option), and they'll accept it in Quillbrook. Nothing was changed.";
// Where the product can be had, named when nothing has been recorded yet.
inline constexpr const char* PRODUCT_ADDRESS = "https://quillbrook.app";

// The schema pieces several tools share: a day, and one time entry.
const Json& DATE();
const Json& ENTRY();

// ---- Prompts and instruction text
// ----------------------------------------------------------------

// Step 2 of the instructions by key ("off", "quick", "thorough"); "thorough" for another key.
std::string_view STEP_SCREENSHOTS(std::string_view key);
// The closing note by AI permission: the suggest-only paragraph, or "" for any other value.
std::string_view PERMISSION_NOTE(std::string_view permission);
extern const char* const CATCH_UP_NAME;
extern const char* const CATCH_UP_SCHEDULE;
extern const char* const DAILY_CATCH_UP;
// The prompt that asks the AI client to schedule the daily catch-up.
const std::string& SET_UP_CATCH_UP();

// ---- The screenshot permission
// -------------------------------------------------------------------

// Whether the user lets AI clients see screenshots (read afresh).
bool screenshots_allowed();
void set_screenshots_allowed(bool allowed);

// ---- Block presentation and screenshot advice ------------------------------------------------

bool is_general_app(const std::optional<std::string_view>& app);
// {look, count}: whether to look at the block's screenshots, and how many.
Json screenshot_advice(const quillbrook_core::time_blocks::TimeBlock& block,
                       std::string_view level);

// ---- Screenshots
// ---------------------------------------------------------------------------------

// The screenshots laid out as one sheet, one column for one picture and two for more, each under
// a dark caption bar, scaled so that neither side passes long_edge.
images::Image contact_sheet(const std::vector<std::pair<std::filesystem::path, std::string>>& files,
                            int long_edge = SHEET_LONG_EDGE);

// ---- The tools
// -----------------------------------------------------------------------------------

Json find_backlog(const Json& args);
Json get_day(const Json& args);
Json get_block_screenshots(const Json& args);
Json get_screenshot(const Json& args);
Json get_setup(const Json& args);
Json get_inbox(const Json& args);
Json resolve_typed_answer(const Json& args);
Json save_entries(const Json& args);
Json post_drafts_and_questions(const Json& args);
Json mark_not_work(const Json& args);

// ---- The AI call log -------------------------------------------------------------------------

// STATE_ROOT / "agentport" / "activity.jsonl" (after quillbrook_core::init()).
std::filesystem::path ACTIVITY_LOG();
// Lines a trim keeps, and lines last_catch_up looks at.
inline constexpr int ACTIVITY_KEEP = 2000;
// A trim happens once the log holds more than ACTIVITY_KEEP + ACTIVITY_TRIM_SLACK lines.
inline constexpr int ACTIVITY_TRIM_SLACK = 500;

// Lower-case client words and the display names of their AI applications.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> CLIENT_NAMES = {{
    {"claude-ai", "Claude"},
    {"claude-code", "Claude Code"},
    {"codex", "Codex"},
    {"codex-mcp-client", "Codex"},
    {"chatgpt", "ChatGPT"},
    {"cursor", "Cursor"},
}};

// What a call record keeps: every text (keys included) cut to its first LOG_TEXT_CHARS
// characters, and about LOG_RECORD_BYTES of the record written whole; past that an object keeps
// no more members and a list goes on with nulls (at most LOG_PADDING in a record), so that its
// length still reads. An object's plain members come before its lists and objects.
inline constexpr std::size_t LOG_TEXT_CHARS = 300;
inline constexpr std::size_t LOG_RECORD_BYTES = 8000;
inline constexpr std::size_t LOG_PADDING = 1000;

// Appends one call record ({at, client, tool, args, ok}, cut as above) to the log, under the
// log's lock file, and trims the log to its last ACTIVITY_KEEP lines once it holds more than
// 2,500; a longer line an older version wrote is written again cut. A log that is not UTF-8 is
// moved aside first ("unreadable-activity-HHMMSS.jsonl"). Reads the log from its end, at most
// as far back as a trim keeps. Throws foundation::files::FileError when the record cannot be
// written (the lock busy included); a trim that fails is left for the next call.
void log_call(const std::string& client, const std::string& tool, const Json& args, bool ok = true);

// The records of the log's last limit lines, oldest first; lines that do not parse are skipped.
// Only those lines are read. A missing or unreadable log gives none (one whose lines read are
// not UTF-8 is moved aside); a limit of 0 or less gives none.
std::vector<Json> recent_activity(int limit = 50);

// The display name of the AI application behind a client text: "Claude", "Claude Code", the
// client word title-cased, or "An AI app" when there is none.
std::string client_label(std::string_view client);

// The newest successful "post_drafts_and_questions" record of the last ACTIVITY_KEEP lines,
// read from the end up to the first match.
std::optional<Json> last_catch_up();

// ---- Files that cannot be read
// -------------------------------------------------------------------

// The key of get_setup's answer that lists, as sentences for the user, the files that cannot be
// read (quillbrook_core::notices::unreadable_files); present only when there is one.
inline constexpr const char* SETUP_PROBLEMS = "problems";

// Writes a line to standard error, the tool server's log, for each such file, once per change
// of the file. Never throws.
void log_unreadable_files();

// ---- Call descriptions and the activity summary ------------------------------------------------

// Calls that count as screenshot looks, merged in the summary when close together.
inline constexpr std::array<std::string_view, 2> LOOKS = {"get_block_screenshots",
                                                          "get_screenshot"};
// The largest gap, in minutes, between two looks that are merged.
inline constexpr int GROUP_MINUTES = 15;

// One sentence, without a full stop, for one call record.
std::string describe_call(const Json& record);

// The newest actions of the records (oldest first, as the log gives them), newest first, at
// most limit items of {at, client, text}; bursts of looks at one day become one item.
std::vector<Json> summarize_activity(const std::vector<Json>& records, int limit = 15);

}  // namespace agentport::tools
