// The gap finder's named constants and the plain values its steps hand each other: minutes of a
// day, spans of minutes and of local date-times, and activity samples.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "docketry/store.hpp"
#include "foundation/json.hpp"
#include "foundation/time.hpp"
#include "platform/power.hpp"
#include "quillbrook_core/project_data/project.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"

namespace lapsefinder {

using foundation::Date;
using foundation::Duration;
using foundation::Json;
using foundation::LocalDateTime;
using platform::power::PowerEvent;
using quillbrook_core::project_data::Project;
using quillbrook_core::project_data::ProjectList;
using quillbrook_core::time_blocks::TimeEntry;

// Days before today that a pass examines; a pass covers DAYS_BACK + 1 days, today included.
inline constexpr int DAYS_BACK = 7;
// The id prefix of every inbox item the finder posts; only such open items are ever withdrawn.
inline constexpr const char* PREFIX = "gap-";
// The source label of the questions a pass posts: the system's own planners' label.
inline constexpr const char* SOURCE = docketry::RULES_SOURCE;
// First element of every day key and the version of the usual-hours cache: raising it
// invalidates both.
inline constexpr int VERSION = 4;
// Two samples further apart than this (strictly) leave an unrecorded stretch between them.
inline constexpr int SAMPLE_GAP_SECONDS = 180;
// The shortest stretch, in minutes, that gets a question (inclusive).
inline constexpr int MIN_MINUTES = 15;
// Calendar days before a date whose activity logs teach its usual hours.
inline constexpr int HISTORY_DAYS = 28;
// Fewest days with a day span that give usual hours.
inline constexpr int MIN_HISTORY_DAYS = 3;
// The most recent-file lines in one question.
inline constexpr std::size_t MAX_CLUE_LINES = 5;
// One more than the most fill options one question offers.
inline constexpr std::size_t MAX_CHOICES = 4;

// Minutes counted from the midnight that starts a given date; negative before it.
using MinuteSpan = std::pair<int, int>;
// A stretch of local date-times, start before end.
using TimeSpan = std::pair<LocalDateTime, LocalDateTime>;
// A day's (first minute, last minute): usual hours, working hours, a day span.
using Hours = std::pair<int, int>;

// One activity sample: its local time and whether it was active (false for an idle sample).
struct Sample {
    LocalDateTime time;
    bool active = true;

    bool operator==(const Sample&) const = default;
};

}  // namespace lapsefinder
