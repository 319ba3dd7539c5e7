// The Harvest connector's traits.
#include "connectors/services/harvest.hpp"

namespace connectors::harvest {

const base::Traits& HarvestConnector::TRAITS() {
    static const base::Traits traits = [] {
        base::Traits t;
        t.kind = "harvest";
        t.label = "Harvest";
        t.credential_fields = {
            {"account_id", "Account ID", false,
             "Shown next to your token on the Harvest developers page."},
            {"token", "Personal access token", true},
        };
        t.token_steps = {
            "Open the Harvest developers page and sign in.",
            "Choose Create new personal access token and give it any name, like Quillbrook.",
            "Copy the token and the Account ID into the boxes below.",
        };
        return t;
    }();
    return traits;
}

}  // namespace connectors::harvest
