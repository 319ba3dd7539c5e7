// Unrecorded awake stretches of one day.
#include "lapsefinder/gaps.hpp"

#include <algorithm>
#include <stdexcept>

#include "foundation/numbers.hpp"
#include "internal.hpp"
#include "lapsefinder/minutes.hpp"

namespace lapsefinder {

std::vector<MinuteSpan> find_gaps(const Date& date, const std::vector<Sample>& samples,
                                  const std::vector<TimeSpan>& awake,
                                  const std::optional<Hours>& hours,
                                  const std::vector<LocalDateTime>& stops, const LocalDateTime& now,
                                  int grid, const std::optional<Hours>& work) {
    std::vector<MinuteSpan> result;
    if (!hours) {
        return result;
    }
    const LocalDateTime day0 = LocalDateTime::combine(date, foundation::Time());
    auto [lo, hi] = *hours;

    // The window: the usual hours widened to the day's activity, then narrowed to the working
    // hours, so activity outside the working hours never opens it beyond them.
    const Sample* first_active = nullptr;
    const Sample* last_active = nullptr;
    for (const Sample& sample : samples) {
        if (sample.active) {
            if (!first_active) {
                first_active = &sample;
            }
            last_active = &sample;
        }
    }
    if (first_active) {
        lo = std::min(lo, _m(first_active->time, date));
        hi = std::max(hi, _m(last_active->time, date));
    }
    if (work) {
        lo = std::max(lo, work->first);
        hi = std::min(hi, work->second);
    }
    if (hi <= lo) {
        return result;
    }
    const LocalDateTime lo_t = day0 + Duration::from_minutes(lo);
    const LocalDateTime hi_t = day0 + Duration::from_minutes(hi);

    std::vector<LocalDateTime> edges;
    edges.reserve(samples.size() + 2);
    edges.push_back(lo_t);
    for (const Sample& sample : samples) {
        edges.push_back(sample.time);
    }
    edges.push_back(hi_t);

    const Duration longest = Duration::from_seconds(SAMPLE_GAP_SECONDS);
    const bool today = date == now.date();
    std::vector<TimeSpan> gaps;
    for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
        const LocalDateTime& a = edges[i];
        const LocalDateTime& b = edges[i + 1];
        // On the current day the stretch after the last sample is still being recorded.
        if (today && i + 2 == edges.size()) {
            continue;
        }
        // The time that passed: the samples on either side of the change to summer time lie an
        // hour further apart on the clock than in time.
        if (foundation::elapsed(a, b) > longest) {
            const LocalDateTime s = std::max(a, lo_t);
            const LocalDateTime e = std::min({b, hi_t, now});
            if (e > s) {
                gaps.emplace_back(s, e);
            }
        }
    }

    std::vector<TimeSpan> pieces;
    for (const auto& [s, e] : gaps) {
        for (const auto& [ws, we] : awake) {
            if (we > s && ws < e) {
                pieces.emplace_back(std::max(s, ws), std::min(e, we));
            }
        }
    }

    // Time the user chose not to record: from just before each stop until recording resumed.
    std::vector<TimeSpan> cuts;
    const LocalDateTime end_of_day = LocalDateTime::combine(date, foundation::Time::max());
    for (const LocalDateTime& t : stops) {
        if (t.date() != date) {
            continue;
        }
        LocalDateTime after = end_of_day;
        for (const Sample& sample : samples) {
            if (sample.time > t) {
                after = sample.time;
                break;
            }
        }
        cuts.emplace_back(t - Duration::from_minutes(2), after);
    }
    pieces = _subtract(std::move(pieces), cuts);

    // What the clock skips is no time of the day: a stretch across it is asked about in two.
    std::vector<TimeSpan> shown;
    for (const auto& [s, e] : pieces) {
        for (const TimeSpan& part : foundation::clock_parts(s, e)) {
            shown.push_back(part);
        }
    }

    for (const auto& [s, e] : shown) {
        if (grid <= 0) {
            throw std::invalid_argument("The time grid's slot length must be positive.");
        }
        const std::int64_t start =
            -foundation::floor_div(-std::int64_t{_m(s, date)}, std::int64_t{grid}) * grid;
        const std::int64_t end =
            foundation::floor_div(std::int64_t{_m(e, date)}, std::int64_t{grid}) * grid;
        if (end - start >= MIN_MINUTES) {
            result.emplace_back(static_cast<int>(start), static_cast<int>(end));
        }
    }
    return result;
}

}  // namespace lapsefinder
