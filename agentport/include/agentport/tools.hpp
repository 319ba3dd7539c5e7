// The AI tools the server offers, and the AI call log: every tool call as one JSON line, read
// back for the desktop screens and turned into plain sentences.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agentport/protocol.hpp"
#include "foundation/json.hpp"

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

// The most screenshots one look at a block shows.
inline constexpr int SHEET_MAX = 6;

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

// Appends one call record ({at, client, tool, args, ok}) to the log, under the log's lock file,
// and trims the log to its last ACTIVITY_KEEP lines once it holds more than 2,500. A log that
// is not UTF-8 is moved aside first ("unreadable-activity-HHMMSS.jsonl"). Throws
// foundation::files::FileError when the record cannot be written (the lock busy included); a
// trim that fails is left for the next call.
void log_call(const std::string& client, const std::string& tool, const Json& args, bool ok = true);

// The records of the log's last limit lines, oldest first; lines that do not parse are skipped.
// A missing or unreadable log gives none (one that is not UTF-8 is moved aside); a limit of 0
// or less gives none.
std::vector<Json> recent_activity(int limit = 50);

// The display name of the AI application behind a client text: "Claude", "Claude Code", the
// client word title-cased, or "An AI app" when there is none.
std::string client_label(std::string_view client);

// The newest successful "post_drafts_and_questions" record of the last ACTIVITY_KEEP lines.
std::optional<Json> last_catch_up();

// ---- Call descriptions and the activity summary ------------------------------------------------

// Calls that count as screenshot looks, merged in the summary when close together.
inline constexpr std::array<std::string_view, 2> LOOKS = {"get_block_screenshots",
                                                          "get_screenshot"};
// The largest gap, in minutes, between two looks that are merged.
inline constexpr int GROUP_MINUTES = 15;

// A day as the screens show it ("Tue, Mar 4"), or "a day" for anything that is not an ISO
// calendar date. raw is absent (nullptr) or any value.
std::string _day_words(const Json* raw);

// One sentence, without a full stop, for one call record.
std::string describe_call(const Json& record);

// The newest actions of the records (oldest first, as the log gives them), newest first, at
// most limit items of {at, client, text}; bursts of looks at one day become one item.
std::vector<Json> summarize_activity(const std::vector<Json>& records, int limit = 15);

}  // namespace agentport::tools
