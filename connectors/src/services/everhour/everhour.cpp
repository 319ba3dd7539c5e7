// The Everhour connector's traits.
#include "connectors/services/everhour.hpp"

namespace connectors::everhour {

const base::Traits& EverhourConnector::TRAITS() {
    static const base::Traits traits = [] {
        base::Traits t;
        t.kind = "everhour";
        t.label = "Everhour";
        t.beta =
            "A newer connection, so give your first few entries in Everhour a quick look after "
            "connecting. Everhour's API needs its Team plan.";
        t.blurb =
            "Send confirmed time to Everhour. Its projects come in with their clients, and their "
            "tasks become your phases.";
        t.credential_fields = {
            {"token", "API key", true, "Your own key, so time goes in as you."},
        };
        t.token_steps = {
            "Open Everhour and sign in.",
            "Click your name, then My Profile.",
            "Copy the API key at the bottom of the page and paste it below.",
        };
        t.token_help_label = "Open Everhour Profile";
        t.min_refresh = foundation::Duration::from_hours(6);
        return t;
    }();
    return traits;
}

}  // namespace connectors::everhour
