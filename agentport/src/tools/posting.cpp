// Posting a day's drafts and questions to the user's review inbox. Every check of an item and
// the placing of items belong to the review inbox store; the tool checks the shape of its
// arguments and says what to do next.
#include <string>

#include "agentport/protocol.hpp"
#include "agentport/tools.hpp"
#include "docketry/posting.hpp"
#include "docketry/store.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"

namespace agentport::tools {

using protocol::ToolError;

namespace {

Json list_argument(const Json& args, std::string_view key) {
    const Json* value = foundation::find(args, key);
    return value && foundation::truthy(*value) ? *value : Json::array();
}

bool non_empty(const Json& report, std::string_view key) {
    const Json* value = foundation::find(report, key);
    return value && foundation::truthy(*value);
}

}  // namespace

Json post_drafts_and_questions(const Json& args) {
    const foundation::Date date = _date(args);
    _data_ready();
    const Json drafts = list_argument(args, "drafts");
    const Json questions = list_argument(args, "questions");
    if (!drafts.is_array() || !questions.is_array()) {
        throw ToolError("Give drafts, questions, or both, as lists.");
    }
    Json reply = Json::object();
    reply["date"] = date.isoformat();
    if (drafts.empty() && questions.empty()) {
        reply["added"] = Json::array();
        reply["replaced"] = Json::array();
        reply["refused"] = Json::array();
        reply["next"] =
            "Nothing to send for this day, and that's fine. Go on to the next day, if any.";
        return reply;
    }

    Json report;
    try {
        report = docketry::post(date, drafts, questions, _source());
    } catch (const docketry::StoreError& failure) {
        throw ToolError(failure.what());
    }
    const Json* refused = foundation::find(report, "refused");
    if (refused && refused->is_array() && !refused->empty() && !non_empty(report, "added") &&
        !non_empty(report, "replaced")) {
        // One sentence: each reason but the last loses its full stop before the "; ".
        std::string sentence = "Nothing was posted: ";
        for (std::size_t i = 0; i < refused->size(); ++i) {
            const Json& refusal = (*refused)[i];
            const Json* id = foundation::find(refusal, "id");
            const Json* reason = foundation::find(refusal, "reason");
            std::string why = reason ? foundation::to_text(*reason) : "";
            if (i + 1 < refused->size() && why.ends_with('.')) {
                why.pop_back();
            }
            sentence += (i == 0 ? "" : "; ") +
                        (id ? foundation::shown_name(foundation::to_text(*id)) : "") + ": " + why;
        }
        throw ToolError(sentence);
    }
    for (const auto& [key, value] : report.items()) {
        reply[key] = value;
    }
    std::string next;
    if (non_empty(report, "refused")) {
        next += "Fix the refused items and post them again (same id), or leave them out. ";
    }
    if (non_empty(report, "short_gaps")) {
        next +=
            "short_gaps are too short to ask about and nothing else covers them: post the "
            "neighbor the evidence favors again with the same id and its time stretched over "
            "the gap, or a draft for it alone, unless it belongs to neither. ";
    }
    next += "The user answers in Quillbrook's inbox.";
    reply["next"] = std::move(next);
    return reply;
}

}  // namespace agentport::tools
