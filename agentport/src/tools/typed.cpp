// The typed answer tool: settles one inbox item the user handed to the AI assistant with a
// typed note, as entries, as not work, or with a follow-up question.
#include <string>

#include "agentport/protocol.hpp"
#include "agentport/tools.hpp"
#include "docketry/store.hpp"
#include "internal.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"
#include "verdicta/typed.hpp"

namespace agentport::tools {

using protocol::ToolError;

Json resolve_typed_answer(const Json& args) {
    const foundation::Date date = _date(args);
    _data_ready();
    const std::string item_id = _arg_text(args, "item_id");
    const Json* given_id = foundation::find(args, "item_id");
    // Ids are texts (a number stands for its digits): true or a list names no item.
    if (item_id.empty() || !(given_id->is_string() || given_id->is_number())) {
        throw ToolError("Give item_id: the id of the waiting item from get_inbox.");
    }
    const Json* entries = foundation::find(args, "entries");
    const Json* follow_up = foundation::find(args, "follow_up");
    verdicta::TypedResolution how;
    if (entries && !entries->is_null()) {
        how.entries = *entries;
    }
    how.not_work = foundation::flag_member<ToolError>(args, "not_work", false);
    if (follow_up && !follow_up->is_null()) {
        how.follow_up = *follow_up;
    }
    how.source = _source();
    verdicta::TypedResult result;
    try {
        result = verdicta::resolve_typed(date, item_id, how);
    } catch (const verdicta::SavedEntryOverlap& failure) {
        throw ToolError(std::string("Nothing changed. ") + failure.what() + " " +
                        SAVED_ENTRY_STAYS);
    } catch (const docketry::StoreError& failure) {
        throw ToolError(std::string("Nothing changed. ") + failure.what());
    } catch (const quillbrook_core::time_blocks::EntriesUnreadable& failure) {
        throw ToolError("Nothing changed. " + _entries_unreadable(date, failure.what()));
    }
    Json reply = Json::object();
    reply["date"] = date.isoformat();
    reply["item_id"] = item_id;
    if (result.outcome_key == "follow_up") {
        reply["follow_up_question"] = result.outcome;
    } else if (result.outcome_key == "resolve") {
        reply["not_work"] = true;
    } else {
        // Entries, an empty list included: what was saved, possibly nothing.
        Json saved = Json::array();
        for (const auto& entry : result.saved) {
            saved.push_back(_entry_out(entry));
        }
        const bool none = saved.empty();
        reply["saved"] = std::move(saved);
        if (none) {
            reply["next"] =
                "Nothing was saved: the item is settled without entries, and its time is left as "
                "it was.";
        }
    }
    return reply;
}

}  // namespace agentport::tools
