// Settled time, hours tracked and entered, and the day's waiting inbox items.
#include <algorithm>

#include "foundation/files.hpp"
#include "internal.hpp"
#include "quillbrook_core/day_status.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"
#include "quillbrook_core/time_blocks/evidence.hpp"
#include "quillbrook_core/tracker/activity_log.hpp"

namespace quillbrook_core::day_status {

namespace fs = std::filesystem;
namespace sm = screenshot_memory;

namespace {

// The file parsed as JSON, or nullopt when it is missing, cannot be read or is not JSON (a
// byte-order mark included). One read.
std::optional<Json> read_json_once(const fs::path& path) {
    try {
        const std::optional<std::string> bytes = foundation::files::read_with_retries(path, 1);
        if (!bytes) {
            return std::nullopt;
        }
        return foundation::parse_json(*bytes, {.refuse_bom = true});
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool is_text(const Json& value, std::string_view text) {
    return value.is_string() && value.get_ref<const std::string&>() == text;
}

bool is_settling(const BlockStateRecord& record) {
    return is_text(record.state, "suppressed") ||
           (is_text(record.state, "resolved") && is_text(record.reason, SETTLED_REASON));
}

}  // namespace

std::vector<BlockStateRecord> settled_records(const Date& date) {
    std::vector<BlockStateRecord> records = sm::load_block_state(date);
    std::erase_if(records, [](const BlockStateRecord& record) { return !is_settling(record); });
    return records;
}

std::set<std::pair<LocalDateTime, LocalDateTime>> settled_keys(const Date& date) {
    std::set<std::pair<LocalDateTime, LocalDateTime>> keys;
    for (const BlockStateRecord& record : settled_records(date)) {
        keys.emplace(record.block_start, record.block_end);
    }
    return keys;
}

bool is_settled(const std::vector<BlockStateRecord>& records, const LocalDateTime& start,
                const LocalDateTime& end) {
    return sm::covered_share(records, start, end) >= sm::COVERS;
}

double hours_tracked(const Date& date) {
    const std::optional<Json> log = read_json_once(tracker::log_path_for_date(date));
    // A log that is no list (an object, a bare value) holds no samples.
    if (!log || !log->is_array()) {
        return 0.0;
    }
    // Active samples the user was away for are not time tracked.
    const std::vector<bool> away = time_blocks::away_samples(*log);
    std::int64_t active = 0;
    for (std::size_t i = 0; i < log->size(); ++i) {
        const Json* type = foundation::find((*log)[i], "type");
        active += type && is_text(*type, "active") && !away[i] ? 1 : 0;
    }
    return static_cast<double>(active * SAMPLE_SECONDS) / 3600.0;
}

double hours_entered(const Date& date, const ProjectList& projects) {
    double hours = 0.0;
    for (const time_blocks::TimeEntry& entry : time_blocks::load_entries_for_date(date, projects)) {
        hours += entry.duration_hours();
    }
    return hours;
}

fs::path REVIEW_DIR() {
    return sm::STATE_ROOT / "review";
}

int inbox_waiting(const Date& date) {
    const std::optional<Json> document =
        read_json_once(REVIEW_DIR() / (date.isoformat() + ".json"));
    if (!document || !document->is_object()) {
        return 0;
    }
    int waiting = 0;
    for (const WaitingStatuses& list : _WAITING) {
        const Json* items = foundation::find(*document, list.list);
        // Only a list holds items: the elements of an object or a text are never item maps.
        if (!items || !items->is_array()) {
            continue;
        }
        for (const Json& item : *items) {
            const Json* status = foundation::find(item, "status");
            const Json* heads_up = foundation::find(item, "heads_up");
            const bool status_waits =
                status && std::any_of(list.statuses.begin(), list.statuses.end(),
                                      [&](std::string_view s) { return is_text(*status, s); });
            if (status_waits && !(heads_up && foundation::truthy(*heads_up))) {
                ++waiting;
            }
        }
    }
    return waiting;
}

}  // namespace quillbrook_core::day_status
