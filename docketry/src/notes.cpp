// Typed notes and answer reasons.
#include "docketry/notes.hpp"

#include <algorithm>

#include "days.hpp"
#include "internal.hpp"
#include "text.hpp"

namespace docketry {

namespace {

bool has_status(const Json& item, const char* status) {
    const Json& value = text::member(item, "status");
    return value.is_string() && value.get_ref<const std::string&>() == status;
}

std::string typed_at(const Json& item) {
    const Json& at = text::member(text::member(item, "typed"), "at");
    return at.is_string() ? at.get<std::string>() : std::string();
}

}  // namespace

std::string _text(const std::string& text) {
    const std::string cleaned = text::collapse(text);
    if (cleaned.empty()) {
        throw StoreError("Type a note first.");
    }
    return foundation::text::cut(cleaned, MAX_TEXT);
}

void send_to_ai(const Date& date, const std::string& item_id, const std::string& text) {
    const std::string note = _text(text);
    update(date, [&](Json& doc) {
        auto [kind, item] = find(doc, item_id);
        if (!has_status(*item, PROPOSED) && !has_status(*item, OPEN)) {
            throw StoreError("This one was already handled.");
        }
        const std::string now = now_iso();
        (*item)["status"] = WAITING;
        (*item)["typed"] = {
            {"text", note}, {"at", now}, {"was", kind == "drafts" ? PROPOSED : OPEN}};
        Json& queue = doc["text_queue"];
        if (!queue.is_array()) {
            queue = Json::array();
        }
        queue.push_back({{"item", item_id}, {"text", note}, {"at", now}});
        log_answer(doc, item_id, "text", {{"text", note}});
    });
}

void take_back(const Date& date, const std::string& item_id) {
    update(date, [&](Json& doc) {
        Json& item = *find(doc, item_id).second;
        if (!has_status(item, WAITING)) {
            throw StoreError("Your AI already handled this one.");
        }
        const Json& was = text::member(text::member(item, "typed"), "was");
        if (foundation::truthy(was)) {
            item["status"] = was;
        } else {
            item["status"] = item.contains("prompt") ? OPEN : PROPOSED;
        }
        item.erase("typed");
        Json kept = Json::array();
        const Json& queue = text::member(doc, "text_queue");
        if (queue.is_array()) {
            for (const Json& queued : queue) {
                const Json& named = text::member(queued, "item");
                if (!(named.is_string() && named.get_ref<const std::string&>() == item_id)) {
                    kept.push_back(queued);
                }
            }
        }
        doc["text_queue"] = std::move(kept);
        log_answer(doc, item_id, "take_back");
    });
}

void add_why(const Date& date, const std::string& item_id, const std::string& text) {
    const std::string why = _text(text);
    update(date, [&](Json& doc) {
        find(doc, item_id);
        Json& answers = doc["answers"];
        for (auto entry = answers.rbegin(); entry != answers.rend(); ++entry) {
            const Json& named = text::member(*entry, "item");
            if (entry->is_object() && named.is_string() &&
                named.get_ref<const std::string&>() == item_id) {
                (*entry)["why"] = why;
                return;
            }
        }
        log_answer(doc, item_id, "why", {{"why", why}});
    });
}

std::vector<Json> queued_notes(int days_back) {
    std::vector<Json> records;
    detail::for_each_recent_day(days_back, [&](const Date& date, const Json& doc) {
        for (const Json* item : waiting_items(doc)) {
            records.push_back({{"date", date.isoformat()}, {"item", *item}});
        }
    });
    std::stable_sort(records.begin(), records.end(), [](const Json& a, const Json& b) {
        return typed_at(a["item"]) < typed_at(b["item"]);
    });
    return records;
}

}  // namespace docketry
