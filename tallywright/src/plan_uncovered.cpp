// The last steps of a day plan: windows the user called not work are settled, the uncovered
// time left is grouped into stretches, short tails are settled and every other stretch becomes
// a question with ranked answers and a few lines of context.
#include <algorithm>
#include <set>

#include "foundation/text.hpp"
#include "internal.hpp"
#include "plan_state.hpp"
#include "quillbrook_core/time_blocks/block_cache.hpp"
#include "tallywright/entry_rows.hpp"
#include "tallywright/neighbors.hpp"
#include "tallywright/notes.hpp"
#include "tallywright/suggestions.hpp"

namespace tallywright::detail {

namespace {

namespace la = quillbrook_core::learned_answers;
namespace text = foundation::text;

double seconds(const LocalDateTime& a, const LocalDateTime& b) {
    return (b - a).total_seconds();
}

// The label of a window settled by its title answer: the title before its first " - ",
// trimmed, 60 characters at most; the program's name when that leaves nothing.
std::string title_label(const TimeBlock& block) {
    const std::size_t dash = block.title.find(" - ");
    std::string label = text::cut(text::strip(block.title.substr(0, dash)), 60);
    return label.empty() ? app_name(block.app) : label;
}

// The title step: blocks clear of taken time whose window the user called not work are
// settled; the others clear of taken time are left to ask about.
std::vector<TimeBlock> settle_titles(PlanState& state) {
    std::vector<TimeBlock> left;
    for (const TimeBlock& block : state.uncovered) {
        const docketry::Span span{_m(block.start, state.date), _m(block.end, state.date)};
        if (_overlaps_any(span, state.taken)) {
            continue;
        }
        const std::optional<la::Decision> known =
            state.answers->title_answer(block.app, block.title);
        if (known && known->first == la::NOT_WORK && !_overlaps_any(span, state.undone)) {
            state.plan.auto_items.push_back(
                {span.first,
                 span.second,
                 {block},
                 quoted(title_label(block)) + ": you called this not work " +
                     std::to_string(known->second) + " times",
                 {{"kind", "title"}, {"app", block.app}, {"title", block.title}}});
            continue;
        }
        left.push_back(block);
    }
    return left;
}

std::vector<std::vector<TimeBlock>> stretches_of(const std::vector<TimeBlock>& left, int longest) {
    std::vector<std::vector<TimeBlock>> stretches;
    std::vector<TimeBlock> current;
    for (const TimeBlock& block : left) {
        if (!current.empty() && (seconds(current.back().end, block.start) > STRETCH_GAP_SECONDS ||
                                 seconds(current.front().start, block.end) / 60.0 > longest)) {
            stretches.push_back(std::move(current));
            current.clear();
        }
        current.push_back(block);
    }
    if (!current.empty()) {
        stretches.push_back(std::move(current));
    }
    return stretches;
}

// What the question of a stretch offers, and how.
struct Choices {
    std::set<std::string> active;      // numbers of the active projects
    std::vector<CandidateKey> recent;  // category keys and active project keys
};

Choices choices_of(const PlanState& state) {
    Choices choices;
    for (const Project& project : state.projects) {
        if (project.is_active()) {
            choices.active.insert(project.number);
        }
    }
    for (CandidateKey& key : _recent_choices(state.date, state.projects)) {
        if (key.first == "c" || choices.active.count(key.second)) {
            choices.recent.push_back(std::move(key));
        }
    }
    return choices;
}

// A block keeps as many tied candidates as a question offers ranked answers, and of a longer
// tie those of the days a question draws its recent choices from.
static_assert(MAX_CHOICES <= quillbrook_core::time_blocks::BLOCK_CANDIDATES_LIMIT);
static_assert(RECENT_DAYS == quillbrook_core::time_blocks::RECENT_BOOKING_DAYS);

// The tied candidates with those among first before the others, in first's order.
std::vector<std::string> first_among(const std::vector<std::string>& candidates,
                                     const std::vector<std::string>& first) {
    std::vector<std::string> ordered;
    for (const std::string& number : first) {
        if (std::find(candidates.begin(), candidates.end(), number) != candidates.end() &&
            std::find(ordered.begin(), ordered.end(), number) == ordered.end()) {
            ordered.push_back(number);
        }
    }
    for (const std::string& number : candidates) {
        if (std::find(ordered.begin(), ordered.end(), number) == ordered.end()) {
            ordered.push_back(number);
        }
    }
    return ordered;
}

Json stretch_question(const PlanState& state, const Choices& choices,
                      const std::vector<TimeBlock>& stretch, int s, int e) {
    std::vector<CandidateKey> extra;
    const auto [before, after] =
        _neighbor_spans(s, e, state.entries, state.plan.drafts, state.date);
    for (const std::optional<NeighborSpan>* near : {&before, &after}) {
        if (*near && filled((*near)->key.second)) {
            extra.emplace_back((*near)->key.first, *(*near)->key.second);
        }
    }
    extra.insert(extra.end(), choices.recent.begin(), choices.recent.end());
    // The question's own order among projects a match could not tell apart: the neighbours,
    // then the recent ones, so that the project just worked on is among the answers offered.
    std::vector<std::string> first;
    for (const CandidateKey& key : extra) {
        if (key.first == "p") {
            first.push_back(key.second);
        }
    }

    std::vector<std::pair<CandidateKey, double>> weight;
    for (const TimeBlock& block : stretch) {
        const double length = seconds(block.start, block.end);
        if (block.project) {
            detail::add_to(weight, {"p", block.project->number}, length);
        } else if (block.overhead && state.categories.count(*block.overhead)) {
            detail::add_to(weight, {"c", *block.overhead}, length);
        } else {
            // An ambiguous block counts for each of the projects its match could not tell
            // apart that is still active (the blocks may be older than the list), so its
            // question offers them rather than "Not work" alone, and never one the user could
            // no longer book.
            for (const std::string& number : first_among(block.candidates, first)) {
                if (choices.active.count(number)) {
                    detail::add_to(weight, {"p", number}, length);
                }
            }
        }
    }
    const std::string note = _what(_dominant(stretch));
    std::vector<CandidateKey> ranked = keys_by_total(std::move(weight));
    for (const CandidateKey& key : extra) {
        const bool offered = key.first == "p" ? choices.active.count(key.second) > 0
                                              : state.categories.count(key.second) > 0;
        if (offered && std::find(ranked.begin(), ranked.end(), key) == ranked.end()) {
            ranked.push_back(key);
        }
    }
    Json options = Json::array();
    for (std::size_t i = 0; i < ranked.size() && i < MAX_CHOICES; ++i) {
        const std::string& kind = ranked[i].first;
        const std::string& value = ranked[i].second;
        if (kind == "p") {
            const auto project =
                std::find_if(state.projects.begin(), state.projects.end(),
                             [&value](const Project& p) { return p.number == value; });
            options.push_back(answer_option(
                "p-" + value, project == state.projects.end() ? value : project->display(),
                project_row(s, e, value, note)));
        } else {
            options.push_back(answer_option("c-" + value, value,
                                            _entry(s, e, {.category = value, .note = note})));
        }
    }
    options.push_back(not_work_option());
    const std::vector<std::string> doing = _activity_lines(stretch);
    Json context = Json::array();
    for (const std::string& line : doing) {
        context.push_back(line);
    }
    for (const std::string& line : _neighbors(s, e, state.entries, state.plan.drafts, state.date)) {
        context.push_back(line);
    }
    return {{"id", item_id(s)},
            {"start", docketry::hm(s)},
            {"end", docketry::hm(e)},
            {"prompt", doing.empty() ? "What was this time for?"
                                     : "What was this time for? Here's what you were doing:"},
            {"context", std::move(context)},
            {"options", std::move(options)}};
}

}  // namespace

void ask_about_uncovered(PlanState& state) {
    const Choices choices = choices_of(state);
    const std::vector<TimeBlock> left = settle_titles(state);
    const std::vector<std::vector<TimeBlock>> stretches = stretches_of(left, state.level.longest);
    std::vector<TimeBlock> all_blocks =
        quillbrook_core::time_blocks::load_blocks_for_date(state.date, state.projects);
    std::stable_sort(all_blocks.begin(), all_blocks.end(),
                     [](const TimeBlock& a, const TimeBlock& b) { return a.start < b.start; });
    for (const std::vector<TimeBlock>& stretch : stretches) {
        const int s = _m(stretch.front().start, state.date);
        const int e = _m(stretch.back().end, state.date);
        if (e - s < state.level.ask && !_overlaps_any({s, e}, state.undone)) {
            if (_is_tail(stretch, all_blocks, state.entries, state.date)) {
                state.plan.auto_items.push_back({s, e, stretch, TAIL_REASON, {{"kind", "tail"}}});
            }
            continue;
        }
        state.plan.questions.push_back(stretch_question(state, choices, stretch, s, e));
    }
}

}  // namespace tallywright::detail
