// The not-work tool: settles uncovered time the user confirmed was not work, for users who let
// their AI save.
#include <string>

#include "agentport/protocol.hpp"
#include "agentport/tools.hpp"
#include "docketry/store.hpp"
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
    // The times in their text form, as the client gave them ("" for one left out).
    const std::string start_text = start && !start->is_null() ? foundation::to_text(*start) : "";
    const std::string end_text = end && !end->is_null() ? foundation::to_text(*end) : "";
    verdicta::NotWorkResult outcome;
    try {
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
