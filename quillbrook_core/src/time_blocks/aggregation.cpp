// A day's samples to time blocks: time away read from the samples, filtering, runs of like
// samples, away gaps, the two merging passes around grid bucketing, short idle blocks dropped
// and blocks split at midnight; the candidates a long tie keeps chosen by the user's bookings.
#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "../privacy/internal.hpp"
#include "blocks_internal.hpp"
#include "foundation/errors.hpp"
#include "internal.hpp"
#include "quillbrook_core/privacy.hpp"
#include "quillbrook_core/project_data/vocabulary.hpp"
#include "quillbrook_core/time_blocks/blocks.hpp"
#include "quillbrook_core/time_blocks/evidence.hpp"
#include "quillbrook_core/tracker.hpp"
#include "samples_internal.hpp"

namespace quillbrook_core::time_blocks {

namespace {

const foundation::Duration POLL_INTERVAL =
    foundation::Duration::from_seconds(tracker::POLL_INTERVAL_SECONDS);

const Json& sample_object(const Json& sample) {
    if (!sample.is_object()) {
        throw foundation::ValueError("An activity sample is not an object.");
    }
    return sample;
}

// A kept sample's timestamp; a sample without a readable one cannot be placed in the day.
LocalDateTime required_timestamp(const Json& sample) {
    const Json* stamp = foundation::find(sample_object(sample), "timestamp");
    if (!stamp || !stamp->is_string()) {
        throw foundation::ValueError("An activity sample has no timestamp.");
    }
    return samples::read_timestamp(stamp->get_ref<const std::string&>());
}

bool is_type(const Json& sample, std::string_view type) {
    const Json* value = foundation::find(sample, "type");
    return value && value->is_string() && value->get_ref<const std::string&>() == type;
}

// Whether an active sample of the program stays: private, or not a system process. Idle
// samples always stay.
bool kept_program(const std::string& app) {
    return privacy::_is_private_app_name(std::string_view(app)) ||
           !project_data::is_system_process(std::string_view(app));
}

// Two members compared as stored: absent and null are one value, distinct from any other.
bool same_member(const Json& a, const Json& b, std::string_view key) {
    const Json* x = foundation::find(a, key);
    const Json* y = foundation::find(b, key);
    const bool x_none = !x || x->is_null();
    const bool y_none = !y || y->is_null();
    if (x_none || y_none) {
        return x_none == y_none;
    }
    return *x == *y;
}

// An active sample taken while the user was away, as the idle sample it stands for.
Json as_idle(const Json& sample) {
    const Json* stamp = foundation::find(sample, "timestamp");
    const Json* idle = foundation::find(sample, "idle_seconds");
    return Json{{"timestamp", stamp ? *stamp : Json()},
                {"type", "idle"},
                {"idle_seconds", idle ? *idle : Json()},
                {"app", nullptr},
                {"title", nullptr}};
}

TimeBlock away_gap(const LocalDateTime& start, const LocalDateTime& end) {
    return TimeBlock{.start = start,
                     .end = end,
                     .app = "",
                     .title = AWAY_TITLE,
                     .is_idle = true,
                     .is_gap = true};
}

// What lies between two samples further apart on the wall clock than an away gap's least
// pause: an away gap where that much time passed; but what the clock skips between them (the
// change to summer time) is no time of the day, so neither the run before nor a gap covers it.
void add_pause(std::vector<TimeBlock>& blocks, const LocalDateTime& before,
               const LocalDateTime& after) {
    const LocalDateTime gap_start = before + POLL_INTERVAL;
    const auto skipped = foundation::skipped_between(before, after);
    if (!skipped) {
        blocks.push_back(away_gap(gap_start, after));
        return;
    }
    blocks.back().end = std::min(blocks.back().end, skipped->first);
    if (foundation::elapsed(before, after).total_seconds() <= GAP_THRESHOLD_SECONDS) {
        return;
    }
    for (const auto& [start, end] : foundation::clock_parts(gap_start, after)) {
        blocks.push_back(away_gap(start, end));
    }
}

// The block of one run. Inside a day's aggregation the mix is left out: grid bucketing builds
// every block anew from the weights, so a run's own mix would never be seen.
TimeBlock make_block(const SampleRefs& run, const LocalDateTime& first, const LocalDateTime& last,
                     const WindowMatch& match, bool with_mix = true) {
    const Json& head = *run.front();
    const std::vector<double> spans = detail::sample_spans(run);
    ActivityWeights weights = detail::weights_from(run, spans);
    ActivityKey dominant = _dominant_activity(weights);
    // An empty part of the dominant activity falls back to the run's first sample.
    if (dominant.app.empty()) {
        dominant.app = samples::member_text(head, "app");
    }
    if (dominant.title.empty()) {
        dominant.title = samples::member_text(head, "title");
    }
    if (dominant.file_path.empty()) {
        dominant.file_path = samples::member_text(head, "file_path");
    }
    TimeBlock block{.start = first,
                    .end = last + POLL_INTERVAL,
                    .app = dominant.app,
                    .title = dominant.title,
                    .is_idle = is_type(head, "idle")};
    if (with_mix) {
        block.activity_mix = _activity_mix_from_weights(weights);
    }
    block.engagement_percent = detail::engagement_from(run, spans);
    block._activity_weights = std::move(weights);
    if (!block.is_idle && !block.app.empty()) {
        detail::take_match(block, match(block.app, block.title, dominant.file_path));
    }
    return block;
}

}  // namespace

TimeBlock _make_block(const SampleRefs& entries, const WindowMatch& match) {
    if (entries.empty()) {
        throw foundation::ValueError("A run of samples is empty.");
    }
    return make_block(entries, required_timestamp(*entries.front()),
                      required_timestamp(*entries.back()), match);
}

std::vector<TimeBlock> _split_at_midnight(std::vector<TimeBlock> blocks) {
    std::vector<TimeBlock> result;
    result.reserve(blocks.size());
    for (TimeBlock& block : blocks) {
        const LocalDateTime midnight = LocalDateTime::combine(
            block.start.date() + foundation::Duration(1), foundation::Time());
        if (block.end > midnight) {
            TimeBlock first = block;
            first._activity_weights.reset();
            first.end = midnight;
            TimeBlock second = first;
            second.start = midnight;
            second.end = block.end;
            result.push_back(std::move(first));
            result.push_back(std::move(second));
        } else {
            result.push_back(std::move(block));
        }
    }
    return result;
}

std::vector<TimeBlock> aggregate_to_blocks(const Json& raw_entries, const WindowMatch& match,
                                           const TiePreference& prefer) {
    if (!raw_entries.is_array() || raw_entries.empty()) {
        return {};
    }

    // Kept samples by reference; a sample whose path must be hidden, or that stands for time
    // away, is copied (at most once each) into storage reserved up front so that the
    // references stay put.
    std::vector<Json> cleaned;
    cleaned.reserve(raw_entries.size());
    SampleRefs refs;
    refs.reserve(raw_entries.size());
    // Consecutive samples mostly show one window: the filter and the path check are asked once
    // per program and once per run of the same title and path.
    std::unordered_map<std::string, bool> kept_apps;
    const Json* last_checked = nullptr;
    bool last_trusted = true;
    // Active samples the user was away for count as the idle samples they are.
    const std::vector<bool> away = away_samples(raw_entries);
    for (std::size_t i = 0; i < raw_entries.size(); ++i) {
        const Json& sample = raw_entries[i];
        if (away[i]) {
            cleaned.push_back(as_idle(sample));
            refs.push_back(&cleaned.back());
            continue;
        }
        if (!is_type(sample_object(sample), "idle")) {
            const std::string app = samples::member_text(sample, "app");
            auto found = kept_apps.find(app);
            if (found == kept_apps.end()) {
                found = kept_apps.emplace(app, kept_program(app)).first;
            }
            if (!found->second) {
                continue;
            }
        }
        if (!last_checked || !same_member(*last_checked, sample, "title") ||
            !same_member(*last_checked, sample, "file_path")) {
            last_trusted = samples::path_trusted(sample);
        }
        last_checked = &sample;
        if (last_trusted) {
            refs.push_back(&sample);
        } else {
            cleaned.push_back(sample);
            cleaned.back()["file_path"] = "";
            refs.push_back(&cleaned.back());
        }
    }
    if (refs.empty()) {
        return {};
    }
    std::vector<LocalDateTime> stamps;
    stamps.reserve(refs.size());
    for (const Json* sample : refs) {
        stamps.push_back(required_timestamp(*sample));
    }

    std::vector<TimeBlock> blocks;
    std::size_t run_begin = 0;
    const auto close_run = [&](std::size_t run_end) {
        const SampleRefs run(refs.begin() + static_cast<std::ptrdiff_t>(run_begin),
                             refs.begin() + static_cast<std::ptrdiff_t>(run_end));
        blocks.push_back(make_block(run, stamps[run_begin], stamps[run_end - 1], match, false));
        run_begin = run_end;
    };
    for (std::size_t i = 1; i < refs.size(); ++i) {
        const Json& prev = *refs[i - 1];
        const Json& entry = *refs[i];
        if (samples::seconds_between(stamps[i - 1], stamps[i]) > GAP_THRESHOLD_SECONDS) {
            close_run(i);
            add_pause(blocks, stamps[i - 1], stamps[i]);
        } else if (!same_member(prev, entry, "app") || !same_member(prev, entry, "type") ||
                   _title_changed_significantly(samples::member_text(prev, "title"),
                                                samples::member_text(entry, "title"))) {
            close_run(i);
        }
    }
    close_run(refs.size());

    blocks = _merge_consecutive_same_app(std::move(blocks));
    blocks = _bucket_blocks_to_grid(blocks, match);
    blocks = _merge_consecutive_same_app(std::move(blocks));

    std::vector<TimeBlock> kept_blocks;
    kept_blocks.reserve(blocks.size());
    for (TimeBlock& block : blocks) {
        if (!block.is_idle || block.is_gap ||
            block.duration_minutes() >= SHORTEST_IDLE_BLOCK_MINUTES) {
            kept_blocks.push_back(std::move(block));
        }
    }
    std::vector<TimeBlock> day = _split_at_midnight(std::move(kept_blocks));
    _keep_preferred_candidates(day, prefer);
    return day;
}

std::vector<TimeBlock> aggregate_to_blocks(const Json& raw_entries,
                                           project_data::ProjectMatcher& matcher,
                                           const TiePreference& prefer) {
    return aggregate_to_blocks(raw_entries, detail::matching_with(matcher), prefer);
}

void _keep_preferred_candidates(std::vector<TimeBlock>& blocks, const TiePreference& prefer) {
    std::vector<TiePreference::Booked> booked = prefer.day;
    for (const TimeBlock& block : blocks) {
        if (block.project && !block.project->number.empty()) {
            booked.push_back({block.start, block.end, block.project->number});
        }
    }
    std::unordered_set<std::string_view> wanted;
    for (const TiePreference::Booked& b : booked) {
        wanted.insert(b.number);
    }
    wanted.insert(prefer.recent.begin(), prefer.recent.end());
    if (wanted.empty()) {
        return;
    }
    // The wanted numbers each tie holds. The blocks of one window share its tie's list, which
    // may hold thousands of projects: each list is walked once.
    std::vector<std::pair<ProjectList, std::unordered_set<std::string_view>>> held;
    for (TimeBlock& block : blocks) {
        if (!block._tied) {
            continue;
        }
        const ProjectList& tied = *block._tied;
        auto found = std::find_if(held.begin(), held.end(), [&tied](const auto& seen) {
            return seen.first.begin() == tied.begin() && seen.first.size() == tied.size();
        });
        if (found == held.end()) {
            std::unordered_set<std::string_view> in;
            for (const Project& project : tied) {
                if (wanted.count(project.number) != 0) {
                    in.insert(project.number);
                }
            }
            found = held.emplace(held.end(), tied, std::move(in));
        }
        const std::unordered_set<std::string_view>& in = found->second;
        if (in.empty()) {
            continue;
        }
        // Nearest first; of two as near, the one booked first.
        std::vector<std::pair<double, std::string_view>> near;
        for (const TiePreference::Booked& b : booked) {
            if (in.count(b.number) != 0) {
                const double gap =
                    b.end <= block.start   ? samples::seconds_between(b.end, block.start)
                    : b.start >= block.end ? samples::seconds_between(block.end, b.start)
                                           : 0.0;
                near.emplace_back(gap, b.number);
            }
        }
        std::stable_sort(near.begin(), near.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::string> kept;
        const auto keep = [&kept](std::string_view number) {
            if (kept.size() < BLOCK_CANDIDATES_LIMIT &&
                std::find(kept.begin(), kept.end(), number) == kept.end()) {
                kept.emplace_back(number);
            }
        };
        for (const auto& [gap, number] : near) {
            keep(number);
        }
        for (const std::string& number : prefer.recent) {
            if (in.count(number) != 0) {
                keep(number);
            }
        }
        for (const std::string& number : block.candidates) {
            keep(number);
        }
        block.candidates = std::move(kept);
    }
}

}  // namespace quillbrook_core::time_blocks
