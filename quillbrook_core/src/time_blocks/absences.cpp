// The absences a day's log shows, for everything that reads the log: the active samples the
// recorder wrote between the last input and the first idle sample belong to the absence, which
// starts where the recorder's report of it starts.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillbrook_core/time_blocks/evidence.hpp"
#include "samples_internal.hpp"

namespace quillbrook_core::time_blocks {

namespace {

bool is_type(const Json& sample, std::string_view type) {
    const Json* value = foundation::find(sample, "type");
    return value && value->is_string() && value->get_ref<const std::string&>() == type;
}

// The sample's idle seconds: absent or null count as none (0); anything else must be a number.
std::optional<double> idle_of(const Json& sample) {
    const Json* value = foundation::find(sample, "idle_seconds");
    if (!value || value->is_null()) {
        return 0.0;
    }
    if (!value->is_number()) {
        return std::nullopt;
    }
    return value->get<double>();
}

// Marks the active samples before log[first_idle] that lie in the absence it shows. An idle
// sample without idle seconds tells nothing of when the absence began.
void mark_before(const Json& log, std::size_t first_idle, std::vector<bool>& away) {
    const Json* stated = foundation::find(log[first_idle], "idle_seconds");
    const std::optional<LocalDateTime> known_at = samples::timestamp_of(log[first_idle]);
    const std::optional<double> idle = idle_of(log[first_idle]);
    if (!stated || stated->is_null() || !known_at || !idle) {
        return;
    }
    for (std::size_t i = first_idle; i-- > 0;) {
        const Json& sample = log[i];
        if (!is_type(sample, "active")) {
            return;
        }
        const std::optional<LocalDateTime> at = samples::timestamp_of(sample);
        const std::optional<double> own_idle = idle_of(sample);
        if (!at || !own_idle) {
            return;
        }
        // Seconds that passed from this sample to the one that made the absence known (as
        // the idle time counts them, also across a change of offset).
        const double before = foundation::elapsed(*at, *known_at).total_seconds();
        if (before > *idle) {
            return;  // taken before the last input
        }
        if (before + *own_idle < *idle - LAST_INPUT_ROUNDING_SECONDS) {
            return;  // its own idle time shows an input after the absence began
        }
        away[i] = true;
    }
}

}  // namespace

std::vector<bool> away_samples(const Json& log) {
    std::vector<bool> away;
    if (!log.is_array()) {
        return away;
    }
    away.assign(log.size(), false);
    bool previous_idle = true;  // nothing comes before the first sample
    for (std::size_t i = 0; i < log.size(); ++i) {
        const bool idle = is_type(log[i], "idle");
        if (idle && !previous_idle) {
            mark_before(log, i, away);
        }
        previous_idle = idle;
    }
    return away;
}

}  // namespace quillbrook_core::time_blocks
