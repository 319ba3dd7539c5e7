// The decision frame: entries made from checked rows, new rows merged into a day, the queue of
// typed notes, and saving approved rows.
#include "verdicta/frame.hpp"

#include <algorithm>

#include "internal.hpp"
#include "outside/activities.hpp"
#include "verdicta/teach.hpp"

namespace verdicta {

namespace {

namespace activities = outside::activities;
using detail::clock_span;
using detail::member;

// A row value as text, none for an absent, null or empty one.
std::optional<std::string> non_empty(const Json& value) {
    std::optional<std::string> text = foundation::optional_text(value);
    if (text && text->empty()) {
        return std::nullopt;
    }
    return text;
}

struct Placed {
    const TimeEntry* entry;
    bool is_new;
};

// Refuses the first overlap that involves a new entry, in start order: the new entry is named
// first and the one already there in brackets; of two new ones, the later-starting one is named
// first and the other as given in this call.
// Saved entries that overlap only each other are the user's business and do not stop new time
// from being entered.
void refuse_overlaps(const std::vector<TimeEntry>& existing, const std::vector<TimeEntry>& made) {
    std::vector<Placed> placed;
    placed.reserve(existing.size() + made.size());
    for (const TimeEntry& entry : existing) {
        placed.push_back({&entry, false});
    }
    for (const TimeEntry& entry : made) {
        placed.push_back({&entry, true});
    }
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return a.entry->start < b.entry->start;
    });
    // The entry so far that ends last, and the new one that ends last; with the prefix free of
    // overlaps that involve new entries, the one of them that b can overlap is b's neighbour.
    const Placed* latest = nullptr;
    const Placed* latest_new = nullptr;
    for (const Placed& b : placed) {
        const Placed* a = b.is_new ? latest : latest_new;
        if (a && b.entry->start < a->entry->end) {
            const Placed& added = b.is_new ? b : *a;
            const Placed& there = b.is_new ? *a : b;
            if (there.is_new) {
                throw ApplyError(clock_span(*added.entry) + " overlaps " +
                                 clock_span(*there.entry) + " given in this call.");
            }
            throw SavedEntryOverlap(clock_span(*added.entry) +
                                    " overlaps an entry already there (" +
                                    clock_span(*there.entry) + ").");
        }
        if (!latest || b.entry->end >= latest->entry->end) {
            latest = &b;
        }
        if (b.is_new && (!latest_new || b.entry->end >= latest_new->entry->end)) {
            latest_new = &b;
        }
    }
}

// A new entry may not start or end at a time the user's clock never shows (what it skips at
// the change to summer time): no time passed there. Entries already saved stay as they are.
void refuse_skipped_times(const Date& date, const TimeEntry& entry, const Json& row) {
    const std::string shown = foundation::text_or_str(member(row, "start")) + "-" +
                              foundation::text_or_str(member(row, "end"));
    if (const auto refusal =
            foundation::skipped_time_refusal(shown, date, entry.start, entry.end)) {
        throw ApplyError(*refusal);
    }
}

}  // namespace

LocalDateTime _at(const Date& date, const Json& hhmm) {
    return docketry::at(date, hhmm);
}

TimeEntry _entry(const Date& date, const Json& row, const docketry::Rules& rules, const Json& extra,
                 const Remembered& remembered) {
    TimeEntry entry{.start = _at(date, member(row, "start")), .end = _at(date, member(row, "end"))};
    refuse_skipped_times(date, entry, row);
    entry.note = foundation::member_text(row, "note");
    const std::optional<std::string> number = non_empty(member(row, "project_number"));
    if (number) {
        if (const auto found = rules.projects.find(*number); found != rules.projects.end()) {
            entry.project = found->second;
        }
    }
    entry.phase = foundation::optional_member_text(row, "phase");
    entry.overhead = foundation::optional_member_text(row, "non_project_category");
    entry.extra = extra.is_object() ? extra : Json::object();
    std::optional<std::string> activity = non_empty(member(row, "activity"));
    if (!activity) {
        const std::optional<std::string> phase = foundation::optional_member_text(row, "phase");
        const std::optional<std::string> category =
            foundation::optional_member_text(row, "non_project_category");
        const std::optional<std::string> project =
            foundation::optional_member_text(row, "project_number");
        activity = remembered ? remembered(project, phase, category)
                              : activities::remembered(project, phase, category);
    }
    activities::set_on(entry, activity);
    return entry;
}

std::vector<TimeEntry> _save_rows(const Date& date, const std::vector<Json>& rows,
                                  const docketry::Rules& rules, const Json& extra) {
    std::vector<TimeEntry> made;
    made.reserve(rows.size());
    for (const Json& row : rows) {
        made.push_back(_entry(date, row, rules, extra));
    }
    // Only the new entries are handed to the save, in start order after the saved ones; the
    // overlaps are judged on the day as it stands under the entries lock, so that two programs
    // saving the same time at once cannot both be told it was saved.
    std::vector<TimeEntry> in_order = made;
    std::stable_sort(in_order.begin(), in_order.end(),
                     [](const TimeEntry& a, const TimeEntry& b) { return a.start < b.start; });
    detail::save_day(date, in_order, {},
                     [&made](const std::vector<TimeEntry>& live) { refuse_overlaps(live, made); });
    return made;
}

void _unqueue(Json& doc, const std::string& item_id) {
    Json kept = Json::array();
    const Json& queue = member(doc, "text_queue");
    if (queue.is_array()) {
        for (const Json& record : queue) {
            const Json& item = member(record, "item");
            if (!(item.is_string() && item.get_ref<const std::string&>() == item_id)) {
                kept.push_back(record);
            }
        }
    }
    doc["text_queue"] = std::move(kept);
}

std::vector<TimeEntry> save_approved(const Date& date, const Json& rows,
                                     const std::string& saved_by) {
    if (!rows.is_array() || rows.empty()) {
        throw ApplyError(NO_ROWS_MESSAGE);
    }
    const docketry::Rules rules;
    std::vector<Json> checked;
    checked.reserve(rows.size());
    for (const Json& row : rows) {
        checked.push_back(docketry::check_row(row, rules));
    }
    std::vector<TimeEntry> saved = _save_rows(date, checked, rules, {{"saved_by", saved_by}});
    teach(saved);
    return saved;
}

}  // namespace verdicta
