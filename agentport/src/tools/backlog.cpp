// The backlog tool: the recent days with recorded work, oldest first, and which still need
// entries; the assistant's starting point for a catch-up.
#include <string>

#include "agentport/tools.hpp"
#include "quillbrook_core/day_status.hpp"

namespace agentport::tools {

Json find_backlog(const Json& args) {
    _data_ready();
    const std::int64_t days_back = _int(args, "days_back", 14, 1, MAX_DAYS_BACK);
    Json days = Json::array();
    std::int64_t needing = 0;
    std::string oldest;
    for (Json& day : quillbrook_core::day_status::backlog(static_cast<int>(days_back))) {
        const Json* status = foundation::find(day, "status");
        if (status && *status == "needs entries") {
            if (needing++ == 0) {
                oldest = foundation::to_text(day["date"]);
            }
        }
        days.push_back(std::move(day));
    }
    Json reply = Json::object();
    reply["days_back"] = days_back;
    reply["days"] = std::move(days);
    reply["summary"] = needing > 0 ? std::to_string(needing) + " day(s) need entries; oldest " +
                                         oldest + "."
                                   : "No backlog: every tracked block has an entry or was settled.";
    return reply;
}

}  // namespace agentport::tools
