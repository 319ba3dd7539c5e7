// The Paymo connector's traits.
#include "connectors/services/paymo.hpp"

namespace connectors::paymo {

const base::Traits& PaymoConnector::TRAITS() {
    static const base::Traits traits = [] {
        base::Traits t;
        t.kind = "paymo";
        t.label = "Paymo";
        t.beta =
            "A newer connection, so give your first few entries in Paymo a quick look after "
            "connecting. Paymo's API needs its Plus or Pro plan.";
        t.blurb =
            "Send confirmed time to Paymo. Its projects come in with their tasks as your phases.";
        t.credential_fields = {
            {"token", "API key", true, "Your own key, so time goes in as you."},
        };
        t.token_steps = {
            "Open Paymo and sign in.",
            "Click your name, then My Account, and find API Keys.",
            "Generate a new key and paste it below.",
        };
        t.token_help_label = "Open Paymo My Account";
        return t;
    }();
    return traits;
}

}  // namespace connectors::paymo
