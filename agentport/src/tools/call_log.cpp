// The AI call log: one JSON line per tool call, appended and trimmed under the log's lock file,
// read back afresh by every reader.
#include <algorithm>
#include <string>
#include <system_error>

#include "agentport/tools.hpp"
#include "foundation/clock.hpp"
#include "foundation/files.hpp"
#include "foundation/text.hpp"
#include "foundation/time.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace agentport::tools {

namespace {

namespace fs = std::filesystem;
namespace files = foundation::files;

// Tool servers of two AI applications may append at once; a trim replaces the file, so every
// writer holds the lock from its read to its write.
constexpr files::LockPolicy LOG_LOCK{
    .wait_seconds = 5.0, .poll_seconds = 0.05, .stale_seconds = 30.0};
// A reader that finds the log unreadable moves it aside only when the lock is free soon.
constexpr files::LockPolicy READER_LOCK{
    .wait_seconds = 0.5, .poll_seconds = 0.05, .stale_seconds = 30.0};

fs::path lock_path() {
    fs::path path = ACTIVITY_LOG();
    path += ".lock";
    return path;
}

// The lines of the log, split at LF, CR LF or CR; no final empty line for a final break.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

// The log's bytes, or nullopt when there is none or it cannot be read.
std::optional<std::string> read_log() {
    try {
        return files::read_with_retries(ACTIVITY_LOG(), 1);
    } catch (const files::FileError&) {
        return std::nullopt;
    }
}

// Keeps an unreadable log under another name, so that nothing is ever written over it. The
// caller holds the lock.
void move_aside(const fs::path& log) {
    const fs::path kept = files::aside_path(log);
    std::error_code error;
    fs::rename(log, kept, error);
    if (error) {
        throw files::FileError("The AI call log is unreadable and cannot be moved aside to " +
                                   kept.string() + ": " + error.message() + ".",
                               error.value(), log);
    }
}

// Whether the bytes may stand as a log: plain text lines. A log written here is ASCII; one that
// is not even UTF-8 was damaged outside.
bool readable(const std::string& bytes) {
    return foundation::text::is_valid_utf8(bytes);
}

}  // namespace

fs::path ACTIVITY_LOG() {
    return quillbrook_core::screenshot_memory::STATE_ROOT / "agentport" / "activity.jsonl";
}

void log_call(const std::string& client, const std::string& tool, const Json& args, bool ok) {
    const fs::path log = ACTIVITY_LOG();
    files::ensure_dir(log.parent_path());

    Json record = Json::object();
    record["at"] = foundation::clock::now().replace({.microsecond = 0}).isoformat();
    record["client"] = client.empty() ? "unknown" : client;
    record["tool"] = tool;
    record["args"] = args;
    record["ok"] = ok;
    std::string line = foundation::write_json(record);

    const files::PathLock in_process(log);  // writers of this process take turns first
    files::LockFile lock(lock_path(), LOG_LOCK);
    if (!lock.acquire()) {
        throw files::FileError("The AI call log is busy; the call was not logged.", EBUSY, log);
    }

    // What the file holds before this record; when it cannot be read the record is appended
    // all the same and the trim waits for a later call.
    std::optional<std::string> existing;
    bool known = true;
    try {
        existing = files::read_with_retries(log, 1);
    } catch (const files::FileError&) {
        known = false;
    }
    if (existing && !readable(*existing)) {
        move_aside(log);
        existing.reset();
    }
    // A last line cut short by a failed write must not swallow this record.
    if (existing && !existing->empty() && existing->back() != '\n' && existing->back() != '\r') {
        line.insert(line.begin(), '\n');
    }
    files::append_line(log, line);
    if (!known) {
        return;
    }

    // Trim: the file now holds its old lines and this one.
    std::string after = existing ? std::move(*existing) : std::string();
    after += line;
    after += '\n';
    const std::vector<std::string_view> lines = split_lines(after);
    const std::size_t keep = ACTIVITY_KEEP;
    if (lines.size() <= keep + ACTIVITY_TRIM_SLACK) {
        return;
    }
    std::string kept;
    for (std::size_t i = lines.size() - keep; i < lines.size(); ++i) {
        kept += lines[i];
        kept += '\n';
    }
    try {
        files::replace_atomically(log, kept);
    } catch (const files::FileError&) {
        // The appended line stays; the next call tries the trim again.
    }
}

std::vector<Json> recent_activity(int limit) {
    std::optional<std::string> bytes = read_log();
    if (!bytes) {
        return {};
    }
    if (!readable(*bytes)) {
        // Counts as empty; kept aside, unless a writer is busy with it right now.
        try {
            const files::PathLock in_process(ACTIVITY_LOG());
            files::LockFile lock(lock_path(), READER_LOCK);
            if (lock.acquire()) {
                const std::optional<std::string> again = read_log();
                if (again && !readable(*again)) {
                    move_aside(ACTIVITY_LOG());
                }
            }
        } catch (const std::exception&) {
            // Left where it is; still counts as empty.
        }
        return {};
    }
    if (limit <= 0) {
        return {};
    }
    const std::vector<std::string_view> lines = split_lines(*bytes);
    const auto wanted = static_cast<std::size_t>(limit);
    const std::size_t first = lines.size() > wanted ? lines.size() - wanted : 0;
    std::vector<Json> records;
    for (std::size_t i = first; i < lines.size(); ++i) {
        try {
            records.push_back(foundation::parse_json(lines[i]));
        } catch (const foundation::JsonError&) {
            // Blank, half-written or damaged: skipped.
        }
    }
    return records;
}

std::string client_label(std::string_view client) {
    const std::size_t blank = client.find(' ');
    const std::string word = foundation::text::strip(client.substr(0, blank));
    if (word.empty() || word == "unknown") {
        return "An AI app";
    }
    const std::string lowered = foundation::text::lower(word);
    if (lowered.starts_with("local-agent-mode")) {
        return "Claude";
    }
    for (const auto& [key, label] : CLIENT_NAMES) {
        if (lowered == key) {
            return std::string(label);
        }
    }
    std::string spaced = word;
    std::replace(spaced.begin(), spaced.end(), '-', ' ');
    std::replace(spaced.begin(), spaced.end(), '_', ' ');
    return foundation::text::title(spaced);
}

std::optional<Json> last_catch_up() {
    const std::vector<Json> records = recent_activity(ACTIVITY_KEEP);
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        if (!it->is_object()) {
            continue;
        }
        const Json* tool = foundation::find(*it, "tool");
        const Json* ok = foundation::find(*it, "ok");
        if (tool && *tool == "post_drafts_and_questions" && (!ok || *ok == true)) {
            return *it;
        }
    }
    return std::nullopt;
}

}  // namespace agentport::tools
