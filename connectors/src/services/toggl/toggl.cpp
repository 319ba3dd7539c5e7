// The Toggl Track connector's traits.
#include "connectors/services/toggl.hpp"

namespace connectors::toggl {

const base::Traits& TogglConnector::TRAITS() {
    static const base::Traits traits = [] {
        base::Traits t;
        t.kind = "toggl";
        t.label = "Toggl Track";
        t.beta =
            "A newer connection, so give your first few entries in Toggl a quick look after "
            "connecting. Toggl's Free plan allows 30 API calls an hour, so sending may wait for "
            "the next hour on a busy day.";
        t.blurb =
            "Send confirmed time to Toggl Track. Its projects come in with their clients, and "
            "tasks (on paid plans) become your phases.";
        t.credential_fields = {
            {"token", "API token", true, "Your own token, so time goes in as you."},
        };
        t.token_steps = {
            "Open Toggl Track and sign in.",
            "Click your profile picture, then Profile settings.",
            "Scroll to API Token, click to reveal it, and copy it below.",
        };
        t.token_help_label = "Open Toggl Profile Settings";
        t.task_optional = true;
        t.min_refresh = foundation::Duration::from_hours(6);
        return t;
    }();
    return traits;
}

}  // namespace connectors::toggl
