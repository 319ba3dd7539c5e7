// The notices of a sync pass.
#include <algorithm>

#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/notices.hpp"

namespace connectors::sync {

namespace notices = quillbrook_core::notices;

std::string _day_text(const Date& date) {
    return foundation::text::replace_all(foundation::strftime(date, "%a %b %d"), " 0", " ");
}

void _delete_by_hand(const base::Connector& connector, ConnectionState& state, const Op& o) {
    const Json* record = foundation::find(state.ledger, o.entry_id);
    const std::string remote_id = record ? store::link_value(*record, "remote_id") : "";
    const std::string& label = connector.label();
    const std::string tail = remote_id.empty() ? "." : " (its id there is " + remote_id + ").";
    notices::post_notice("connector:" + state.kind + ":delete:" + o.entry_id,
                         "An entry for " + _day_text(o.date) + " was deleted in Quillbrook. " +
                             label + " doesn't let apps delete time, so delete it in " + label +
                             " yourself" + tail,
                         "Quillbrook", notices::NoticeOptions{.level = "info"});
    state.ledger.erase(o.entry_id);
    state.problems.erase(o.entry_id);
    state.touch(o.entry_id);
}

void _sign_in_notice(const std::string& kind, const std::string& label, const SyncResult& res) {
    const std::string key = "connector:" + kind + ":sign-in";
    try {
        if (res.auth_failed) {
            notices::post_notice(key,
                                 "Your " + label +
                                     " sign-in stopped working, so your time isn't being sent to " +
                                     label + ". Reconnect to start sending it again.",
                                 "Quillbrook",
                                 notices::NoticeOptions{.action_label = "Reconnect",
                                                        .action_target = "settings:connections"});
        } else if (res.error.empty()) {
            notices::clear_notice(key);
        }
    } catch (const std::exception&) {
        // The pass goes on; the next one posts or clears it again.
    }
}

void _office_notice(const std::string& kind, const std::string& label,
                    const std::vector<std::string>& words) {
    try {
        std::vector<std::string> lines(
            words.begin(),
            words.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(words.size(), 6)));
        if (words.size() > 6) {
            lines.push_back("and " + std::to_string(words.size() - 6) + " more");
        }
        notices::post_notice(
            "connector:" + kind + ":office:" + store::now_iso(),
            "Your office changed your time in " + label +
                ", and Quillbrook now shows it their way: " + foundation::text::join(lines, "; ") +
                ". Those entries can only be changed in " + label + ".",
            label, notices::NoticeOptions{.level = "info"});
    } catch (const std::exception&) {
        // Telling the user is best effort; the changes are applied all the same.
    }
}

}  // namespace connectors::sync
