// The not-work tool: settles uncovered time the user confirmed was not work, for users who let
// their AI save.
#include <string>

#include "agentport/protocol.hpp"
#include "agentport/tools.hpp"
#include "docketry/store.hpp"
#include "docketry/times.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"
#include "verdicta/not_work.hpp"

namespace agentport::tools {

using protocol::ToolError;

Json mark_not_work(const Json& args) {
    _may_save();
    const foundation::Date date = _date(args);
    _data_ready();
    const Json* start = foundation::find(args, "start");
    const Json* end = foundation::find(args, "end");
    // The times in their text form, as the client gave them, once they read as a span: a
    // refusal shows them as sent (true, null) and never as their text form.
    std::string start_text;
    std::string end_text;
    verdicta::NotWorkResult outcome;
    try {
        docketry::span({{"start", start ? *start : Json()}, {"end", end ? *end : Json()}});
        start_text = foundation::to_text(*start);
        end_text = foundation::to_text(*end);
        outcome = verdicta::settle_not_work(date, start_text, end_text);
    } catch (const docketry::StoreError& failure) {
        throw ToolError(failure.what());
    } catch (const quillbrook_core::time_blocks::EntriesUnreadable& failure) {
        throw ToolError(_entries_unreadable(date, failure.what()));
    }
    if (!outcome.settled.empty()) {
        Json reply = Json::object();
        reply["date"] = date.isoformat();
        const Json lists = outcome.to_dict();
        for (const auto& [key, value] : lists.items()) {
            reply[key] = value;
        }
        return reply;
    }
    std::string sentence = "Nothing in " + start_text + "-" + end_text +
                           " was left to settle: no uncovered activity lies wholly inside it.";
    if (!outcome.partly_inside.empty()) {
        sentence += " These blocks are only partly inside it: " +
                    foundation::text::join(outcome.partly_inside, ", ") +
                    ". Use their own start and end times from get_day.";
    }
    throw ToolError(sentence);
}

}  // namespace agentport::tools
