// One day's gap questions.
#include "lapsefinder/plan.hpp"

#include <map>
#include <set>

#include "docketry/times.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "lapsefinder/clues.hpp"
#include "lapsefinder/gaps.hpp"
#include "lapsefinder/minutes.hpp"
#include "lapsefinder/usual_hours.hpp"
#include "outside/increments.hpp"
#include "tallywright/meetings.hpp"
#include "tallywright/neighbors.hpp"

namespace lapsefinder {

namespace {

using tallywright::_clock;

// The time already accounted for: saved entries, the finder's own questions the user dealt
// with, other open or waiting questions, and proposed or waiting drafts.
std::vector<MinuteSpan> taken_spans(const Json& doc, const std::vector<TimeEntry>& entries,
                                    const Date& date) {
    std::vector<MinuteSpan> taken;
    for (const TimeEntry& entry : entries) {
        taken.emplace_back(_m(entry.start, date), _m(entry.end, date));
    }
    const std::vector<const Json*> active = docketry::active_items(doc);
    const std::set<const Json*> is_active(active.begin(), active.end());
    if (const Json* questions = foundation::find(doc, "questions");
        questions && questions->is_array()) {
        for (const Json& question : *questions) {
            if (foundation::member_str(question, "id").starts_with(PREFIX)) {
                const Json* status = foundation::find(question, "status");
                const Json* entry_ids = foundation::find(question, "entry_ids");
                if (!status || *status != docketry::OPEN ||
                    (entry_ids && foundation::truthy(*entry_ids))) {
                    taken.push_back(docketry::span(question));
                }
            } else if (is_active.count(&question)) {
                taken.push_back(docketry::span(question));
            }
        }
    }
    std::set<const Json*> is_draft;
    if (const Json* drafts = foundation::find(doc, "drafts"); drafts && drafts->is_array()) {
        for (const Json& draft : *drafts) {
            is_draft.insert(&draft);
        }
    }
    for (const Json* item : active) {
        if (is_draft.count(item)) {
            taken.push_back(docketry::span(*item));
        }
    }
    return taken;
}

}  // namespace

std::vector<Json> plan_day(const Date& date, const ProjectList& projects, const DayInputs& inputs) {
    const std::vector<TimeEntry> entries =
        quillbrook_core::time_blocks::load_entries_for_date(date, projects);
    Json doc;
    try {
        doc = docketry::load(date);
    } catch (const docketry::StoreError&) {
        return {};
    }
    std::vector<MinuteSpan> taken = taken_spans(doc, entries, date);

    std::map<std::string, const Project*> by_number;
    for (const Project& project : projects) {
        by_number[project.number] = &project;
    }
    const LocalDateTime day0 = LocalDateTime::combine(date, foundation::Time());
    const std::vector<MinuteSpan> gaps =
        find_gaps(date, _samples(date), inputs.awake, inputs.hours, inputs.stops, inputs.now,
                  outside::increments::slot(), inputs.work);

    std::vector<Json> result;
    for (const MinuteSpan& gap : gaps) {
        for (const auto& [ps, pe] : _subtract<int>({gap}, taken)) {
            if (pe - ps < MIN_MINUTES) {
                continue;
            }
            const std::vector<RecentClue> clues =
                file_clues(day0 + Duration::from_minutes(ps), day0 + Duration::from_minutes(pe),
                           projects, inputs.recent_dir);
            Json context = Json::array();
            Json picks = Json::array();

            if (inputs.events) {
                for (const CalendarEvent& event : *inputs.events) {
                    const int start = _m(event.start, date);
                    const int end = _m(event.end, date);
                    if (event.start.date() != date || start >= pe || end <= ps || !event.busy) {
                        continue;
                    }
                    if (context.size() >= MAX_CALENDAR_LINES) {
                        break;
                    }
                    const std::string subject = tallywright::_clean_subject(
                        event.subject.empty() ? "a meeting" : event.subject);
                    const std::string line = "Your calendar: \u201c" + subject + "\u201d, " +
                                             _clock(start) + " to " + _clock(end);
                    context.push_back(line);
                    picks.push_back({{"at", docketry::hm(std::max(start, ps))},
                                     {"end", docketry::hm(std::min(end, pe))},
                                     {"line", line},
                                     {"kind", "meeting"}});
                }
            }

            const std::size_t room =
                std::min(MAX_CLUE_LINES, docketry::MAX_CONTEXT_LINES - context.size());
            std::vector<const RecentClue*> shown;
            for (const bool with_project : {true, false}) {
                for (const RecentClue& clue : clues) {
                    if (clue.project.has_value() == with_project && shown.size() < room) {
                        shown.push_back(&clue);
                    }
                }
            }
            std::stable_sort(
                shown.begin(), shown.end(),
                [](const RecentClue* a, const RecentClue* b) { return a->time < b->time; });
            for (const RecentClue* clue : shown) {
                const int minute = _m(clue->time, date);
                std::string line = _clock(minute) + " \u00b7 " + clue->name;
                if (clue->project) {
                    line += " (" + clue->project->display() + ")";
                }
                context.push_back(line);
                picks.push_back({{"at", docketry::hm(minute)},
                                 {"line", line},
                                 {"kind", "file"},
                                 {"project_number",
                                  clue->project ? Json(clue->project->number) : Json(nullptr)}});
            }

            Json options = Json::array();
            for (Json& fill : _fills(date, ps, pe, clues, entries, projects)) {
                const Json* number = foundation::find(fill, "project_number");
                const bool has_number =
                    number && number->is_string() && !number->get_ref<const std::string&>().empty();
                const std::string category =
                    foundation::to_text(fill.value("non_project_category", Json(nullptr)));
                std::string label;
                if (number && number->is_string() &&
                    by_number.count(number->get_ref<const std::string&>())) {
                    label = by_number.at(number->get_ref<const std::string&>())->display();
                } else if (has_number) {
                    label = number->get<std::string>();
                } else {
                    label = category;
                }
                const std::string id =
                    "fill-" + (has_number ? number->get<std::string>() : category);
                options.push_back(
                    {{"id", id}, {"label", label}, {"outcome", {{"fill", std::move(fill)}}}});
            }
            options.push_back({{"id", "not_work"},
                               {"label", "Not work"},
                               {"outcome", {{"resolve", docketry::NOT_WORK}}}});
            options.push_back(
                {{"id", "skip"}, {"label", "Skip"}, {"outcome", {{"resolve", docketry::SKIP}}}});

            const std::string prompt =
                "Quillbrook wasn't recording from " + _clock(ps) + " to " + _clock(pe) +
                ", while your computer was on. " +
                (clues.empty() ? "If you worked then, add entries for what you remember."
                               : clues_lead(inputs.recent_dir));
            result.push_back(
                {{"id", PREFIX + foundation::text::replace_all(docketry::hm(ps), ":", "")},
                 {"start", docketry::hm(ps)},
                 {"end", docketry::hm(pe)},
                 {"heads_up", true},
                 {"prompt", prompt},
                 {"context", std::move(context)},
                 {"clues", std::move(picks)},
                 {"options", std::move(options)},
                 {"allow_text", true}});
            taken.emplace_back(ps, pe);
        }
    }
    return result;
}

}  // namespace lapsefinder
