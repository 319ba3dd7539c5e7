// Fill options of a gap.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "foundation/text.hpp"
#include "internal.hpp"
#include "lapsefinder/minutes.hpp"
#include "quillbrook_core/project_data/vocabulary.hpp"

namespace lapsefinder {

namespace {

// Entries further from a gap than this many minutes are no neighbours of it.
constexpr int NEARBY_MINUTES = 60;
constexpr std::size_t NOTE_LENGTH = 80;

std::string fill_key(const Json& fill) {
    const Json* number = foundation::find(fill, "project_number");
    if (number && foundation::truthy(*number)) {
        return foundation::to_text(*number);
    }
    const Json* category = foundation::find(fill, "non_project_category");
    return category ? foundation::to_text(*category) : "None";
}

}  // namespace

std::string _without_extension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.find_first_not_of('.') >= dot) {
        return name;
    }
    return name.substr(0, dot);
}

std::vector<Json> _fills(const Date& date, int s, int e, const std::vector<RecentClue>& clues,
                         const std::vector<TimeEntry>& entries, const ProjectList& projects) {
    std::set<std::string> active;
    for (const Project& project : projects) {
        if (project.is_active()) {
            active.insert(project.number);
        }
    }
    const std::vector<std::string> categories =
        quillbrook_core::project_data::get_overhead_categories();
    const std::set<std::string> configured(categories.begin(), categories.end());

    // Project numbers in the order first seen, with their counts and first clue's name.
    struct Count {
        std::string number;
        int count;
        std::string name;
    };
    std::vector<Count> counts;
    for (const RecentClue& clue : clues) {
        if (!clue.project || !active.count(clue.project->number)) {
            continue;
        }
        auto it = std::find_if(counts.begin(), counts.end(),
                               [&](const Count& c) { return c.number == clue.project->number; });
        if (it == counts.end()) {
            counts.push_back({clue.project->number, 0, clue.name});
            it = std::prev(counts.end());
        }
        ++it->count;
    }
    std::stable_sort(counts.begin(), counts.end(),
                     [](const Count& a, const Count& b) { return a.count > b.count; });

    std::vector<Json> result;
    std::set<std::string> keys;
    for (const Count& count : counts) {
        Json fill{{"project_number", count.number},
                  {"note", foundation::text::cut(_without_extension(count.name), NOTE_LENGTH)}};
        keys.insert(fill_key(fill));
        result.push_back(std::move(fill));
    }

    // The day's entries nearest the gap: an entry's end from its start, or its start from its end.
    std::vector<std::pair<std::int64_t, const TimeEntry*>> nearby;
    for (const TimeEntry& entry : entries) {
        const std::int64_t distance = std::min(std::llabs(std::int64_t{_m(entry.end, date)} - s),
                                               std::llabs(std::int64_t{_m(entry.start, date)} - e));
        nearby.emplace_back(distance, &entry);
    }
    std::stable_sort(nearby.begin(), nearby.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [distance, entry] : nearby) {
        if (distance > NEARBY_MINUTES) {
            break;
        }
        Json candidate;
        if (entry->project && active.count(entry->project->number)) {
            candidate = {{"project_number", entry->project->number},
                         {"phase", entry->phase ? Json(*entry->phase) : Json(nullptr)}};
        } else if (entry->overhead && configured.count(*entry->overhead)) {
            candidate = {{"non_project_category", *entry->overhead}};
        } else {
            continue;
        }
        if (keys.insert(fill_key(candidate)).second) {
            result.push_back(std::move(candidate));
        }
    }
    if (result.size() > MAX_CHOICES - 1) {
        result.resize(MAX_CHOICES - 1);
    }
    return result;
}

}  // namespace lapsefinder
