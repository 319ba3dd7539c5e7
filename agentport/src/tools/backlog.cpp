// The backlog tool: the recent days with recorded work, oldest first, and which still need
// entries; the assistant's starting point for a catch-up.
#include <string>
#include <vector>

#include "agentport/tools.hpp"
#include "foundation/clock.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/day_status.hpp"
#include "quillbrook_core/project_data/store.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"

namespace agentport::tools {

namespace ds = quillbrook_core::day_status;
namespace pd = quillbrook_core::project_data;

Json find_backlog(const Json& args) {
    _data_ready();
    const std::int64_t days_back = _int(args, "days_back", 14, 1, MAX_DAYS_BACK);
    const pd::ProjectList projects = pd::load_projects();
    const foundation::Date today = foundation::clock::today();
    Json days = Json::array();
    std::int64_t needing = 0;
    std::string oldest;
    std::vector<std::string> unreadable;
    // Day by day, so that a day whose entries cannot be read is named rather than ending the
    // whole listing.
    for (std::int64_t offset = days_back; offset >= 1; --offset) {
        const foundation::Date date = today - foundation::Duration(offset);
        std::vector<Json> rows;
        try {
            rows = ds::backlog(1, projects, date + foundation::Duration(1));
        } catch (const quillbrook_core::time_blocks::EntriesUnreadable&) {
            unreadable.push_back(date.isoformat());
            continue;
        }
        for (Json& day : rows) {
            const Json* status = foundation::find(day, "status");
            if (status && *status == "needs entries") {
                if (needing++ == 0) {
                    oldest = foundation::to_text(day["date"]);
                }
            }
            days.push_back(std::move(day));
        }
    }
    std::string summary =
        needing > 0 ? std::to_string(needing) + " day(s) need entries; oldest " + oldest + "."
                    : "No backlog: every tracked block has an entry or was settled.";
    if (!unreadable.empty()) {
        const bool one = unreadable.size() == 1;
        summary += " The time entries for " + foundation::text::join(unreadable, ", ") +
                   " can't be read, so nothing will be saved on " +
                   (one ? "that day until its file is" : "those days until their files are") +
                   " repaired (get_day tells why).";
    }
    Json reply = Json::object();
    reply["days_back"] = days_back;
    reply["days"] = std::move(days);
    reply["summary"] = std::move(summary);
    return reply;
}

}  // namespace agentport::tools
