// Evidence of a time entry from the activity log: which windows filled its span, and for how
// long. Time the user was away, though recorded as active, is no evidence of anything.
#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/project_data/vocabulary.hpp"
#include "quillbrook_core/time_blocks/evidence.hpp"
#include "quillbrook_core/tracker.hpp"
#include "samples_internal.hpp"

namespace quillbrook_core::time_blocks {

static_assert(EVIDENCE_LAST_SAMPLE_SECONDS == tracker::POLL_INTERVAL_SECONDS);

namespace {

using samples::member_text;
using samples::path_trusted;
using samples::read_timestamp;
using samples::seconds_between;

struct TimedSample {
    LocalDateTime at;
    const Json* sample;
    bool away;  // recorded as active while the user was away
};

// The samples of raw whose timestamp reads as a local date-time, in time order (stable).
std::vector<TimedSample> timed_samples(const Json& raw) {
    std::vector<TimedSample> timed;
    if (!raw.is_array()) {
        return timed;
    }
    timed.reserve(raw.size());
    const std::vector<bool> away = away_samples(raw);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const Json& sample = raw[i];
        const Json* stamp = foundation::find(sample, "timestamp");
        if (!stamp || !stamp->is_string()) {
            continue;
        }
        try {
            timed.push_back(
                {read_timestamp(stamp->get_ref<const std::string&>()), &sample, away[i]});
        } catch (const std::exception&) {
            // Unreadable timestamp: the sample is left out.
        }
    }
    std::stable_sort(timed.begin(), timed.end(),
                     [](const TimedSample& a, const TimedSample& b) { return a.at < b.at; });
    return timed;
}

}  // namespace

Json load_raw_log(const Date& date) {
    try {
        const std::optional<std::string> bytes =
            foundation::files::read_with_retries(tracker::log_path_for_date(date), 1);
        if (!bytes) {
            return Json::array();
        }
        Json samples = foundation::parse_json_fast(*bytes, {.refuse_bom = true});
        return samples.is_array() ? samples : Json::array();
    } catch (const std::exception&) {
        return Json::array();
    }
}

Json _trusted_path_entry(const Json& sample) {
    if (!sample.is_object() || path_trusted(sample)) {
        return sample;
    }
    Json copy = sample;
    copy["file_path"] = "";
    return copy;
}

std::vector<EvidenceWindow> entry_evidence(const LocalDateTime& start, const LocalDateTime& end) {
    Json raw = load_raw_log(start.date());
    if (end.date() > start.date()) {
        for (Json& sample : load_raw_log(end.date())) {
            raw.push_back(std::move(sample));
        }
    }
    return entry_evidence(start, end, raw);
}

std::vector<EvidenceWindow> entry_evidence(const LocalDateTime& start, const LocalDateTime& end,
                                           const Json& raw) {
    const std::vector<TimedSample> timed = timed_samples(raw);
    const foundation::Duration gap = foundation::Duration::from_seconds(EVIDENCE_GAP_SECONDS);
    const foundation::Duration last =
        foundation::Duration::from_seconds(EVIDENCE_LAST_SAMPLE_SECONDS);

    std::vector<std::pair<EvidenceWindow, double>> weights;
    std::unordered_map<std::string, std::size_t> index;  // key text -> position in weights
    // A day repeats the same few programs and windows: each is judged once per call.
    std::unordered_map<std::string, bool> counted_apps;
    std::unordered_map<std::string, bool> trusted;
    for (std::size_t i = 0; i < timed.size(); ++i) {
        const LocalDateTime from = timed[i].at;
        if (from >= end) {
            break;  // in time order: every later sample starts after the span
        }
        LocalDateTime until = from + (i + 1 < timed.size() ? gap : last);
        if (i + 1 < timed.size()) {
            until = std::min(until, timed[i + 1].at);
        }
        const LocalDateTime clipped_from = std::max(from, start);
        const LocalDateTime clipped_until = std::min(until, end);
        if (clipped_until <= clipped_from) {
            continue;
        }
        const Json& sample = *timed[i].sample;
        const Json* type = foundation::find(sample, "type");
        if (timed[i].away || !type || !type->is_string() ||
            type->get_ref<const std::string&>() != "active") {
            continue;
        }
        const Json* app_value = foundation::find(sample, "app");
        if (!app_value || !app_value->is_string() ||
            app_value->get_ref<const std::string&>().empty()) {
            continue;
        }
        const std::string& app = app_value->get_ref<const std::string&>();
        auto [app_slot, new_app] = counted_apps.try_emplace(app, false);
        if (new_app) {
            app_slot->second = !project_data::is_system_process(app);
        }
        if (!app_slot->second) {
            continue;
        }
        EvidenceWindow window{app, member_text(sample, "title"), member_text(sample, "file_path")};
        if (!window.file_path.empty()) {
            std::string trust_key = window.title;
            trust_key.push_back('\0');
            trust_key += window.file_path;
            auto [trust_slot, new_window] = trusted.try_emplace(std::move(trust_key), true);
            if (new_window) {
                trust_slot->second = path_trusted(sample);
            }
            if (!trust_slot->second) {
                window.file_path.clear();
            }
        }
        std::string key = window.app;
        key.push_back('\0');
        key += window.title;
        key.push_back('\0');
        key += window.file_path;
        const double seconds = seconds_between(clipped_from, clipped_until);
        const auto [slot, fresh] = index.try_emplace(std::move(key), weights.size());
        if (fresh) {
            weights.emplace_back(std::move(window), seconds);
        } else {
            weights[slot->second].second += seconds;
        }
    }
    double total = 0;
    for (const auto& weight : weights) {
        total += weight.second;
    }
    return project_data::select_evidence(weights, total);
}

}  // namespace quillbrook_core::time_blocks
