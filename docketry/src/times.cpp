// Clock texts, minute spans and item lookups.
#include "docketry/times.hpp"

#include <algorithm>
#include <cstdio>
#include <set>

#include "foundation/numbers.hpp"
#include "text.hpp"

namespace docketry {

namespace {

// Python's time.fromisoformat drops fraction digits past the sixth; a time with any non-zero
// fraction digit is not a whole minute.
bool fraction_is_zero(const std::string& s) {
    bool in_fraction = false;
    for (const char c : s) {
        if (c == '.' || c == ',') {
            in_fraction = true;
        } else if (in_fraction && c >= '0' && c <= '9') {
            if (c != '0') {
                return false;
            }
        } else {
            in_fraction = false;
        }
    }
    return true;
}

[[noreturn]] void refuse_time(const Json& value) {
    throw StoreError(foundation::shown(value) + " isn't a time like 09:30.");
}

// The minute of the item's time under key ("start" or "end"), a missing one named as such.
int minutes_of(const Json& item, const char* key) {
    const Json& value = text::member(item, key);
    if (value.is_null()) {
        throw StoreError(std::string("No ") + key + " time was given; give one like 09:30.");
    }
    return minutes(value);
}

// The document's list under key (const or not, as the document), or nullptr.
template <class DocRef>
DocRef* list_of(DocRef& doc, const char* key) {
    if (!doc.is_object()) {
        return nullptr;
    }
    auto found = doc.find(key);
    return found != doc.end() && found->is_array() ? &*found : nullptr;
}

bool has_status(const Json& item, const char* status) {
    const Json* value = foundation::find(item, "status");
    return value && value->is_string() && value->get_ref<const std::string&>() == status;
}

template <class DocRef, class Out>
void collect(DocRef& doc, const char* status, std::vector<Out>& out, bool drafts, bool questions) {
    for (const char* key : {"drafts", "questions"}) {
        if ((key[0] == 'd' && !drafts) || (key[0] == 'q' && !questions)) {
            continue;
        }
        auto* list = list_of(doc, key);
        if (!list) {
            continue;
        }
        for (auto& item : *list) {
            if (has_status(item, status)) {
                out.push_back(&item);
            }
        }
    }
}

template <class DocRef, class Out>
std::vector<Out> open_of(DocRef& doc) {
    std::vector<Out> out;
    collect(doc, PROPOSED, out, true, false);
    collect(doc, OPEN, out, false, true);
    return out;
}

template <class DocRef, class Out>
std::vector<Out> waiting_of(DocRef& doc) {
    std::vector<Out> out;
    collect(doc, WAITING, out, true, true);
    return out;
}

template <class DocRef, class Out>
std::vector<Out> active_of(DocRef& doc) {
    std::vector<Out> out = open_of<DocRef, Out>(doc);
    std::vector<Out> waiting = waiting_of<DocRef, Out>(doc);
    out.insert(out.end(), waiting.begin(), waiting.end());
    return out;
}

template <class DocRef, class Item>
std::pair<std::string, Item*> find_in(DocRef& doc, const std::string& item_id) {
    for (const char* key : {"drafts", "questions"}) {
        auto* list = list_of(doc, key);
        if (!list) {
            continue;
        }
        for (auto& item : *list) {
            const Json* id = foundation::find(item, "id");
            if (id && id->is_string() && id->get_ref<const std::string&>() == item_id) {
                return {key, &item};
            }
        }
    }
    throw StoreError("Nothing in the Inbox has the id " +
                     foundation::py_repr(foundation::text::shortened(item_id)) + ".");
}

}  // namespace

int minutes(const Json& value) {
    if (value.is_null()) {
        throw StoreError("No time was given; give one like 09:30.");
    }
    const std::string s = foundation::text_or_str(value);
    if (s == "24:00") {
        return 1440;
    }
    // The ISO reader, as Python's, takes a NUL for the end of the text: "08:30\0" is no time.
    if (s.find('\0') != std::string::npos) {
        refuse_time(value);
    }
    try {
        const foundation::ParsedTime parsed = foundation::parse_isoformat_time(s);
        if (parsed.value.second() == 0 && parsed.value.microsecond() == 0 && fraction_is_zero(s)) {
            return parsed.value.hour() * 60 + parsed.value.minute();
        }
    } catch (const std::exception&) {
    }
    refuse_time(value);
}

std::string hm(long long m) {
    const long long hours = foundation::floor_div(static_cast<std::int64_t>(m), 60);
    const long long rest = m - 60 * hours;
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", hours, rest);
    return buffer;
}

LocalDateTime at(const Date& date, const Json& text) {
    const int m = minutes(text);
    return LocalDateTime::combine(date, foundation::Time()) + foundation::Duration::from_minutes(m);
}

Span span(const Json& item) {
    const Json& start_value = text::member(item, "start");
    const Json& end_value = text::member(item, "end");
    const int start = minutes_of(item, "start");
    const int end = minutes_of(item, "end");
    if (end <= start) {
        throw StoreError(foundation::text_or_str(start_value) + "-" +
                         foundation::text_or_str(end_value) + " ends before it starts.");
    }
    return {start, end};
}

bool overlaps(const Span& a, const Span& b) {
    return a.first < b.second && b.first < a.second;
}

std::optional<Span> clue_span(const Json& item, const Json& picked, int grid) {
    if (grid < 1) {
        return std::nullopt;
    }
    Span question;
    std::vector<std::pair<int, std::size_t>> pairs;  // (minute, position)
    std::set<std::size_t> ticked;
    try {
        question = span(item);
        const Json& clues = text::member(item, "clues");
        if (foundation::truthy(clues)) {
            if (!clues.is_array()) {
                return std::nullopt;
            }
            for (std::size_t i = 0; i < clues.size(); ++i) {
                const Json* clue_at = foundation::find(clues[i], "at");
                if (!clues[i].is_object() || !clue_at) {
                    return std::nullopt;
                }
                pairs.emplace_back(minutes(*clue_at), i);
            }
        }
        if (!picked.is_array()) {
            return std::nullopt;
        }
        for (const Json& position : picked) {
            if (!position.is_number_integer()) {
                return std::nullopt;
            }
            if (position.is_number_unsigned() || position.get<std::int64_t>() >= 0) {
                ticked.insert(position.get<std::size_t>());
            }
        }
    } catch (const StoreError&) {
        return std::nullopt;
    }
    std::stable_sort(pairs.begin(), pairs.end());
    std::vector<std::pair<int, std::size_t>> chosen;
    for (const auto& pair : pairs) {
        if (ticked.count(pair.second)) {
            chosen.push_back(pair);
        }
    }
    if (chosen.empty()) {
        return std::nullopt;
    }
    const auto [gs, ge] = question;
    // Minutes of the day are never negative, so / rounds down.
    const int start = std::max(gs, chosen.front().first / grid * grid);
    // Sorted by time, then position: the last ticked pair is the latest, highest position.
    const auto [last_at, last_position] = chosen.back();
    const Json& last_clue = item["clues"][last_position];
    int end = ge;
    const Json* end_value = foundation::find(last_clue, "end");
    if (foundation::truthy_member_text(last_clue, "kind") == "meeting" && end_value &&
        foundation::truthy(*end_value)) {
        try {
            end = minutes(*end_value);
        } catch (const StoreError&) {
            end = ge;
        }
    } else {
        for (const auto& pair : pairs) {
            if (pair.first > last_at) {
                end = pair.first;
                break;
            }
        }
    }
    end = std::min(ge, (end + grid - 1) / grid * grid);
    if (end <= start) {
        end = std::min(ge, start + grid);
    }
    if (end > start) {
        return Span{start, end};
    }
    return std::nullopt;
}

std::vector<Json*> open_items(Json& doc) {
    return open_of<Json, Json*>(doc);
}
std::vector<const Json*> open_items(const Json& doc) {
    return open_of<const Json, const Json*>(doc);
}
std::vector<Json*> waiting_items(Json& doc) {
    return waiting_of<Json, Json*>(doc);
}
std::vector<const Json*> waiting_items(const Json& doc) {
    return waiting_of<const Json, const Json*>(doc);
}
std::vector<Json*> active_items(Json& doc) {
    return active_of<Json, Json*>(doc);
}
std::vector<const Json*> active_items(const Json& doc) {
    return active_of<const Json, const Json*>(doc);
}

std::pair<std::string, Json*> find(Json& doc, const std::string& item_id) {
    return find_in<Json, Json>(doc, item_id);
}
std::pair<std::string, const Json*> find(const Json& doc, const std::string& item_id) {
    return find_in<const Json, const Json>(doc, item_id);
}

}  // namespace docketry
