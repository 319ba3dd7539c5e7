// Joining neighbouring blocks of the same piece of work, and the document names in window
// titles that tell two titles of one document apart from two documents.
#include <algorithm>
#include <string>

#include "foundation/numbers.hpp"
#include "foundation/regex.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/time_blocks/blocks.hpp"
#include "quillbrook_core/time_blocks/grid.hpp"
#include "samples_internal.hpp"

namespace quillbrook_core::time_blocks {

namespace {

const foundation::Regex& document_name_pattern() {
    static const foundation::Regex pattern(R"(([\w\-\s]+\.(rvt|dwg|pdf|skp|xlsx?|docx?|pptx?)))",
                                           {.caseless = true});
    return pattern;
}

// Lower-cased, white space off both ends and every run of it one blank.
std::string normalised_title(std::string_view title) {
    return foundation::text::collapse_whitespace(foundation::text::lower(title));
}

std::optional<std::string_view> project_number(const TimeBlock& block) {
    if (!block.project) {
        return std::nullopt;
    }
    return std::string_view(block.project->number);
}

// The block's length in seconds, 0 when it ends before it starts.
double length_seconds(const TimeBlock& block) {
    return std::max(0.0, samples::seconds_between(block.start, block.end));
}

// Folds b into prev: engagement weighed by length, end, weights, program and title. The mix
// follows from the weights once prev has taken in its last block.
void merge_into(TimeBlock& prev, const TimeBlock& b) {
    const double prev_seconds = length_seconds(prev);
    const double cur_seconds = length_seconds(b);

    if (prev.engagement_percent || b.engagement_percent) {
        double weighted = 0.0;
        double total = 0.0;
        for (const auto& [percent, seconds] : {std::pair{prev.engagement_percent, prev_seconds},
                                               std::pair{b.engagement_percent, cur_seconds}}) {
            if (percent) {
                weighted += *percent * seconds;
                total += seconds;
            }
        }
        if (total > 0) {
            prev.engagement_percent =
                static_cast<int>(foundation::round_half_even(weighted / total));
        }
    }

    prev.end = b.end;

    // A block without any map stands for its one activity; a present empty map adds nothing.
    // prev's own map is grown in place: nothing else refers to it.
    ActivityWeights merged = prev._activity_weights
                                 ? std::move(*prev._activity_weights)
                                 : ActivityWeights{{{prev.app, prev.title, ""}, prev_seconds}};
    if (b._activity_weights) {
        for (const auto& [key, seconds] : *b._activity_weights) {
            merged.add(key, seconds);
        }
    } else {
        merged.add({b.app, b.title, ""}, cur_seconds);
    }
    ActivityKey dominant = _dominant_activity(merged);
    if (!dominant.app.empty()) {
        prev.app = std::move(dominant.app);
    }
    if (!dominant.title.empty()) {
        prev.title = std::move(dominant.title);
    }
    prev._activity_weights = std::move(merged);
}

}  // namespace

std::optional<std::string> _extract_filename(std::string_view title) {
    const std::optional<foundation::Match> found = document_name_pattern().search(title);
    if (!found) {
        return std::nullopt;
    }
    return foundation::text::lower(found->str(1));
}

bool _same_work_context(const TimeBlock& a, const TimeBlock& b) {
    if (a.is_gap && b.is_gap) {
        return true;
    }
    if (a.is_idle && b.is_idle && !a.is_gap && !b.is_gap) {
        return true;
    }
    if (a.is_idle || b.is_idle || a.app.empty() || b.app.empty()) {
        return false;
    }
    if (foundation::text::lower(a.app) != foundation::text::lower(b.app)) {
        return false;
    }
    if (project_number(a) != project_number(b) || a.overhead != b.overhead || a.phase != b.phase) {
        return false;
    }
    const std::string title_a = normalised_title(a.title);
    const std::string title_b = normalised_title(b.title);
    if (title_a.empty() || title_b.empty()) {
        return title_a.empty() && title_b.empty();
    }
    if (title_a == title_b) {
        return true;
    }
    const std::optional<std::string> file_a = _extract_filename(title_a);
    return file_a && file_a == _extract_filename(title_b);
}

std::vector<TimeBlock> _merge_consecutive_same_app(std::vector<TimeBlock> blocks) {
    if (blocks.size() < 2) {
        return blocks;
    }
    std::vector<TimeBlock> result;
    result.reserve(blocks.size());
    result.push_back(std::move(blocks.front()));
    bool grown = false;  // whether the last block of result has taken in others
    const auto finish_last = [&] {
        if (grown) {
            result.back().activity_mix =
                _activity_mix_from_weights(*result.back()._activity_weights);
        }
        grown = false;
    };
    for (std::size_t i = 1; i < blocks.size(); ++i) {
        TimeBlock& prev = result.back();
        TimeBlock& b = blocks[i];
        if (_same_work_context(prev, b) &&
            samples::seconds_between(prev.end, b.start) <= grid_minutes() * 60.0) {
            merge_into(prev, b);
            grown = true;
        } else {
            finish_last();
            result.push_back(std::move(b));
        }
    }
    finish_last();
    return result;
}

bool _title_changed_significantly(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty() || a == b) {
        return false;
    }
    if (normalised_title(a) == normalised_title(b)) {
        return false;
    }
    const std::optional<std::string> file_a = _extract_filename(a);
    if (!file_a) {
        return false;
    }
    const std::optional<std::string> file_b = _extract_filename(b);
    return file_b && *file_a != *file_b;
}

}  // namespace quillbrook_core::time_blocks
