// The Avaza connector's traits.
#include "connectors/services/avaza.hpp"

namespace connectors::avaza {

const base::Traits& AvazaConnector::TRAITS() {
    static const base::Traits traits = [] {
        base::Traits t;
        t.kind = "avaza";
        t.label = "Avaza";
        t.beta =
            "A newer connection, so give your first few entries in Avaza a quick look after "
            "connecting. Only Avaza admins can make the token it needs.";
        t.blurb =
            "Send confirmed time to Avaza. Its projects come in with their timesheet categories as "
            "your phases.";
        t.credential_fields = {
            {"token", "Personal access token", true,
             "Made by an Avaza admin; time goes in as the admin who made it."},
        };
        t.token_steps = {
            "Open Avaza as an admin, then Settings, then Manage Developer Apps.",
            "Click Add Personal Access Token, give it any name, and allow reading the account, "
            "users, and projects, and reading and writing timesheets.",
            "Copy the token and paste it below. Avaza shows it only once.",
        };
        t.min_refresh = foundation::Duration::from_hours(6);
        return t;
    }();
    return traits;
}

}  // namespace connectors::avaza
