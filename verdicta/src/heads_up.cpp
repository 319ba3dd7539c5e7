// Filling heads-up items with entries, taking an entry out and putting it back.
#include "verdicta/heads_up.hpp"

#include <algorithm>
#include <set>

#include "internal.hpp"
#include "verdicta/teach.hpp"

namespace verdicta {

namespace {

namespace tb = quillbrook_core::time_blocks;
using detail::has_status;
using detail::member;

// The heads-up question behind the id; refused for a draft or an ordinary question.
Json& heads_up_item(Json& doc, const std::string& item_id) {
    auto [kind, item] = docketry::find(doc, item_id);
    if (kind != "questions" || !foundation::truthy(member(*item, "heads_up"))) {
        throw ApplyError(NOT_HEADS_UP_MESSAGE);
    }
    return *item;
}

Json entry_ids_of(const Json& item) {
    const Json& ids = member(item, "entry_ids");
    return ids.is_array() ? ids : Json::array();
}

Json& clue_entries_of(Json& item) {
    Json& map = item["clue_entries"];
    if (!map.is_object()) {
        map = Json::object();
    }
    return map;
}

// Closes the item once fewer than HEADS_UP_LEFT minutes of its span stay uncovered by the
// day's entries (read now, so they include an entry just saved).
bool filled(const docketry::Span& item_span, const Date& date) {
    return docketry::uncovered_minutes(item_span, docketry::entry_spans(date)) <
           docketry::HEADS_UP_LEFT;
}

void close(Json& item, Json entries) {
    item["status"] = docketry::ANSWERED;
    item["decided_at"] = docketry::now_iso();
    item["answer"] = {
        {"entries", std::move(entries)}, {"entry_ids", entry_ids_of(item)}, {"settled_blocks", 0}};
}

}  // namespace

std::vector<TimeEntry> add_to_heads_up(const Date& date, const std::string& item_id,
                                       const Json& row, const Json& clues) {
    const docketry::Rules rules;
    std::vector<TimeEntry> saved = docketry::update(date, [&](Json& doc) {
        Json& item = heads_up_item(doc, item_id);
        if (!has_status(item, docketry::OPEN) && !has_status(item, docketry::WAITING)) {
            throw ApplyError(HEADS_UP_CLOSED_MESSAGE);
        }
        const docketry::Span item_span = docketry::span(item);
        const Json checked = docketry::check_row(row, rules);
        const docketry::Span row_span = docketry::span(checked);
        if (row_span.first < item_span.first || row_span.second > item_span.second) {
            throw ApplyError("The entry must fall within " +
                             foundation::text_or_str(member(item, "start")) + "-" +
                             foundation::text_or_str(member(item, "end")) + ".");
        }
        _unqueue(doc, item_id);
        std::vector<TimeEntry> entries =
            _save_rows(date, {checked}, rules, {{"inbox_item", item_id}});
        Json ids = entry_ids_of(item);
        for (const TimeEntry& entry : entries) {
            ids.push_back(entry.entry_id);
        }
        item["entry_ids"] = std::move(ids);

        const Json& clue_list = member(item, "clues");
        const std::int64_t count =
            clue_list.is_array() ? static_cast<std::int64_t>(clue_list.size()) : 0;
        std::set<std::int64_t> ticked;
        if (clues.is_array()) {
            for (const Json& value : clues) {
                if (value.is_number_integer()) {
                    const std::int64_t position = value.get<std::int64_t>();
                    if (position >= 0 && position < count) {
                        ticked.insert(position);
                    }
                }
            }
        }
        if (!ticked.empty() && !entries.empty()) {
            clue_entries_of(item)[entries.front().entry_id] = Json(ticked);
        }

        docketry::log_answer(doc, item_id, "entries", {{"entries", Json::array({checked})}});
        if (filled(item_span, date)) {
            close(item, Json::array({checked}));
        }
        return entries;
    });
    teach(saved);
    return saved;
}

void remove_from_heads_up(const Date& date, const std::string& item_id,
                          const std::string& entry_id) {
    docketry::update(date, [&](Json& doc) {
        Json& item = heads_up_item(doc, item_id);
        const Json ids = entry_ids_of(item);
        Json kept = Json::array();
        for (const Json& id : ids) {
            if (id != entry_id) {
                kept.push_back(id);
            }
        }
        if (kept.size() == ids.size()) {
            throw ApplyError(NOT_PART_MESSAGE);
        }
        item["entry_ids"] = std::move(kept);
        if (auto map = item.find("clue_entries"); map != item.end() && map->is_object()) {
            map->erase(entry_id);
        }
        if (has_status(item, docketry::ANSWERED)) {
            item["status"] = docketry::OPEN;
            item.erase("answer");
            item.erase("decided_at");
        }
        docketry::log_answer(doc, item_id, "removed", {{"entry_ids", Json::array({entry_id})}});
    });
    // Then, as a step of its own, the day's entries; rows are read without projects so that
    // those handed back keep their stored project fields.
    detail::once_more_on_conflict([&] {
        const std::vector<TimeEntry> loaded = tb::load_entries_for_date(date);
        std::vector<TimeEntry> others;
        for (const TimeEntry& entry : loaded) {
            if (entry.entry_id != entry_id) {
                others.push_back(entry);
            }
        }
        if (others.size() != loaded.size()) {
            detail::save_day(date, others, detail::ids_of(loaded));
        }
        return true;
    });
}

void restore_to_heads_up(const Date& date, const std::string& item_id, const TimeEntry& entry,
                         const Json& clues) {
    docketry::update(date, [&](Json& doc) {
        // The item is checked before the entry goes back, so a wrong id changes nothing; the
        // entries lock is then taken inside the review lock, the usual order.
        Json& item = heads_up_item(doc, item_id);
        detail::once_more_on_conflict([&] {
            const std::vector<TimeEntry> loaded = tb::load_entries_for_date(date);
            const bool present = std::any_of(loaded.begin(), loaded.end(), [&](const auto& e) {
                return e.entry_id == entry.entry_id;
            });
            if (!present) {
                std::vector<TimeEntry> combined = loaded;
                TimeEntry back = entry;
                // Put back over the deletion mark on purpose, whatever its revision.
                if (back.extra.is_object()) {
                    back.extra.erase("revision");
                }
                combined.push_back(std::move(back));
                std::stable_sort(
                    combined.begin(), combined.end(),
                    [](const TimeEntry& a, const TimeEntry& b) { return a.start < b.start; });
                detail::save_day(date, combined, detail::ids_of(loaded));
            }
            return true;
        });
        Json ids = entry_ids_of(item);
        if (std::find(ids.begin(), ids.end(), Json(entry.entry_id)) == ids.end()) {
            ids.push_back(entry.entry_id);
        }
        item["entry_ids"] = std::move(ids);
        if (clues.is_array() && !clues.empty()) {
            clue_entries_of(item)[entry.entry_id] = clues;
        }
        if (has_status(item, docketry::OPEN) && filled(docketry::span(item), date)) {
            close(item, Json::array());
        }
        docketry::log_answer(doc, item_id, "undo");
    });
}

}  // namespace verdicta
