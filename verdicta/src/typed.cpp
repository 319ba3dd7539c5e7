// Resolving typed notes: entries, not work, or a follow-up question.
#include "verdicta/typed.hpp"

#include "internal.hpp"
#include "verdicta/not_work.hpp"
#include "verdicta/teach.hpp"

namespace verdicta {

namespace {

using detail::has_status;
using detail::member;

}  // namespace

TypedResult resolve_typed(const Date& date, const std::string& item_id,
                          const TypedResolution& how) {
    const int ways =
        int(how.entries.has_value()) + int(how.not_work) + int(how.follow_up.has_value());
    if (ways != 1) {
        throw ApplyError(ONE_WAY_MESSAGE);
    }
    // One row without its brackets, or a text, would settle the item with nothing saved.
    if (how.entries && !how.entries->is_array()) {
        throw ApplyError(ENTRIES_SHAPE_MESSAGE);
    }
    // The item's own times go into the question, which only an object can take.
    if (how.follow_up && !how.follow_up->is_object()) {
        throw ApplyError(FOLLOW_UP_SHAPE_MESSAGE);
    }
    const docketry::Rules rules;
    TypedResult result = docketry::update(date, [&](Json& doc) {
        auto [kind, found] = docketry::find(doc, item_id);
        Json& item = *found;
        if (!has_status(item, docketry::WAITING)) {
            throw ApplyError(NOT_WAITING_MESSAGE);
        }
        const docketry::Span span = docketry::span(item);
        const Json& typed_text = member(member(item, "typed"), "text");
        const std::string text = foundation::text_or_empty(typed_text);
        const std::string start = foundation::text_or_str(member(item, "start"));
        const std::string end = foundation::text_or_str(member(item, "end"));

        TypedResult made;
        std::size_t settled = 0;
        if (how.entries) {
            std::vector<Json> rows;
            for (const Json& row : *how.entries) {
                rows.push_back(docketry::check_row(row, rules));
            }
            for (const Json& row : rows) {
                const docketry::Span row_span = docketry::span(row);
                if (row_span.first < span.first || span.second < row_span.second) {
                    throw ApplyError("Entries for this note must fall within " + start + "-" + end +
                                     ".");
                }
            }
            made.saved =
                _save_rows(date, rows, rules, {{"inbox_item", item_id}, {"from_typed_note", true}});
            made.outcome_key = "entries";
            made.outcome = Json(rows);
        } else if (how.not_work) {
            settled = settle_not_work(date, start, end).settled.size();
            made.outcome_key = "resolve";
            made.outcome = docketry::NOT_WORK;
        } else {
            Json copy = *how.follow_up;
            copy["start"] = member(item, "start");
            copy["end"] = member(item, "end");
            Json question = docketry::_check_question(copy, rules);
            const std::string question_id = docketry::new_id("q");
            question["id"] = question_id;
            question["source"] = how.source;
            question["status"] = docketry::OPEN;
            question["posted_at"] = docketry::now_iso();
            question["follows"] = item_id;
            question["about_note"] = text;
            Json& questions = doc["questions"];
            if (!questions.is_array()) {
                questions = Json::array();
            }
            questions.push_back(std::move(question));
            made.outcome_key = "follow_up";
            made.outcome = question_id;
        }

        // Pushing the follow-up may have moved the item when it is a question: find it again.
        Json& decided = *docketry::find(doc, item_id).second;
        if (kind == "questions") {
            decided["status"] = docketry::ANSWERED;
        } else {
            decided["status"] = made.saved.empty() ? docketry::REJECTED : docketry::EDITED;
        }
        decided["decided_at"] = docketry::now_iso();
        decided["answer"] = {{"text", text},
                             {made.outcome_key, made.outcome},
                             {"entry_ids", detail::entry_ids_of(made.saved)},
                             {"settled_blocks", settled},
                             {"resolved_by", how.source}};
        _unqueue(doc, item_id);
        docketry::log_answer(
            doc, item_id, "typed_resolved",
            {{"text", text}, {"by", how.source}, {made.outcome_key, made.outcome}});
        return made;
    });
    teach(result.saved);
    return result;
}

}  // namespace verdicta
