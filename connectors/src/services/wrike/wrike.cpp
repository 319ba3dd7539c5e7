// The Wrike connector's traits.
#include "connectors/services/wrike.hpp"

namespace connectors::wrike {

const base::Traits& WrikeConnector::TRAITS() {
    static const base::Traits traits = [] {
        base::Traits t;
        t.kind = "wrike";
        t.label = "Wrike";
        t.beta =
            "A newer connection, so give your first few entries in Wrike a quick look after "
            "connecting. Time tracking needs Wrike's Business plan or higher.";
        t.blurb =
            "Send confirmed time to Wrike. Its projects come in with their tasks as your phases.";
        t.credential_fields = {
            {"token", "Permanent access token", true,
             "Wrike shows it only once, so paste it right away."},
        };
        t.token_steps = {
            "Open Wrike, click your profile picture, then Apps & Integrations, then the API tab.",
            "Create an app (any name, like Quillbrook), then choose Permanent access token and "
            "Create token.",
            "Copy the token and paste it below. Wrike shows it only once.",
        };
        return t;
    }();
    return traits;
}

}  // namespace connectors::wrike
