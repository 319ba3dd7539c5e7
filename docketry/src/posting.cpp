// Posting drafts and questions.
#include "docketry/posting.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>

#include "docketry/gaps.hpp"
#include "quillbrook_core/screenshot_memory.hpp"
#include "text.hpp"

namespace docketry {

namespace {

// Keys that only the store's later writers set (the review decisions, the hand-over to the AI
// assistant, superseding) or that only the system's own planners may give. A poster of another
// source that preset them could skip the short-question rule or steer what a decision acts on.
constexpr std::array<std::string_view, 9> RESERVED_KEYS = {
    "heads_up", "follows",      "typed",         "decided_at",   "entry_ids",
    "answer",   "clue_entries", "superseded_at", "superseded_by"};

struct Incoming {
    const char* kind;  // "drafts" or "questions"
    const Json* element;
};

// The elements of a posted list: none for null or an empty value, the list's elements, or one
// element for anything else.
void line_up(std::vector<Incoming>& out, const char* kind, const Json& given) {
    if (!foundation::truthy(given)) {
        return;
    }
    if (!given.is_array()) {
        out.push_back({kind, &given});
        return;
    }
    for (const Json& element : given) {
        out.push_back({kind, &element});
    }
}

// The poster's id as text, or empty when it gave none.
std::string given_id(const Json& element) {
    return foundation::truthy_member_json_text(element, "id");
}

// An id as a report names it: an over-long one cut, so that it is never repeated whole.
std::string reported_id(const std::string& id) {
    return foundation::text::shortened(id, MAX_ID_CHARS);
}

bool has_id(const Json& item, const std::string& id) {
    const Json& value = text::member(item, "id");
    return value.is_string() && value.get_ref<const std::string&>() == id;
}

bool has_text(const Json& item, const char* key, const char* wanted) {
    const Json& value = text::member(item, key);
    return value.is_string() && value.get_ref<const std::string&>() == wanted;
}

// Where an item of the document stands: its list and its index there.
struct Place {
    std::string kind;
    std::size_t index;
};

// Refuses an item whose time, or the time of a row an answer would enter, starts or ends where
// the day's clock skips: no answer could enter it.
void refuse_skipped_times(const Date& date, const Json& item) {
    const auto refuse = [&date](const Json& timed) {
        const Json& start = text::member(timed, "start");
        const Json& end = text::member(timed, "end");
        const std::string shown =
            foundation::text_or_str(start) + "-" + foundation::text_or_str(end);
        if (const auto refusal =
                foundation::skipped_time_refusal(shown, date, at(date, start), at(date, end))) {
            throw StoreError(*refusal);
        }
    };
    refuse(item);
    const Json& options = text::member(item, "options");
    if (!options.is_array()) {
        return;
    }
    for (const Json& option : options) {
        const Json& rows = text::member(text::member(option, "outcome"), "entries");
        if (rows.is_array()) {
            for (const Json& row : rows) {
                refuse(row);
            }
        }
    }
}

class Poster {
  public:
    Poster(const Date& date, const std::string& source, const Rules& rules,
           const std::vector<Span>& taken)
        : date_(date),
          source_(source),
          own_(source == RULES_SOURCE),
          rules_(rules),
          taken_(taken) {}

    Json run(Json& doc, const std::vector<Incoming>& incoming) {
        report_ = {
            {"added", Json::array()}, {"replaced", Json::array()}, {"refused", Json::array()}};
        for (const char* kind : {"drafts", "questions"}) {
            const Json& list = doc[kind];
            for (std::size_t i = 0; i < list.size(); ++i) {
                const Json& id = text::member(list[i], "id");
                if (id.is_string()) {
                    by_id_[id.get<std::string>()] = Place{kind, i};
                }
            }
        }
        for (const Incoming& in : incoming) {
            const bool draft = std::string_view(in.kind) == "drafts";
            std::string id = given_id(*in.element);
            if (id.empty()) {
                id = new_id(draft ? "d" : "q");
            }
            try {
                place(doc, in.kind, *in.element, id);
            } catch (const StoreError& refusal) {
                report_["refused"].push_back({{"id", reported_id(id)}, {"reason", refusal.what()}});
            }
        }
        return std::move(report_);
    }
    // The spans of the items placed, in order.
    const std::vector<Span>& placed() const { return placed_; }

  private:
    void place(Json& doc, const std::string& kind, const Json& element, const std::string& id) {
        if (!element.is_object()) {
            throw StoreError("Each draft and question must be an object.");
        }
        const bool draft = kind == "drafts";
        Json given = element;
        if (!own_) {
            for (std::string_view key : RESERVED_KEYS) {
                given.erase(std::string(key));
            }
        }
        Json item = draft ? check_row(given, rules_, !own_) : _check_question(given, rules_, !own_);
        refuse_skipped_times(date_, item);
        text::check_id(id, "The id");
        const Span s = span(item);
        const std::string label =
            foundation::text_or_str(item["start"]) + "-" + foundation::text_or_str(item["end"]);
        if (draft && item.contains("why")) {
            // Held as the note is: as text, its white space collapsed, then counted.
            const std::string why =
                text::collapse(foundation::truthy_member_json_text(item, "why"));
            text::check_length(why, MAX_NOTE_CHARS, "The evidence (why) given for " + label,
                               "the evidence");
            item["why"] = why;
        }
        const int length = s.second - s.first;
        if (!draft && !own_ && !foundation::truthy(text::member(item, "heads_up")) &&
            length < rules_.ask_minutes) {
            throw StoreError(label + " is " + std::to_string(length) +
                             " minutes; the user asks only about " +
                             std::to_string(rules_.ask_minutes) + " minutes or more (ask_level " +
                             foundation::py_repr(rules_.ask_level) +
                             "). Leave it out, or make it part of a longer question or a draft.");
        }
        const auto existing = by_id_.find(id);
        if (existing != by_id_.end()) {
            const Json& old = doc[existing->second.kind][existing->second.index];
            if (!has_text(old, "status", PROPOSED) && !has_text(old, "status", OPEN)) {
                throw StoreError("The user already handled this one; post a new question instead.");
            }
            if (existing->second.kind != kind) {
                throw StoreError("That id belongs to a different kind of item.");
            }
        }
        for (const Span& entered : taken_) {
            if (overlaps(s, entered)) {
                throw StoreError(label + " already has time entered.");
            }
        }
        std::vector<Json*> yielding;
        if (!own_) {
            for (Json* open : open_items(doc)) {
                if (has_text(*open, "source", RULES_SOURCE) && !has_id(*open, id)) {
                    yielding.push_back(open);
                }
            }
        }
        for (Json* other : active_items(doc)) {
            if (!has_id(*other, id) &&
                std::find(yielding.begin(), yielding.end(), other) == yielding.end() &&
                overlaps(s, span(*other))) {
                throw StoreError(label + " overlaps another open item in the Inbox.");
            }
        }
        for (const Span& earlier : placed_) {
            if (overlaps(s, earlier)) {
                throw StoreError(label + " overlaps another open item in the Inbox.");
            }
        }
        // Every span is read before anything is pushed aside, so a refusal pushes nothing.
        std::vector<Json*> pushed;
        for (Json* open : yielding) {
            if (overlaps(s, span(*open))) {
                pushed.push_back(open);
            }
        }
        const std::string now = now_iso();
        for (Json* open : pushed) {
            (*open)["status"] = SUPERSEDED;
            (*open)["superseded_at"] = now;
            (*open)["superseded_by"] = id;
        }
        item["id"] = id;
        item["source"] = source_;
        item["status"] = draft ? PROPOSED : OPEN;
        item["posted_at"] = now;
        Json& list = doc[kind];
        if (existing != by_id_.end()) {
            list[existing->second.index] = std::move(item);
            report_["replaced"].push_back(id);
        } else {
            list.push_back(std::move(item));
            by_id_[id] = Place{kind, list.size() - 1};
            report_["added"].push_back(id);
        }
        placed_.push_back(s);
    }

    const Date& date_;
    const std::string& source_;
    const bool own_;
    const Rules& rules_;
    const std::vector<Span>& taken_;
    std::unordered_map<std::string, Place> by_id_;
    std::vector<Span> placed_;
    Json report_;
};

}  // namespace

Json post(const Date& date, const Json& drafts, const Json& questions, const std::string& source) {
    std::vector<Incoming> incoming;
    line_up(incoming, "drafts", drafts);
    line_up(incoming, "questions", questions);
    if (const std::optional<Date> fresh = quillbrook_core::screenshot_memory::get_fresh_start();
        fresh && date < *fresh) {
        Json report = {
            {"added", Json::array()}, {"replaced", Json::array()}, {"refused", Json::array()}};
        for (const Incoming& in : incoming) {
            report["refused"].push_back(
                {{"id", reported_id(given_id(*in.element))},
                 {"reason", "The user started fresh on " + fresh->isoformat() +
                                ": days before it aren't asked about. Leave this day alone."}});
        }
        return report;
    }
    const Rules rules;
    const std::vector<Span> taken = entry_spans(date);
    return update(date, [&](Json& doc) {
        Poster poster(date, source, rules, taken);
        Json report = poster.run(doc, incoming);
        if (source != RULES_SOURCE) {
            try {
                Json gaps = short_gaps(date, doc, rules, poster.placed());
                if (!gaps.empty()) {
                    report["short_gaps"] = std::move(gaps);
                }
            } catch (const std::exception&) {
                // The gaps are advice: a day that cannot be classified just has none.
            }
        }
        return report;
    });
}

}  // namespace docketry
