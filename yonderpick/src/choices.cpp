// Ranking the suggested answers for a stretch away.
#include <algorithm>
#include <map>

#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/learned_answers.hpp"
#include "quillbrook_core/project_data/matcher.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/project_data/vocabulary.hpp"
#include "quillbrook_core/time_blocks/block_cache.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"
#include "quillbrook_core/time_blocks/grid.hpp"
#include "tallywright/entry_rows.hpp"
#include "yonderpick/yonderpick.hpp"

namespace yonderpick {

namespace {

namespace pd = quillbrook_core::project_data;
namespace tb = quillbrook_core::time_blocks;
namespace la = quillbrook_core::learned_answers;
using Text = std::optional<std::string>;

// The least confidence of a subject match, and of a block, that is offered.
constexpr double SUBJECT_CONFIDENCE = 0.5;
constexpr double BLOCK_CONFIDENCE = 0.75;
constexpr const char* INTERNAL_MEETINGS = "Internal Meetings";

// The suggestions of one call and the one step every candidate passes.
class Ranking {
  public:
    Ranking(const ProjectList& projects, std::string note)
        : categories_(pd::get_overhead_categories()), note_(std::move(note)) {
        for (const Project& project : projects) {
            if (project.is_active()) {
                active_.insert_or_assign(project.number, project);
            }
        }
    }

    // Appends the candidate as a project suggestion when the number names an active project
    // not offered yet, else as a category suggestion when the category is one of the firm's
    // and not offered yet; nothing once the list is full.
    void add(const Text& number, const Text& category, const std::string& why) {
        if (result_.size() >= MAX_CHOICES) {
            return;
        }
        if (number && !number->empty()) {
            const auto found = active_.find(*number);
            if (found != active_.end() && !offered("project_number", *number)) {
                const Text phase = tallywright::_sticky_phase(*number);
                result_.push_back({{"label", _label(found->second)},
                                   {"project_number", *number},
                                   {"phase", phase ? Json(*phase) : Json()},
                                   {"note", note_},
                                   {"why", why}});
                return;
            }
        }
        if (category && !category->empty() &&
            std::find(categories_.begin(), categories_.end(), *category) != categories_.end() &&
            !offered("non_project_category", *category)) {
            result_.push_back({{"label", *category},
                               {"non_project_category", *category},
                               {"note", note_},
                               {"why", why}});
        }
    }

    const std::vector<std::string>& categories() const { return categories_; }
    std::vector<Json> take() { return std::move(result_); }

  private:
    bool offered(const char* key, const std::string& value) const {
        return std::any_of(result_.begin(), result_.end(), [&](const Json& suggestion) {
            const Json* offered = foundation::find(suggestion, key);
            return offered && *offered == value;
        });
    }

    std::map<std::string, Project> active_;
    std::vector<std::string> categories_;
    std::string note_;
    std::vector<Json> result_;
};

// The meeting's subject as the suggestions use it: white space collapsed, the first
// SUBJECT_CHARACTERS characters; empty without a meeting.
std::string subject_of(const Meeting& meeting) {
    if (!meeting) {
        return "";
    }
    return foundation::text::cut(foundation::text::collapse_whitespace(meeting->subject),
                                 SUBJECT_CHARACTERS);
}

// What the user was on before leaving: the day's last entry that ended by then (of equal ends,
// the earliest), else the day's last confident, matched, non-idle block that ended by the slot
// boundary at or after then.
void before_leaving(Ranking& ranking, const Date& day, const LocalDateTime& span_start,
                    const ProjectList& projects) {
    const char* why = "What you were on before you left";
    const std::vector<tb::TimeEntry> entries = tb::load_entries_for_date(day, projects);
    const tb::TimeEntry* last_entry = nullptr;
    for (const tb::TimeEntry& entry : entries) {
        if (entry.end <= span_start && (!last_entry || entry.end > last_entry->end)) {
            last_entry = &entry;
        }
    }
    if (last_entry) {
        if (last_entry->project) {
            ranking.add(last_entry->project->number, std::nullopt, why);
        } else {
            ranking.add(std::nullopt, last_entry->overhead, why);
        }
        return;
    }
    const std::vector<tb::TimeBlock> blocks = tb::load_blocks_for_date(day, projects);
    // Blocks keep to the time grid: the one the user left in ends at the slot boundary after
    // the last input.
    const LocalDateTime left_by = tb::_ceil_to_grid(span_start);
    const tb::TimeBlock* last_block = nullptr;
    for (const tb::TimeBlock& block : blocks) {
        if (!block.is_idle && block.end <= left_by && block.confidence >= BLOCK_CONFIDENCE &&
            block.project && (!last_block || block.end > last_block->end)) {
            last_block = &block;
        }
    }
    if (last_block) {
        ranking.add(last_block->project->number, std::nullopt, why);
    }
}

}  // namespace

std::string _label(const Project& project) {
    return project.display();
}

std::vector<Json> choices(const LocalDateTime& span_start, const LocalDateTime& /*span_end*/,
                          const Meeting& meeting, const std::optional<ProjectList>& projects) {
    const ProjectList listed = projects ? *projects : pd::load_projects();
    const std::string subject = subject_of(meeting);
    Ranking ranking(listed, subject);
    const Date day = span_start.date();

    if (!subject.empty()) {
        const std::optional<la::Decision> learned =
            la::get_learned_answers(false).meeting_answer(subject);
        if (learned && learned->first != la::NOT_WORK) {
            const std::string& answer = learned->first;
            const std::string kind = answer.substr(0, 1);
            const std::string value = answer.size() > 2 ? answer.substr(2) : "";
            ranking.add(
                kind == "P" ? Text(value) : std::nullopt, kind == "C" ? Text(value) : std::nullopt,
                "You logged this meeting this way " + std::to_string(learned->second) + " times");
        }
        pd::ProjectMatcher matcher(listed);
        const pd::MatchResult match = matcher.match("", subject);
        if (match.project && match.confidence >= SUBJECT_CONFIDENCE) {
            ranking.add(match.project->number, std::nullopt, "The meeting's subject names it");
        }
    }
    before_leaving(ranking, day, span_start, listed);
    if (!subject.empty()) {
        ranking.add(std::nullopt,
                    pd::resolve_overhead_category(INTERNAL_MEETINGS, ranking.categories()),
                    "A meeting");
    }
    for (const auto& [kind, value] : tallywright::_recent_choices(day, listed)) {
        if (kind == "c") {
            ranking.add(std::nullopt, value, "Your most-used category this week");
            break;
        }
    }
    return ranking.take();
}

}  // namespace yonderpick
