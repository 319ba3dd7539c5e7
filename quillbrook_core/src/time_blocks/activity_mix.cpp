// Measuring a block from its samples: the seconds each sample stands for, the seconds per
// activity, the block's top activities and how engaged the user was.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "blocks_internal.hpp"
#include "foundation/errors.hpp"
#include "foundation/numbers.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/time_blocks/blocks.hpp"
#include "quillbrook_core/tracker.hpp"
#include "samples_internal.hpp"

namespace quillbrook_core::time_blocks {

namespace {

using samples::timestamp_of;

constexpr double POLL_SECONDS = tracker::POLL_INTERVAL_SECONDS;
// Below this many keys a weights map is searched from the front; beyond it, through its index.
constexpr std::size_t INDEX_FROM = 8;

const Json& sample_object(const Json* sample) {
    if (!sample || !sample->is_object()) {
        throw foundation::ValueError("An activity sample is not an object.");
    }
    return *sample;
}

double span_between(const std::optional<LocalDateTime>& at,
                    const std::optional<LocalDateTime>& next, bool last) {
    if (!at || last || !next) {
        return POLL_SECONDS;
    }
    return std::max(1.0, samples::seconds_between(*at, *next));
}

SampleRefs refs_of(const Json& entries) {
    SampleRefs refs;
    if (!entries.is_array()) {
        return refs;
    }
    refs.reserve(entries.size());
    for (const Json& sample : entries) {
        refs.push_back(&sample);
    }
    return refs;
}

// A sample's idle_seconds as Python's float(value or 0) reads it.
double idle_age(const Json& sample) {
    const Json* value = foundation::find(sample, "idle_seconds");
    if (!value || !foundation::truthy(*value)) {
        return 0.0;
    }
    if (value->is_boolean()) {
        return 1.0;  // only true is left here
    }
    if (value->is_number()) {
        return value->get<double>();
    }
    if (value->is_string()) {
        if (const std::optional<double> parsed =
                foundation::parse_float(value->get_ref<const std::string&>(), true)) {
            return *parsed;
        }
    }
    throw foundation::ValueError("An activity sample's idle_seconds is not a number.");
}

}  // namespace

namespace detail {

std::vector<double> sample_spans(const SampleRefs& entries) {
    std::vector<std::optional<LocalDateTime>> stamps;
    stamps.reserve(entries.size());
    for (const Json* sample : entries) {
        stamps.push_back(timestamp_of(sample_object(sample)));
    }
    std::vector<double> spans;
    spans.reserve(entries.size());
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        const bool last = i + 1 == stamps.size();
        spans.push_back(span_between(stamps[i], last ? std::nullopt : stamps[i + 1], last));
    }
    return spans;
}

ActivityWeights weights_from(const SampleRefs& entries, const std::vector<double>& spans) {
    ActivityWeights weights;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Json& sample = sample_object(entries[i]);
        weights.add({samples::member_text(sample, "app"), samples::member_text(sample, "title"),
                     samples::member_text(sample, "file_path")},
                    spans[i]);
    }
    return weights;
}

std::optional<int> engagement_from(const SampleRefs& entries, const std::vector<double>& spans) {
    if (entries.empty()) {
        return std::nullopt;
    }
    double total_seconds = 0.0;
    for (const double span : spans) {
        total_seconds += span;
    }
    if (total_seconds <= 0) {
        return std::nullopt;
    }
    double active_seconds = 0.0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Json& sample = sample_object(entries[i]);
        const Json* type = foundation::find(sample, "type");
        if (!type || !type->is_string() || type->get_ref<const std::string&>() != "active") {
            continue;
        }
        const double span = spans[i];
        active_seconds += std::max(0.0, span - std::min(idle_age(sample), span));
    }
    const double percent = foundation::round_half_even(active_seconds / total_seconds * 100);
    return static_cast<int>(std::max(0.0, std::min(100.0, percent)));
}

}  // namespace detail

// ---- ActivityWeights ------------------------------------------------------------------------

std::size_t ActivityWeights::KeyHash::operator()(const ActivityKey& key) const noexcept {
    const std::hash<std::string> h;
    std::size_t seed = h(key.app);
    seed ^= h(key.title) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    seed ^= h(key.file_path) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}

ActivityWeights::ActivityWeights(std::initializer_list<Item> items) {
    for (const Item& item : items) {
        add(item.first, item.second);
    }
}

void ActivityWeights::add(const ActivityKey& key, double seconds) {
    if (items_.size() < INDEX_FROM) {
        for (Item& item : items_) {
            if (item.first == key) {
                item.second += seconds;
                return;
            }
        }
    } else {
        if (index_.empty()) {
            for (std::size_t i = 0; i < items_.size(); ++i) {
                index_.emplace(items_[i].first, i);
            }
        }
        if (const auto found = index_.find(key); found != index_.end()) {
            items_[found->second].second += seconds;
            return;
        }
        index_.emplace(key, items_.size());
    }
    items_.emplace_back(key, 0.0 + seconds);
}

std::optional<double> ActivityWeights::get(const ActivityKey& key) const {
    if (!index_.empty()) {
        const auto found = index_.find(key);
        return found == index_.end() ? std::nullopt
                                     : std::optional<double>(items_[found->second].second);
    }
    for (const Item& item : items_) {
        if (item.first == key) {
            return item.second;
        }
    }
    return std::nullopt;
}

// ---- Spans, weights, mix, dominant activity, engagement -------------------------------------

double _entry_span_seconds(const SampleRefs& entries, std::size_t index) {
    if (index >= entries.size()) {
        throw std::out_of_range("sample index out of range");
    }
    const std::optional<LocalDateTime> at = timestamp_of(sample_object(entries[index]));
    const bool last = index + 1 == entries.size();
    if (!at || last) {
        return POLL_SECONDS;
    }
    return span_between(at, timestamp_of(sample_object(entries[index + 1])), false);
}

double _entry_span_seconds(const Json& entries, std::size_t index) {
    return _entry_span_seconds(refs_of(entries), index);
}

ActivityWeights _activity_weights_from_entries(const SampleRefs& entries) {
    return detail::weights_from(entries, detail::sample_spans(entries));
}

ActivityWeights _activity_weights_from_entries(const Json& entries) {
    return _activity_weights_from_entries(refs_of(entries));
}

ActivityWeights _block_activity_weights(const TimeBlock& block) {
    if (block._activity_weights && !block._activity_weights->empty()) {
        return *block._activity_weights;
    }
    return ActivityWeights{
        {{block.app, block.title, ""}, std::max(0.0, block.duration_minutes() * 60)}};
}

Json _activity_mix_from_weights(const ActivityWeights& weights, std::size_t limit) {
    double total = 0.0;
    for (const auto& [key, seconds] : weights) {
        total += std::max(seconds, 0.0);
    }
    Json mix = Json::array();
    if (total <= 0) {
        return mix;
    }
    std::vector<const ActivityWeights::Item*> order;
    order.reserve(weights.size());
    for (const ActivityWeights::Item& item : weights) {
        order.push_back(&item);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const ActivityWeights::Item* a, const ActivityWeights::Item* b) {
                         return a->second > b->second;
                     });
    for (std::size_t i = 0; i < order.size() && i < limit; ++i) {
        const auto& [key, seconds] = *order[i];
        if (!(seconds > 0)) {
            continue;
        }
        Json entry = Json::object();
        entry["app"] = key.app;
        entry["title"] = key.title;
        entry["file_path"] = key.file_path;
        entry["seconds"] = foundation::round_half_even(seconds, 1);
        entry["percent"] = foundation::round_half_even(seconds / total * 100, 1);
        mix.push_back(std::move(entry));
    }
    return mix;
}

ActivityKey _dominant_activity(const ActivityWeights& weights) {
    const ActivityWeights::Item* best = nullptr;
    std::size_t best_title_length = 0;
    for (const ActivityWeights::Item& item : weights) {
        if (!best || item.second > best->second) {
            best = &item;
            best_title_length = std::string::npos;  // counted only when a tie needs it
            continue;
        }
        if (item.second == best->second) {
            if (best_title_length == std::string::npos) {
                best_title_length = foundation::text::length(best->first.title);
            }
            const std::size_t length = foundation::text::length(item.first.title);
            if (length > best_title_length) {
                best = &item;
                best_title_length = length;
            }
        }
    }
    return best ? best->first : ActivityKey{};
}

std::optional<int> _estimate_block_engagement_percent(const SampleRefs& entries) {
    return detail::engagement_from(entries, detail::sample_spans(entries));
}

std::optional<int> _estimate_block_engagement_percent(const Json& entries) {
    return _estimate_block_engagement_percent(refs_of(entries));
}

}  // namespace quillbrook_core::time_blocks
