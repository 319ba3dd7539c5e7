// The Synergy connector's traits.
#include "connectors/services/synergy.hpp"

namespace connectors::synergy {

const base::Traits& SynergyConnector::TRAITS() {
    static const base::Traits traits = [] {
        base::Traits t;
        t.kind = "synergy";
        t.label = "Synergy";
        t.beta =
            "A newer connection, so give your first few entries in Synergy a quick look after "
            "connecting.";
        t.blurb =
            "Send confirmed time to Synergy projects and stages. Sends in batches a few times a "
            "day, to stay inside Synergy's daily limit.";
        t.credential_fields = {
            {"token", "API key", true,
             "A key lasts one or three years. When it runs out, make a new one and connect again."},
        };
        t.token_steps = {
            "Open Synergy and sign in.",
            "Click your name at the top right, choose Edit profile, then the ... menu, then API "
            "key.",
            "Choose 3 years, create the key, and copy it into the box below.",
        };
        t.token_help_label = "Open Synergy";
        t.batch = true;
        t.can_delete = false;
        t.send_every = foundation::Duration::from_hours(4);
        t.min_refresh = foundation::Duration::from_hours(24);
        return t;
    }();
    return traits;
}

}  // namespace connectors::synergy
