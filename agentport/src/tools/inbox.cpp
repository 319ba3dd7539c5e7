// The inbox reading tool: the open drafts and questions of recent days, the notes the user typed
// for the AI assistant, and how the user answered lately; and one item as the tools show it.
#include <string>

#include "agentport/tools.hpp"
#include "docketry/listing.hpp"
#include "docketry/notes.hpp"
#include "docketry/store.hpp"
#include "foundation/clock.hpp"
#include "internal.hpp"

namespace agentport::tools {

namespace {

constexpr const char* NOT_RECORDED =
    "Quillbrook recorded nothing in this time, so there is no activity to read: only the clues "
    "listed. Never guess times; go by what the user tells you.";
constexpr const char* INBOX_NOTE =
    "Handle notes_waiting_for_you first, with resolve_typed_answer: the user typed each one for "
    "you. Open items wait for the user in Quillbrook; re-posting an open item's id refines it, "
    "and items the user handled are theirs. In recent_answers, 'changes' and 'why' show how the "
    "user corrects things.";

Json member_or_null(const Json& item, std::string_view key) {
    const Json* value = item.is_object() ? foundation::find(item, key) : nullptr;
    return value ? *value : Json();
}

bool has_status(const Json& item, const char* status) {
    const Json* value = item.is_object() ? foundation::find(item, "status") : nullptr;
    return value && value->is_string() && *value == status;
}

}  // namespace

Json _inbox_item(const Json& item, std::string_view kind) {
    Json out = Json::object();
    out["id"] = member_or_null(item, "id");
    out["kind"] = kind;
    out["status"] = member_or_null(item, "status");
    out["start"] = member_or_null(item, "start");
    out["end"] = member_or_null(item, "end");
    if (kind == "draft") {
        for (const char* key : {"project_number", "non_project_category", "phase", "note"}) {
            out[key] = member_or_null(item, key);
        }
    } else {
        out["prompt"] = member_or_null(item, "prompt");
        Json labels = Json::array();
        const Json options = member_or_null(item, "options");
        if (options.is_array()) {
            for (const Json& option : options) {
                labels.push_back(member_or_null(option, "label"));
            }
        }
        out["options"] = std::move(labels);
        if (member_or_null(item, "heads_up") == true) {
            out["not_recorded"] = NOT_RECORDED;
        }
        if (const Json context = member_or_null(item, "context"); foundation::truthy(context)) {
            out["context"] = context;
        }
        if (const Json answer = member_or_null(item, "answer"); foundation::truthy(answer)) {
            Json shown = Json::object();
            if (answer.is_object()) {
                for (const auto& [key, value] : answer.items()) {
                    if (key == "option" || key == "entries" || key == "text") {
                        shown[key] = value;
                    }
                }
            }
            out["answer"] = std::move(shown);
        }
    }
    if (const Json typed = member_or_null(item, "typed"); foundation::truthy(typed)) {
        out["typed_note"] = member_or_null(typed, "text");
    }
    return out;
}

Json _inbox_for_day(const foundation::Date& date) {
    Json doc;
    try {
        doc = docketry::load(date);
    } catch (const docketry::StoreError& failure) {
        Json error = Json::object();
        error["error"] = failure.what();
        return Json::array({std::move(error)});
    }
    Json items = Json::array();
    for (const auto& [list, kind] : {std::pair{"drafts", "draft"}, {"questions", "question"}}) {
        for (const Json& item : doc[list]) {
            items.push_back(_inbox_item(item, kind));
        }
    }
    return items;
}

Json get_inbox(const Json& args) {
    const std::int64_t days_back = _int(args, "days_back", 14, 1, MAX_DAYS_BACK);
    const foundation::Date oldest = foundation::clock::today() - foundation::Duration(days_back);

    Json days = Json::array();
    for (const foundation::Date& date : docketry::days_with_open_items()) {
        if (date < oldest) {
            continue;
        }
        const Json doc = docketry::load(date);
        Json open = Json::array();
        for (const Json& draft : doc["drafts"]) {
            if (has_status(draft, docketry::PROPOSED)) {
                open.push_back(_inbox_item(draft, "draft"));
            }
        }
        for (const Json& question : doc["questions"]) {
            if (has_status(question, docketry::OPEN)) {
                open.push_back(_inbox_item(question, "question"));
            }
        }
        Json day = Json::object();
        day["date"] = date.isoformat();
        day["open"] = std::move(open);
        days.push_back(std::move(day));
    }

    Json notes = Json::array();
    for (const Json& queued : docketry::queued_notes()) {
        const Json item = member_or_null(queued, "item");
        const bool question = item.is_object() && item.contains("prompt");
        Json note = Json::object();
        note["date"] = member_or_null(queued, "date");
        const Json shown = _inbox_item(item, question ? "question" : "draft");
        for (const auto& [key, value] : shown.items()) {
            note[key] = value;
        }
        notes.push_back(std::move(note));
    }

    Json answers = Json::array();
    for (const Json& answer : docketry::recent_answers(static_cast<int>(days_back))) {
        answers.push_back(answer);
    }

    Json reply = Json::object();
    reply["notes_waiting_for_you"] = std::move(notes);
    reply["days"] = std::move(days);
    reply["recent_answers"] = std::move(answers);
    reply["note"] = INBOX_NOTE;
    return reply;
}

}  // namespace agentport::tools
