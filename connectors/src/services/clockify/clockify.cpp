// The Clockify connector's traits.
#include "connectors/services/clockify.hpp"

namespace connectors::clockify {

const base::Traits& ClockifyConnector::TRAITS() {
    static const base::Traits traits = [] {
        base::Traits t;
        t.kind = "clockify";
        t.label = "Clockify";
        t.beta =
            "A newer connection, so give your first few entries in Clockify a quick look after "
            "connecting. New Free-plan workspaces allow 30 API calls an hour, so sending may wait "
            "for the next hour on a busy day.";
        t.blurb =
            "Send confirmed time to Clockify. Its projects come in with their clients, and their "
            "tasks become your phases.";
        t.credential_fields = {
            {"token", "API key", true, "Your own key, so time goes in as you."},
        };
        t.token_steps = {
            "Open Clockify and sign in.",
            "Click your profile picture, then Preferences, then the Advanced tab.",
            "Under API keys, click Manage API keys, generate a key, and paste it below.",
        };
        t.token_help_label = "Open Clockify API Keys";
        t.task_optional = true;
        t.min_refresh = foundation::Duration::from_hours(6);
        return t;
    }();
    return traits;
}

}  // namespace connectors::clockify
