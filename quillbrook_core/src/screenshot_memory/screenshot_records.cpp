// The per-day screenshot records: the day file beside the day's images, a cache of loaded days,
// the list of days, the span lookup and deletion.
#include <unistd.h>

#include <algorithm>

#include "foundation/errors.hpp"
#include "internal.hpp"

namespace quillbrook_core::screenshot_memory {

namespace fs = std::filesystem;

namespace {

detail::DayCache<ScreenshotRecord> g_screenshot_record_cache;

// Whether the path lies inside the folder, both taken lexically.
bool inside(const fs::path& folder, const fs::path& path) {
    const fs::path base = fs::absolute(folder).lexically_normal();
    const fs::path target = fs::absolute(path).lexically_normal();
    const fs::path relative = target.lexically_relative(base);
    return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

// Deletes the record's image when it lies inside its day folder; every failure is ignored.
void delete_image(const ScreenshotRecord& record, const Date& date) {
    const fs::path day_folder = SCREENSHOT_ROOT / date.isoformat();
    const fs::path image = record.absolute_image_path(date);
    try {
        if (inside(day_folder, image)) {
            ::unlink(image.c_str());  // never a folder
        }
    } catch (const std::exception&) {
        // The record goes all the same.
    }
}

bool in_span(const ScreenshotRecord& record, const LocalDateTime& start, const LocalDateTime& end) {
    return start <= record.timestamp && record.timestamp < end;
}

// Removes the records the predicate picks, with their images, and saves the day when any went.
template <class Pick>
int remove_records(const Date& date, Pick pick) {
    foundation::files::PathLock lock(_screenshot_metadata_path(date));
    std::vector<ScreenshotRecord> records = load_screenshot_records(date);
    std::vector<ScreenshotRecord> kept;
    int removed = 0;
    for (ScreenshotRecord& record : records) {
        if (pick(record)) {
            delete_image(record, date);
            ++removed;
        } else {
            kept.push_back(std::move(record));
        }
    }
    if (removed > 0) {
        save_screenshot_records(date, kept);
    }
    return removed;
}

}  // namespace

Json ScreenshotRecord::to_dict() const {
    Json row = Json::object();
    row["screenshot_id"] = screenshot_id;
    row["timestamp"] = timestamp.isoformat();
    row["app"] = app;
    row["title"] = title;
    row["image_path"] = image_path;
    row["capture_type"] = capture_type;
    row["hash"] = hash;
    row["kept_after_prune"] = kept_after_prune;
    return row;
}

ScreenshotRecord ScreenshotRecord::from_dict(const Json& data) {
    if (!data.is_object()) {
        throw foundation::ValueError("screenshot record is not an object");
    }
    const Json* timestamp = foundation::find(data, "timestamp");
    if (!timestamp || !timestamp->is_string()) {
        throw foundation::ValueError("screenshot record has no timestamp");
    }
    ScreenshotRecord record;
    record.timestamp = LocalDateTime::fromisoformat(timestamp->get<std::string>());
    // Missing, null and a value of another kind, which the field cannot hold, give the default:
    // the row is kept, not refused over a member it does not need.
    record.screenshot_id = foundation::string_member(data, "screenshot_id", "");
    record.app = foundation::string_member(data, "app", "");
    record.title = foundation::string_member(data, "title", "");
    record.image_path = foundation::string_member(data, "image_path", "");
    record.capture_type = foundation::string_member(data, "capture_type", "event_capture");
    record.hash = foundation::string_member(data, "hash", "");
    // Another kind counts as the flag it stands for wherever the record is used (0 is "not
    // kept"), as the stored value would.
    const Json* kept = foundation::find(data, "kept_after_prune");
    if (kept && !kept->is_null()) {
        record.kept_after_prune = foundation::truthy(*kept);
    }
    return record;
}

fs::path ScreenshotRecord::absolute_image_path(const Date& date) const {
    return SCREENSHOT_ROOT / date.isoformat() / image_path;
}

fs::path _screenshot_metadata_path(const Date& date) {
    const std::string day = date.isoformat();
    return SCREENSHOT_ROOT / day / ("screenshots_" + day + ".json");
}

std::optional<foundation::files::Stamp> _file_stamp(const fs::path& path) {
    try {
        return foundation::files::stamp_of(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::int64_t> _file_mtime_ns(const fs::path& path) {
    const std::optional<foundation::files::Stamp> stamp = _file_stamp(path);
    if (!stamp) {
        return std::nullopt;
    }
    return stamp->mtime_ns;
}

std::vector<ScreenshotRecord> load_screenshot_records(const Date& date) {
    bool unreadable = false;
    return detail::load_day(_screenshot_metadata_path(date), g_screenshot_record_cache, unreadable);
}

void save_screenshot_records(const Date& date, const std::vector<ScreenshotRecord>& records) {
    detail::save_day(_screenshot_metadata_path(date), records, g_screenshot_record_cache);
}

void update_screenshot_records(const Date& date,
                               const std::function<bool(std::vector<ScreenshotRecord>&)>& change) {
    const fs::path path = _screenshot_metadata_path(date);
    foundation::files::PathLock lock(path);
    bool unreadable = false;
    std::vector<ScreenshotRecord> records =
        detail::load_day(path, g_screenshot_record_cache, unreadable);
    if (unreadable) {
        throw ScreenshotRecordsNotSaved("The screenshot records " + path.string() +
                                        " cannot be read, so the change was not saved; the "
                                        "file is left as it is.");
    }
    if (change(records) && !detail::save_day(path, records, g_screenshot_record_cache)) {
        throw ScreenshotRecordsNotSaved("The screenshot records " + path.string() +
                                        " could not be written, so the change was not saved.");
    }
}

void _forget_screenshot_records(const Date& date) {
    g_screenshot_record_cache.drop(_screenshot_metadata_path(date));
}

std::vector<Date> list_screenshot_dates() {
    std::vector<Date> dates;
    if (!fs::exists(SCREENSHOT_ROOT)) {
        return dates;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(SCREENSHOT_ROOT)) {
        std::error_code error;
        if (!entry.is_directory(error) || error) {
            continue;
        }
        try {
            dates.push_back(Date::fromisoformat(entry.path().filename().string()));
        } catch (const std::exception&) {
            // Not a day folder.
        }
    }
    std::sort(dates.begin(), dates.end());
    return dates;
}

std::vector<ScreenshotRecord> screenshots_for_timerange(const Date& date,
                                                        const LocalDateTime& start,
                                                        const LocalDateTime& end) {
    std::vector<ScreenshotRecord> found;
    for (ScreenshotRecord& record : load_screenshot_records(date)) {
        if (record.kept_after_prune && in_span(record, start, end)) {
            found.push_back(std::move(record));
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const ScreenshotRecord& a, const ScreenshotRecord& b) {
                         return a.timestamp < b.timestamp;
                     });
    return found;
}

int delete_screenshots_for_timerange(const Date& date, const LocalDateTime& start,
                                     const LocalDateTime& end) {
    return remove_records(
        date, [&](const ScreenshotRecord& record) { return in_span(record, start, end); });
}

bool delete_screenshot_by_id(const Date& date, const std::string& screenshot_id) {
    return remove_records(date, [&](const ScreenshotRecord& record) {
               return record.screenshot_id == screenshot_id;
           }) > 0;
}

}  // namespace quillbrook_core::screenshot_memory
