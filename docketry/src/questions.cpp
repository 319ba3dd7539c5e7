// The question check and item labels.
#include "docketry/questions.hpp"

#include <algorithm>
#include <set>

#include "internal.hpp"
#include "text.hpp"

namespace docketry {

namespace {

// What an option's outcome stores, after its rows were checked.
Json checked_outcome(const Json& q, const Json& outcome, const Span& question, bool heads_up,
                     const Json& label, const Rules& rules, bool need_note) {
    const Json& resolve = text::member(outcome, "resolve");
    if (resolve == NOT_WORK) {
        return {{"resolve", NOT_WORK}};
    }
    if (heads_up && resolve == SKIP) {
        return {{"resolve", SKIP}};
    }
    const Json& fill = text::member(outcome, "fill");
    if (heads_up && fill.is_object()) {
        Json row = fill;
        row["start"] = text::member(q, "start");
        row["end"] = text::member(q, "end");
        const Json checked = check_row(row, rules, /*need_note=*/false);
        Json kept = Json::object();
        for (const char* key : {"project_number", "non_project_category", "phase", "note"}) {
            if (foundation::truthy(checked[key])) {
                kept[key] = checked[key];
            }
        }
        return {{"fill", kept}};
    }
    // An outcome or entries value of another shape holds no rows.
    const Json& entries = text::member(outcome, "entries");
    Json rows = Json::array();
    if (entries.is_array()) {
        for (const Json& row : entries) {
            rows.push_back(check_row(row, rules, need_note));
        }
    }
    const std::string quoted = foundation::shown(label);
    if (rows.empty()) {
        throw StoreError("Option " + quoted + " needs entries, or \"resolve\": \"not_work\".");
    }
    std::vector<Span> spans;
    for (const Json& row : rows) {
        spans.push_back(span(row));
    }
    std::stable_sort(spans.begin(), spans.end());
    for (const Span& s : spans) {
        if (s.first < question.first || s.second > question.second) {
            throw StoreError("Option " + quoted + " has entries outside " +
                             foundation::text_or_str(text::member(q, "start")) + "-" +
                             foundation::text_or_str(text::member(q, "end")) + ".");
        }
    }
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (overlaps(spans[i - 1], spans[i])) {
            throw StoreError("Option " + quoted + " has entries that overlap each other.");
        }
    }
    return {{"entries", rows}};
}

}  // namespace

Json _check_question(const Json& q, const Rules& rules, bool need_note) {
    const Span question = span(q);
    const std::string prompt = text::collapse(foundation::truthy_member_json_text(q, "prompt"));
    if (prompt.empty()) {
        throw StoreError("A question needs a prompt.");
    }
    text::check_length(prompt, MAX_PROMPT_CHARS, "The prompt", "a prompt");
    const Json& given = text::member(q, "options");
    const Json options = foundation::truthy(given) ? given : Json::array();
    if (!options.is_array() || options.empty() || options.size() > MAX_OPTIONS) {
        throw StoreError("A question needs 1 to " + std::to_string(MAX_OPTIONS) + " options.");
    }
    const bool heads_up = foundation::truthy(text::member(q, "heads_up"));
    Json records = Json::array();
    std::size_t n = 0;
    for (const Json& option : options) {
        ++n;
        if (!option.is_object() ||
            foundation::text::strip(foundation::truthy_member_json_text(option, "label")).empty()) {
            throw StoreError("Option " + std::to_string(n) + " needs a label.");
        }
        const Json& label = option["label"];
        const Json& given_outcome = text::member(option, "outcome");
        const Json outcome = foundation::truthy(given_outcome) ? given_outcome : Json::object();
        Json record = option;
        const std::string id = foundation::truthy_member_json_text(option, "id");
        const std::string option_n = "option " + std::to_string(n);
        text::check_id(id, "The id of " + option_n);
        record["id"] = id.empty() ? "o" + std::to_string(n) : id;
        const std::string shown_label = text::collapse(foundation::truthy_json_text(label));
        text::check_length(shown_label, MAX_LABEL_CHARS, "The label of " + option_n, "a label");
        record["label"] = shown_label;
        record["outcome"] =
            checked_outcome(q, outcome, question, heads_up, label, rules, need_note);
        records.push_back(std::move(record));
    }
    std::set<std::string> ids;
    for (const Json& record : records) {
        if (!ids.insert(record["id"].get<std::string>()).second) {
            throw StoreError("Each option needs its own id.");
        }
    }
    Json out = q;
    out["start"] = hm(question.first);
    out["end"] = hm(question.second);
    out["prompt"] = prompt;
    out["options"] = std::move(records);
    out["allow_text"] = foundation::flag_member<StoreError>(q, "allow_text", true);
    const std::vector<std::string> context = clean_context(text::member(q, "context"));
    if (context.empty()) {
        out.erase("context");
    } else {
        out["context"] = context;
    }
    return out;
}

std::string _label(const Json& item) {
    std::string about;
    for (const char* key : {"project_number", "non_project_category", "prompt"}) {
        if (foundation::truthy(text::member(item, key))) {
            about = foundation::text_or_str(text::member(item, key));
            break;
        }
    }
    return foundation::text::strip(foundation::text_or_str(text::member(item, "id")) + ": " +
                                   foundation::text_or_str(text::member(item, "start")) + "-" +
                                   foundation::text_or_str(text::member(item, "end")) + " " +
                                   about);
}

}  // namespace docketry
