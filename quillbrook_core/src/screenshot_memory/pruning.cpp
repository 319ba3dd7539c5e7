// Marks screenshots that show the same screen again as not kept, span by span.
#include <algorithm>
#include <map>

#include "foundation/text.hpp"
#include "internal.hpp"

namespace quillbrook_core::screenshot_memory {

int _hash_distance(std::string_view a, std::string_view b) {
    const std::u32string left = foundation::text::decode_utf8(a);
    const std::u32string right = foundation::text::decode_utf8(b);
    if (left.empty() || right.empty() || left.size() != right.size()) {
        return INCOMPARABLE_HASH_DISTANCE;
    }
    int differing = 0;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (left[i] != right[i]) {
            ++differing;
        }
    }
    return differing;
}

bool prune_screenshots_for_timeranges(const Date& date, const std::vector<TimeRange>& timeranges,
                                      int refresh_threshold) {
    // Serialised with this process's other writers of the day, so a capture saved meanwhile by
    // another thread is not lost.
    foundation::files::PathLock lock(_screenshot_metadata_path(date));
    std::vector<ScreenshotRecord> records = load_screenshot_records(date);
    if (records.empty()) {
        return false;
    }
    bool changed = false;
    for (const auto& [start, end] : timeranges) {
        std::vector<std::size_t> span;
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (start <= records[i].timestamp && records[i].timestamp < end) {
                span.push_back(i);
            }
        }
        if (span.empty()) {
            continue;
        }
        std::stable_sort(span.begin(), span.end(), [&](std::size_t a, std::size_t b) {
            return records[a].timestamp < records[b].timestamp;
        });

        std::map<std::string, bool> before;
        for (const std::size_t i : span) {
            before[records[i].screenshot_id] = records[i].kept_after_prune;
        }
        for (const std::size_t i : span) {
            records[i].kept_after_prune = false;
        }
        records[span.front()].kept_after_prune = true;
        std::size_t last_kept = span.front();
        for (std::size_t k = 1; k < span.size(); ++k) {
            ScreenshotRecord& record = records[span[k]];
            const int threshold = record.capture_type == "refresh_capture" ? refresh_threshold : 0;
            const int distance = _hash_distance(records[last_kept].hash, record.hash);
            const bool is_final = k + 1 == span.size();
            if (distance > threshold || (is_final && distance > refresh_threshold)) {
                record.kept_after_prune = true;
                last_kept = span[k];
            }
        }
        for (const std::size_t i : span) {
            if (records[i].kept_after_prune != before[records[i].screenshot_id]) {
                changed = true;
            }
        }
    }
    if (changed) {
        save_screenshot_records(date, records);
    }
    return changed;
}

}  // namespace quillbrook_core::screenshot_memory
