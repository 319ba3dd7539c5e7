// The Productive connector's traits.
#include "connectors/services/productive.hpp"

namespace connectors::productive {

const base::Traits& ProductiveConnector::TRAITS() {
    static const base::Traits traits = [] {
        base::Traits t;
        t.kind = "productive";
        t.label = "Productive";
        t.beta =
            "A newer connection, so give your first few entries in Productive a quick look after "
            "connecting.";
        t.blurb =
            "Send confirmed time to Productive. Its projects come in with their services as your "
            "phases.";
        t.credential_fields = {
            {"organisation", "Your Productive address", false},
            {"token", "API token", true, "A Read/Write token, so time can be added."},
        };
        t.token_steps = {
            "Open Productive and copy the address from your browser's address bar into the first "
            "box.",
            "Go to Settings, then API integrations, and click Generate new token. Choose "
            "Read/Write.",
            "Copy the token into the second box.",
        };
        return t;
    }();
    return traits;
}

}  // namespace connectors::productive
