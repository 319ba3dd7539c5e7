// Day fingerprints and the per-target sent files.
#include <algorithm>
#include <mutex>

#include "../time_blocks/internal.hpp"
#include "foundation/clock.hpp"
#include "foundation/crypto.hpp"
#include "foundation/errors.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/day_status.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"
#include "quillbrook_core/time_blocks/evidence.hpp"

namespace quillbrook_core::day_status {

namespace fs = std::filesystem;
using foundation::files::FileError;

namespace {

// Marks of this process queue here before they try a target's lock file.
std::mutex g_mark_mutex;

Json fresh_document() {
    return Json{{"version", 1}, {"days", Json::object()}};
}

// A usable sent document: a map whose "days" is a map.
bool is_usable(const Json& document) {
    const Json* days = foundation::find(document, "days");
    return days && days->is_object();
}

// Whether the record marks its day as sent: present and not empty.
bool counts_as_sent(const Json* record) {
    return record && foundation::truthy(*record);
}

std::string fingerprint_of(const std::vector<Json>& rows) {
    std::vector<std::string> lines;
    lines.reserve(rows.size());
    for (const Json& row : rows) {
        lines.push_back(_canonical_line(row));
    }
    std::sort(lines.begin(), lines.end());
    return foundation::crypto::sha256_hex(foundation::text::join(lines, "\n")).substr(0, 16);
}

// Whether the rows' fingerprint differs from the one a sent day's record stored (a record
// without one always differs).
bool differs_from(const Json& record, const std::vector<Json>& rows) {
    const Json* stored = foundation::find(record, "fingerprint");
    return !stored || *stored != Json(fingerprint_of(rows));
}

}  // namespace

SentFileUnreadable::SentFileUnreadable(const fs::path& path, const std::string& why)
    : FileError(path.filename().string() + " " + why +
                    ", so the day was not marked as sent; the file is kept as it is.",
                EIO, path) {}

SentFileBusy::SentFileBusy(fs::path lock_path)
    : FileError("The sent status is busy; try again in a moment.", EBUSY, std::move(lock_path)) {}

fs::path SENT_DIR() {
    return screenshot_memory::STATE_ROOT / "sent";
}

bool _is_target(std::string_view target) {
    if (target.empty() || target.size() > 40) {
        return false;
    }
    return std::all_of(target.begin(), target.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

std::vector<Json> day_rows(const Date& date) {
    const Json rows = time_blocks::read_entry_rows(date);
    std::vector<Json> counted;
    if (rows.empty()) {
        return counted;
    }
    std::set<std::string> private_keys;
    for (const std::string& number : project_data::private_project_numbers()) {
        private_keys.insert(project_data::_number_key(Json(number)));
    }
    for (const Json& row : rows) {
        // A live row of the current actor (when one is set): the rows the rebuilds replay.
        if (!time_blocks::_replayable_row(row)) {
            continue;
        }
        const Json* number = foundation::find(row, "project_number");
        if (private_keys.count(project_data::_number_key(number ? *number : Json())) > 0) {
            continue;
        }
        counted.push_back(row);
    }
    return counted;
}

std::string _canonical_line(const Json& row) {
    Json values = Json::array();
    for (const std::string_view key : FINGERPRINT_FIELDS) {
        const Json* value = foundation::find(row, key);
        values.push_back(value ? *value : Json());
    }
    // json.dumps's own form: ", " and ": ", floats as repr, NaN and Infinity as words, and
    // every character outside ' '..'~' as an escape, so each line is plain ASCII.
    return foundation::write_json(values);
}

std::string day_fingerprint(const Date& date, const std::optional<std::vector<Json>>& rows) {
    return rows ? fingerprint_of(*rows) : fingerprint_of(day_rows(date));
}

fs::path _sent_path(const std::string& target) {
    if (!_is_target(target)) {
        throw foundation::ValueError(TARGET_REFUSED);
    }
    return SENT_DIR() / (target + ".json");
}

Json _load_sent(const std::string& target) {
    if (!_is_target(target)) {
        return fresh_document();
    }
    try {
        const std::optional<std::string> bytes =
            foundation::files::read_with_retries(_sent_path(target), 1);
        if (bytes) {
            Json document = foundation::parse_json(*bytes, {.refuse_bom = true});
            if (is_usable(document)) {
                return document;
            }
        }
    } catch (const std::exception&) {
        // Unreadable or not JSON: nothing was sent, as far as a reader can tell.
    }
    return fresh_document();
}

std::string mark_sent(const Date& date, const std::string& target,
                      const std::optional<std::vector<Json>>& rows) {
    const fs::path path = _sent_path(target);
    const std::string fingerprint = day_fingerprint(date, rows);

    std::lock_guard in_process(g_mark_mutex);
    foundation::files::ensure_dir(SENT_DIR());
    foundation::files::LockFile lock(SENT_DIR() / (target + ".lock"),
                                     {.wait_seconds = SENT_LOCK_WAIT_SECONDS,
                                      .poll_seconds = SENT_LOCK_POLL_SECONDS,
                                      .stale_seconds = SENT_LOCK_STALE_SECONDS});
    if (!lock.acquire()) {
        throw SentFileBusy(lock.path());
    }
    Json document = fresh_document();
    std::optional<std::string> bytes;
    try {
        bytes = foundation::files::read_with_retries(path, 1);
    } catch (const FileError&) {
        throw SentFileUnreadable(path, "cannot be read");
    }
    if (bytes) {
        try {
            document = foundation::parse_json(*bytes, {.refuse_bom = true});
        } catch (const foundation::JsonError&) {
            throw SentFileUnreadable(path, "is not valid JSON");
        }
        if (!is_usable(document)) {
            throw SentFileUnreadable(path, "does not hold a map of sent days");
        }
    }
    document["days"][date.isoformat()] =
        Json{{"fingerprint", fingerprint},
             {"sent_at", foundation::clock::now().isoformat('T', "seconds")}};
    foundation::files::replace_atomically(
        path, foundation::write_json(document, foundation::WriteOptions::indented(true)));
    return fingerprint;
}

std::optional<Json> sent_record(const Date& date, const std::string& target) {
    const Json document = _load_sent(target);
    const Json* record = foundation::find(document["days"], date.isoformat());
    if (!record || record->is_null()) {
        return std::nullopt;
    }
    return *record;
}

bool changed_since_sent(const Date& date, const std::string& target,
                        const std::optional<std::vector<Json>>& rows) {
    const std::optional<Json> record = sent_record(date, target);
    if (!counts_as_sent(record ? &*record : nullptr)) {
        return false;
    }
    return differs_from(*record, rows ? *rows : day_rows(date));
}

std::vector<Json> send_status(const std::string& target, int days_back,
                              const std::optional<ProjectList>& projects,
                              const std::optional<Date>& today) {
    const ProjectList live = projects ? *projects : project_data::load_projects();
    const Date last = today ? *today : foundation::clock::today();
    const Json document = _load_sent(target);
    const Json& days = document["days"];

    std::vector<Json> status;
    for (int offset = days_back; offset >= 1; --offset) {
        const Date day = last - foundation::Duration::from_days(offset);
        const Json* record = foundation::find(days, day.isoformat());
        const bool sent = counts_as_sent(record);
        std::optional<std::vector<Json>> rows;
        try {
            rows = day_rows(day);
        } catch (const time_blocks::EntriesUnreadable&) {
            // Unknown rows: neither "send" (they may be empty) nor "resend" (they may be as
            // sent). The day waits until its file can be read again.
        }
        if (rows && rows->empty() && !sent) {
            continue;
        }
        const bool ready = rows && day_ready(day, live);
        const bool changed = rows && sent && differs_from(*record, *rows);
        const char* action = !ready ? "wait" : !sent ? "send" : changed ? "resend" : "none";
        const Json* sent_at = sent ? foundation::find(*record, "sent_at") : nullptr;
        status.push_back(Json{{"date", day.isoformat()},
                              {"ready", ready},
                              {"entries", rows ? rows->size() : 0},
                              {"sent", sent_at ? *sent_at : Json()},
                              {"changed", changed},
                              {"action", action}});
    }
    return status;
}

}  // namespace quillbrook_core::day_status
