// Answering a question by an option or by the user's own entries.
#include "verdicta/questions.hpp"

#include "foundation/text.hpp"
#include "internal.hpp"
#include "verdicta/not_work.hpp"
#include "verdicta/teach.hpp"

namespace verdicta {

namespace {

using detail::has_status;
using detail::member;

// The row checked against the snapshot. A question may have been asked before its project was
// closed or removed, and the user who answers it reads the refusal: it speaks to them.
Json checked_row(const Json& row, const docketry::Rules& rules) {
    const std::string number =
        foundation::text::strip(foundation::truthy_member_text(row, "project_number"));
    if (!number.empty() && !rules.projects.count(number)) {
        throw docketry::StoreError(foundation::py_repr(foundation::text::shortened(number)) +
                                   " isn't one of your active projects.");
    }
    return docketry::check_row(row, rules);
}

// The outcome's rows as a list; a missing or malformed list holds none.
std::vector<Json> rows_of(const Json& outcome) {
    const Json& rows = member(outcome, "entries");
    return rows.is_array() ? std::vector<Json>(rows.begin(), rows.end()) : std::vector<Json>{};
}

}  // namespace

std::vector<TimeEntry> answer_question(const Date& date, const std::string& question_id,
                                       const std::optional<std::string>& option_id,
                                       const std::optional<Json>& entries) {
    const docketry::Rules rules;
    std::vector<TimeEntry> saved = docketry::update(date, [&](Json& doc) {
        auto [kind, found] = docketry::find(doc, question_id);
        Json& question = *found;
        if (kind != "questions") {
            throw ApplyError(NOT_A_QUESTION_MESSAGE);
        }
        if (!has_status(question, docketry::OPEN) && !has_status(question, docketry::WAITING)) {
            throw ApplyError(QUESTION_ANSWERED_MESSAGE);
        }
        _unqueue(doc, question_id);
        const docketry::Span span = docketry::span(question);

        Json outcome;
        std::string detail_key;
        Json detail_value;
        if (entries) {
            Json checked = Json::array();
            if (entries->is_array()) {
                for (const Json& row : *entries) {
                    checked.push_back(checked_row(row, rules));
                }
            }
            const bool inside =
                !checked.empty() && std::all_of(checked.begin(), checked.end(), [&](const Json& r) {
                    const docketry::Span row_span = docketry::span(r);
                    return span.first <= row_span.first && row_span.second <= span.second;
                });
            if (!inside) {
                throw ApplyError("Entries for this question must fall within " +
                                 foundation::text_or_str(member(question, "start")) + "-" +
                                 foundation::text_or_str(member(question, "end")) + ".");
            }
            outcome = {{"entries", checked}};
            detail_key = "entries";
            detail_value = std::move(checked);
        } else {
            const Json* option = nullptr;
            if (const Json& options = member(question, "options");
                option_id && options.is_array()) {
                for (const Json& candidate : options) {
                    if (member(candidate, "id") == *option_id) {
                        option = &candidate;
                        break;
                    }
                }
            }
            if (!option_id) {
                throw ApplyError(
                    "No option was given: choose one of the question's options, or "
                    "give the entries.");
            }
            if (!option) {
                throw ApplyError("The question has no option " + foundation::py_repr(*option_id) +
                                 ".");
            }
            outcome = member(*option, "outcome");
            detail_key = "option";
            detail_value = *option_id;
        }
        if (outcome.is_object() && outcome.contains("fill")) {
            throw ApplyError(FILL_FIRST_MESSAGE);
        }

        const std::string start = foundation::text_or_str(member(question, "start"));
        const std::string end = foundation::text_or_str(member(question, "end"));
        std::vector<TimeEntry> made;
        std::size_t settled = 0;
        const Json& resolve = member(outcome, "resolve");
        if (resolve == docketry::SKIP) {
            // Nothing to save or settle.
        } else if (resolve == docketry::NOT_WORK) {
            settled = settle_not_work(date, start, end).settled.size();
        } else {
            std::vector<Json> rows;
            for (const Json& row : rows_of(outcome)) {
                rows.push_back(checked_row(row, rules));
            }
            made = _save_rows(date, rows, rules, {{"inbox_item", question_id}});
            // The new entries already cover their blocks: only the rest of the span is settled.
            settled = settle_not_work(date, start, end, false).settled.size();
        }

        question["status"] = docketry::ANSWERED;
        question["decided_at"] = docketry::now_iso();
        question["answer"] = {{detail_key, detail_value},
                              {"entry_ids", detail::entry_ids_of(made)},
                              {"settled_blocks", settled}};
        docketry::log_answer(doc, question_id, entries ? "entries" : "option",
                             {{detail_key, detail_value}});
        return made;
    });
    teach(saved);
    return saved;
}

}  // namespace verdicta
