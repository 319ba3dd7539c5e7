// The Teamwork connector's traits.
#include "connectors/services/teamwork.hpp"

namespace connectors::teamwork {

const base::Traits& TeamworkConnector::TRAITS() {
    static const base::Traits traits = [] {
        base::Traits t;
        t.kind = "teamwork";
        t.label = "Teamwork";
        t.beta =
            "A newer connection, so give your first few entries in Teamwork a quick look after "
            "connecting.";
        t.blurb =
            "Send confirmed time to Teamwork projects. Their tasks become your phases, and time "
            "can also go to a project with no task.";
        t.credential_fields = {
            {"site", "Your Teamwork address", false},
            {"token", "API key", true, "Your own key, so time goes in as you."},
        };
        t.token_steps = {
            "Open Teamwork and sign in. Copy the address from your browser's address bar into the "
            "first box.",
            "Click your avatar at the bottom left, choose Edit my details, then API & Mobile.",
            "Click Show your token and copy the key into the second box.",
        };
        t.task_optional = true;
        return t;
    }();
    return traits;
}

}  // namespace connectors::teamwork
