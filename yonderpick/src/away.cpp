// What happens with a stretch away once suggestions were offered: the chosen one saved, not
// work remembered, or the stretch asked in the review inbox.
#include <algorithm>

#include "docketry/docketry.hpp"
#include "internal.hpp"
#include "outside/increments.hpp"
#include "outside/work_hours.hpp"
#include "quillbrook_core/day_status.hpp"
#include "quillbrook_core/learned_answers.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "verdicta/frame.hpp"
#include "yonderpick/yonderpick.hpp"

namespace yonderpick {

namespace {

namespace la = quillbrook_core::learned_answers;

// A member of the choice, null when absent.
const Json& member(const Json& record, const char* key) {
    static const Json null_value;
    const Json* value = foundation::find(record, key);
    return value ? *value : null_value;
}

// The choice's note as a row's: empty text for an absent, null or empty one.
Json note_of(const Json& choice) {
    const Json& note = member(choice, "note");
    return foundation::truthy(note) ? note : Json("");
}

// The clock texts of a span of one review day: an end on a later date is the day's end
// ("24:00"), the rest of the span being the next day's.
std::pair<std::string, std::string> clock_texts(const LocalDateTime& start,
                                                const LocalDateTime& end) {
    const std::string s = foundation::strftime(start, "%H:%M");
    const std::string e = end.date() > start.date() ? "24:00" : foundation::strftime(end, "%H:%M");
    return {s, e};
}

// The span's end on its start's review day.
LocalDateTime day_end(const LocalDateTime& start, const LocalDateTime& end) {
    return end.date() > start.date()
               ? LocalDateTime::combine(start.date() + Duration::from_days(1), {})
               : end;
}

// The entry row of a suggestion for the span's clock texts.
Json row_of(const std::string& start, const std::string& end, const Json& choice) {
    return {{"start", start},
            {"end", end},
            {"project_number", member(choice, "project_number")},
            {"phase", member(choice, "phase")},
            {"non_project_category", member(choice, "non_project_category")},
            {"note", note_of(choice)}};
}

std::optional<std::string> subject_of(const Meeting& meeting) {
    if (!meeting || meeting->subject.empty()) {
        return std::nullopt;
    }
    return meeting->subject;
}

// The start of the first recorded work block of the start's day that begins after the snapped
// start and runs past the return; none when there is none or the blocks cannot be had, the
// span then standing as snapped.
std::optional<LocalDateTime> next_work_start(const LocalDateTime& start,
                                             const LocalDateTime& back) {
    std::vector<quillbrook_core::time_blocks::TimeBlock> blocks;
    try {
        blocks = quillbrook_core::day_status::real_blocks(
            start.date(), quillbrook_core::project_data::load_projects());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    for (const auto& block : blocks) {
        if (block.start > start && block.end > back) {
            return block.start;
        }
    }
    return std::nullopt;
}

}  // namespace

std::pair<LocalDateTime, LocalDateTime> _span(const LocalDateTime& span_start,
                                              const LocalDateTime& span_end) {
    const int slot = outside::increments::slot();
    auto [start, end] = outside::increments::snap_times(span_start, span_end, slot);
    // A start snapped onto the first minute of an hour the clock skips is the moment of the
    // change, which the clock shows as the hour's end.
    if (const auto skipped = foundation::skipped_stretch(start)) {
        start = skipped->second;
        end = std::max(start, end);
    }
    // The block of the work the user came back to starts at the slot where half a slot of it
    // was first recorded, which the nearest boundary of the return can lie past: an entry over
    // that start would count the whole block as covered.
    if (const std::optional<LocalDateTime> next = next_work_start(start, span_end)) {
        end = std::min(end, *next);
    }
    return {start, end};
}

std::pair<LocalDateTime, LocalDateTime> saved_span(const LocalDateTime& span_start,
                                                   const LocalDateTime& span_end) {
    const auto [start, end] = _span(span_start, span_end);
    return {start, day_end(start, end)};
}

Duration save(const LocalDateTime& span_start, const LocalDateTime& span_end, const Json& choice,
              const Meeting& meeting) {
    const auto [start, snapped_end] = _span(span_start, span_end);
    const LocalDateTime end = day_end(start, snapped_end);
    const auto [s, e] = clock_texts(start, snapped_end);
    const Json row = row_of(s, e, choice);
    verdicta::save_approved(start.date(), Json::array({row}), SAVED_BY);
    const Json& number = row["project_number"];
    const std::string answer =
        foundation::truthy(number)
            ? la::project_answer(foundation::to_text(number))
            : la::category_answer(foundation::to_text(row["non_project_category"]));
    _remember(meeting, start.date(), answer);
    return foundation::elapsed(start, end);
}

void not_work(const LocalDateTime& span_start, const Meeting& meeting) {
    _remember(meeting, span_start.date(), la::NOT_WORK);
}

void _remember(const Meeting& meeting, const Date& date, const std::string& answer) {
    const std::optional<std::string> subject = subject_of(meeting);
    if (!subject) {
        return;
    }
    try {
        la::get_learned_answers(false).set_meeting(*subject, date, answer);
    } catch (const std::exception&) {
        // The answer is not remembered this time; what the user chose stands.
    }
}

std::optional<std::string> ask_in_inbox(const LocalDateTime& span_start,
                                        const LocalDateTime& span_end, const Meeting& meeting,
                                        const std::optional<ProjectList>& projects) {
    const auto working = outside::work_hours::inside(span_start, span_end);
    if (!working) {
        return std::nullopt;
    }
    const auto [start, snapped_end] = _span(working->first, working->second);
    if (!(start < snapped_end)) {
        return std::nullopt;
    }
    const auto [s, e] = clock_texts(start, snapped_end);

    Json options = Json::array();
    const std::vector<Json> suggestions = choices(span_start, span_end, meeting, projects);
    for (std::size_t i = 0; i < suggestions.size(); ++i) {
        options.push_back(
            {{"id", "c" + std::to_string(i)},
             {"label", member(suggestions[i], "label")},
             {"outcome", {{"entries", Json::array({row_of(s, e, suggestions[i])})}}}});
    }
    options.push_back({{"id", "not_work"},
                       {"label", "Not work"},
                       {"outcome", {{"resolve", docketry::NOT_WORK}}}});
    const std::optional<std::string> subject = subject_of(meeting);
    const std::string prompt =
        subject ? "You were away during \u201c" + *subject + "\u201d. What was it for?"
                : "You were away from the computer. What was this time?";
    std::string id = "away-" + s;
    id.erase(id.find(':'), 1);
    const Json question = {
        {"id", id}, {"start", s}, {"end", e}, {"prompt", prompt}, {"options", options}};

    const Json report =
        docketry::post(start.date(), Json::array(), Json::array({question}), SOURCE);
    const Json& added = member(report, "added");
    const Json& replaced = member(report, "replaced");
    if ((added.is_array() && !added.empty()) || (replaced.is_array() && !replaced.empty())) {
        return id;
    }
    return std::nullopt;
}

}  // namespace yonderpick
