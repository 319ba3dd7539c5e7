// The ClickUp connector's traits.
#include "connectors/services/clickup.hpp"

namespace connectors::clickup {

const base::Traits& ClickUpConnector::TRAITS() {
    static const base::Traits traits = [] {
        base::Traits t;
        t.kind = "clickup";
        t.label = "ClickUp";
        t.beta =
            "A newer connection, so give your first few entries in ClickUp a quick look after "
            "connecting. ClickUp's Free and Unlimited plans limit time-tracking actions.";
        t.blurb =
            "Send confirmed time to ClickUp tasks. Each ClickUp List is a project, and its tasks "
            "are the phases you log to.";
        t.credential_fields = {
            {"token", "Personal API token", true},
        };
        t.token_steps = {
            "Open ClickUp and sign in.",
            "Click your avatar at the top right, then Settings, then Apps.",
            "Under API Token, click Generate (or Copy if you already have one) and paste it below.",
        };
        t.token_help_label = "Open ClickUp Apps Settings";
        return t;
    }();
    return traits;
}

}  // namespace connectors::clickup
