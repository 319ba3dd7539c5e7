// Per-day decisions about stretches of time, and which decision speaks for a given block.
#include <algorithm>

#include "foundation/errors.hpp"
#include "foundation/time.hpp"
#include "internal.hpp"

namespace quillbrook_core::screenshot_memory {

namespace fs = std::filesystem;

namespace {

detail::DayCache<BlockStateRecord> g_block_state_cache;

LocalDateTime time_member(const Json& data, const char* key) {
    const Json* value = foundation::find(data, key);
    if (!value) {
        throw foundation::ValueError(std::string("block state has no '") + key + "'");
    }
    if (!value->is_string()) {
        throw foundation::ValueError(std::string("block state member '") + key + "' is not text");
    }
    return LocalDateTime::fromisoformat(value->get<std::string>());
}

Json text_member(const Json& data, const char* key) {
    const Json* value = foundation::find(data, key);
    return value ? *value : Json("");
}

std::vector<BlockStateRecord> load_day(const Date& date, bool& unreadable) {
    return detail::load_day(_block_state_path(date), g_block_state_cache, unreadable);
}

// The lock file's path, its folder made.
fs::path prepared_lock_path(const Date& date) {
    foundation::files::ensure_dir(_block_state_path(date).parent_path());
    return _block_state_lock_path(date);
}

// The day's writers one at a time: this process's on the path's mutex, then every process's on
// the lock file beside the day file.
class DayWriteLock {
  public:
    explicit DayWriteLock(const Date& date)
        : in_process_(_block_state_path(date)),
          file_(prepared_lock_path(date), {.wait_seconds = BLOCK_STATE_LOCK_WAIT_SECONDS,
                                           .poll_seconds = BLOCK_STATE_LOCK_POLL_SECONDS,
                                           .stale_seconds = BLOCK_STATE_LOCK_STALE_SECONDS}) {
        if (!file_.acquire()) {
            throw BlockStateError("The block states of " + date.isoformat() +
                                  " are being changed by another program, so the change was not "
                                  "saved; try again in a moment.");
        }
    }

  private:
    foundation::files::PathLock in_process_;
    foundation::files::LockFile file_;
};

std::string unreadable_message(const Date& date) {
    return "The block states of " + date.isoformat() + " (" +
           _block_state_path(date).filename().string() +
           ") cannot be read, so the change was not saved; the file was left as it is.";
}

}  // namespace

Json BlockStateRecord::to_dict() const {
    Json row = Json::object();
    row["block_start"] = block_start.isoformat();
    row["block_end"] = block_end.isoformat();
    row["state"] = state;
    row["reason"] = reason;
    row["updated_at"] = updated_at.isoformat();
    return row;
}

BlockStateRecord BlockStateRecord::from_dict(const Json& data) {
    if (!data.is_object()) {
        throw foundation::ValueError("block state is not an object");
    }
    BlockStateRecord record;
    record.block_start = time_member(data, "block_start");
    record.block_end = time_member(data, "block_end");
    record.state = text_member(data, "state");
    record.reason = text_member(data, "reason");
    record.updated_at = time_member(data, "updated_at");
    return record;
}

fs::path _block_state_path(const Date& date) {
    const std::string day = date.isoformat();
    return STATE_ROOT / day / ("block_state_" + day + ".json");
}

fs::path _block_state_lock_path(const Date& date) {
    const std::string day = date.isoformat();
    return STATE_ROOT / day / ("block_state_" + day + ".lock");
}

std::vector<BlockStateRecord> load_block_state(const Date& date) {
    bool unreadable = false;
    return load_day(date, unreadable);
}

void save_block_state(const Date& date, const std::vector<BlockStateRecord>& records) {
    const DayWriteLock lock(date);
    detail::save_day(_block_state_path(date), records, g_block_state_cache);
}

bool _block_matches(const BlockStateRecord& record, const LocalDateTime& block_start,
                    const LocalDateTime& block_end) {
    return record.block_start == block_start && record.block_end == block_end;
}

double covered_share(const std::vector<BlockStateRecord>& records, const LocalDateTime& block_start,
                     const LocalDateTime& block_end) {
    const double total = (block_end - block_start).total_seconds();
    if (total <= 0) {
        return 0.0;
    }
    std::vector<std::pair<LocalDateTime, LocalDateTime>> spans;
    for (const BlockStateRecord& record : records) {
        if (record.block_start < block_end && record.block_end > block_start) {
            spans.emplace_back(std::max(record.block_start, block_start),
                               std::min(record.block_end, block_end));
        }
    }
    std::sort(spans.begin(), spans.end());
    double covered = 0.0;
    LocalDateTime cursor = block_start;
    for (auto [start, end] : spans) {
        start = std::max(start, cursor);
        if (end > start) {
            covered += (end - start).total_seconds();
            cursor = end;
        }
    }
    return covered / total;
}

std::optional<BlockStateRecord> _record_for(const std::vector<BlockStateRecord>& records,
                                            const LocalDateTime& block_start,
                                            const LocalDateTime& block_end) {
    for (const BlockStateRecord& record : records) {
        if (_block_matches(record, block_start, block_end)) {
            return record;
        }
    }
    const BlockStateRecord* best = nullptr;
    double best_share = 0.0;
    for (const BlockStateRecord& record : records) {
        const double share = covered_share({record}, block_start, block_end);
        if (share > best_share) {
            best = &record;
            best_share = share;
        }
    }
    if (best && best_share >= COVERS) {
        return *best;
    }
    return std::nullopt;
}

std::optional<BlockStateRecord> get_block_state_record(const Date& date,
                                                       const LocalDateTime& block_start,
                                                       const LocalDateTime& block_end) {
    return _record_for(load_block_state(date), block_start, block_end);
}

bool is_block_suppressed(const Date& date, const LocalDateTime& block_start,
                         const LocalDateTime& block_end) {
    const std::optional<BlockStateRecord> record =
        get_block_state_record(date, block_start, block_end);
    return record && record->state == "suppressed";
}

void update_block_state(const Date& date,
                        const std::function<bool(std::vector<BlockStateRecord>&)>& change) {
    const fs::path path = _block_state_path(date);
    // The whole read-modify-write is one step for every writer of the day.
    const DayWriteLock lock(date);
    bool unreadable = false;
    std::vector<BlockStateRecord> records = load_day(date, unreadable);
    if (unreadable) {
        throw BlockStateError(unreadable_message(date));
    }
    if (!change(records)) {
        return;
    }
    if (!detail::save_day(path, records, g_block_state_cache)) {
        if (!_unread_day_files().count(path)) {
            throw BlockStateError("The block states of " + date.isoformat() +
                                  " could not be written, so the change was not saved.");
        }
        throw BlockStateError(unreadable_message(date));
    }
}

void upsert_block_state(const Date& date, const LocalDateTime& block_start,
                        const LocalDateTime& block_end, const std::string& state,
                        const std::string& reason) {
    update_block_state(date, [&](std::vector<BlockStateRecord>& records) {
        const LocalDateTime now = foundation::clock::now();
        const auto match = std::find_if(records.begin(), records.end(), [&](const auto& record) {
            return _block_matches(record, block_start, block_end);
        });
        if (match != records.end()) {
            match->state = state;
            match->reason = reason;
            match->updated_at = now;
        } else {
            records.push_back({block_start, block_end, state, reason, now});
        }
        return true;
    });
}

}  // namespace quillbrook_core::screenshot_memory
