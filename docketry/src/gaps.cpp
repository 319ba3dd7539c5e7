// Short gaps next to posted items.
#include "docketry/gaps.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "docketry/questions.hpp"
#include "internal.hpp"
#include "quillbrook_core/day_status.hpp"

namespace docketry {

namespace {

constexpr int DAY_END = 1440;

int minute_of(const LocalDateTime& t) {
    return t.hour() * 60 + t.minute();
}

struct Neighbour {
    Span span;
    std::string label;
};

// The label of the first neighbour that ends (or starts) at the minute, or null.
Json label_at(const std::vector<Neighbour>& neighbours, int minute, bool ending) {
    for (const Neighbour& n : neighbours) {
        if ((ending ? n.span.second : n.span.first) == minute) {
            return n.label;
        }
    }
    return nullptr;
}

}  // namespace

Json short_gaps(const Date& date, const Json& doc, const Rules& rules,
                const std::vector<Span>& near) {
    std::vector<quillbrook_core::project_data::Project> projects;
    projects.reserve(rules.projects.size());
    for (const auto& [number, project] : rules.projects) {
        projects.push_back(project);
    }
    // Index DAY_END stays false, so a run that reaches the end of the day closes there.
    std::array<bool, DAY_END + 1> free{};
    for (const auto& block :
         quillbrook_core::day_status::classify_blocks(date, projects).uncovered) {
        const int start = minute_of(block.start);
        const int end = block.end.date() > date ? DAY_END : minute_of(block.end);
        for (int m = std::max(start, 0); m < std::min(end, DAY_END); ++m) {
            free[static_cast<std::size_t>(m)] = true;
        }
    }

    std::vector<Neighbour> neighbours;
    for (const Span& entered : entry_spans(date)) {
        neighbours.push_back({entered, ENTERED_LABEL});
    }
    for (const Json* item : active_items(doc)) {
        neighbours.push_back({span(*item), _label(*item)});
    }
    for (const Neighbour& n : neighbours) {
        for (int m = std::max(n.span.first, 0); m < std::min(n.span.second, DAY_END); ++m) {
            free[static_cast<std::size_t>(m)] = false;
        }
    }

    Json gaps = Json::array();
    // Where the free run under way began, -1 while none is (a plain number: GCC 12's optimiser
    // takes an optional's value here for possibly unset).
    int open = -1;
    for (int m = 0; m <= DAY_END; ++m) {
        if (free[static_cast<std::size_t>(m)]) {
            if (open < 0) {
                open = m;
            }
            continue;
        }
        if (open < 0) {
            continue;
        }
        const int s = open;
        const int e = m;
        open = -1;
        if (e - s >= rules.ask_minutes) {
            continue;  // long enough to be asked about in its own right
        }
        const bool next_to_posted = std::any_of(
            near.begin(), near.end(), [&](const Span& p) { return p.second == s || p.first == e; });
        if (!next_to_posted) {
            continue;
        }
        gaps.push_back(Json{{"start", hm(s)},
                            {"end", hm(e)},
                            {"minutes", e - s},
                            {"before", label_at(neighbours, s, true)},
                            {"after", label_at(neighbours, e, false)}});
    }
    return gaps;
}

}  // namespace docketry
