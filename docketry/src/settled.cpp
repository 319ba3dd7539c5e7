// Superseding by entered time, auto-settled spans and withdrawal.
#include "docketry/settled.hpp"

#include <algorithm>
#include <filesystem>

#include "days.hpp"
#include "text.hpp"

namespace docketry {

namespace {

// The document's list under key, made a list when missing or of another kind.
Json& list_in(Json& doc, const char* key) {
    Json& list = doc[key];
    if (!list.is_array()) {
        list = Json::array();
    }
    return list;
}

const Json& list_of(const Json& doc, const char* key) {
    static const Json empty = Json::array();
    const Json& list = text::member(doc, key);
    return list.is_array() ? list : empty;
}

bool is_true(const Json& record, const char* key) {
    return foundation::truthy(text::member(record, key));
}

}  // namespace

int uncovered_minutes(const Span& s, std::vector<Span> taken) {
    std::stable_sort(taken.begin(), taken.end());
    int covered = 0;
    int cursor = s.first;
    for (const auto& [a, b] : taken) {
        const int from = std::max(a, cursor);
        const int to = std::min(b, s.second);
        if (to > from) {
            covered += to - from;
            cursor = to;
        }
    }
    return (s.second - s.first) - covered;
}

std::vector<std::string> supersede_entered(const Date& date) {
    const std::vector<Span> taken = entry_spans(date);
    std::error_code error;
    if (taken.empty() || !std::filesystem::exists(path_for(date), error)) {
        return {};
    }
    return update(date, [&](Json& doc) {
        std::vector<std::string> gone;
        for (Json* item : active_items(doc)) {
            Span s;
            try {
                s = span(*item);
            } catch (const StoreError&) {
                continue;
            }
            const bool hit =
                is_true(*item, "heads_up")
                    ? uncovered_minutes(s, taken) < HEADS_UP_LEFT
                    : std::any_of(taken.begin(), taken.end(),
                                  [&](const Span& entered) { return overlaps(s, entered); });
            if (!hit) {
                continue;
            }
            (*item)["status"] = SUPERSEDED;
            (*item)["superseded_at"] = now_iso();
            (*item)["superseded_by"] = "entry";
            const Json& id = text::member(*item, "id");
            Json kept = Json::array();
            for (const Json& queued : list_of(doc, "text_queue")) {
                if (text::member(queued, "item") != id) {
                    kept.push_back(queued);
                }
            }
            doc["text_queue"] = std::move(kept);
            gone.push_back(foundation::text_or_str(id));
        }
        return gone;
    });
}

std::string record_auto(const Date& date, const std::string& start, const std::string& end,
                        const std::string& reason, const Json& blocks, const Json& memory) {
    Json record = {{"id", new_id("a")}, {"start", start},   {"end", end},      {"reason", reason},
                   {"blocks", blocks},  {"memory", memory}, {"at", now_iso()}, {"undone", false}};
    const std::string id = record["id"].get<std::string>();
    update(date, [&](Json& doc) { list_in(doc, "auto_settled").push_back(record); });
    return id;
}

std::vector<Span> undone_spans(const Json& doc) {
    std::vector<Span> spans;
    for (const Json& record : list_of(doc, "auto_settled")) {
        if (is_true(record, "undone")) {
            try {
                spans.push_back(span(record));
            } catch (const StoreError&) {
            }
        }
    }
    return spans;
}

std::vector<std::pair<Date, Json>> auto_settled(int days_back) {
    std::vector<std::pair<Date, Json>> pairs;
    detail::for_each_recent_day(days_back, [&](const Date& date, const Json& doc) {
        for (const Json& record : list_of(doc, "auto_settled")) {
            if (!is_true(record, "undone")) {
                pairs.emplace_back(date, record);
            }
        }
    });
    const auto start_of = [](const Json& record) {
        const Json& start = text::member(record, "start");
        return start.is_string() ? start.get<std::string>() : std::string();
    };
    std::stable_sort(pairs.begin(), pairs.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first) {
            return a.first > b.first;
        }
        return start_of(a.second) > start_of(b.second);
    });
    return pairs;
}

Json mark_undone(const Date& date, const std::string& auto_id) {
    return update(date, [&](Json& doc) {
        for (Json& record : list_in(doc, "auto_settled")) {
            const Json& id = text::member(record, "id");
            if (id.is_string() && id.get<std::string>() == auto_id && !is_true(record, "undone")) {
                record["undone"] = true;
                record["undone_at"] = now_iso();
                log_answer(doc, auto_id, "undo_settled");
                return record;
            }
        }
        throw StoreError("That was already undone.");
    });
}

std::vector<std::string> withdraw(const Date& date, const std::vector<std::string>& item_ids) {
    return update(date, [&](Json& doc) {
        std::vector<std::string> gone;
        for (const char* kind : {"drafts", "questions"}) {
            Json kept = Json::array();
            for (Json& item : doc[kind]) {
                const Json& id = text::member(item, "id");
                const bool listed =
                    id.is_string() && std::find(item_ids.begin(), item_ids.end(),
                                                id.get<std::string>()) != item_ids.end();
                const Json& status = text::member(item, "status");
                if (listed && (status == PROPOSED || status == OPEN)) {
                    gone.push_back(id.get<std::string>());
                } else {
                    kept.push_back(std::move(item));
                }
            }
            doc[kind] = std::move(kept);
        }
        return gone;
    });
}

}  // namespace docketry
