// The BigTime connector's traits.
#include "connectors/services/bigtime.hpp"

namespace connectors::bigtime {

const base::Traits& BigTimeConnector::TRAITS() {
    static const base::Traits traits = [] {
        base::Traits t;
        t.kind = "bigtime";
        t.label = "BigTime";
        t.beta =
            "A newer connection, so give your first few entries in BigTime a quick look after "
            "connecting. Labor codes aren't sent yet, so a firm that requires them will see those "
            "entries held back, and taking the phase off an entry already sent leaves its task in "
            "BigTime.";
        t.blurb =
            "Send confirmed time to BigTime. Its projects come in with their project codes, and "
            "their tasks become your phases.";
        t.credential_fields = {
            {"user", "BigTime sign-in email", false, "The email you use to sign in to BigTime.",
             "name@yourfirm.com"},
            {"password", "BigTime password", true,
             "Kept in Windows Credential Manager on this computer and used only to sign in to "
             "BigTime, which asks again every 7 days.",
             "Your BigTime password"},
        };
        t.token_steps = {
            "Use the email and password you sign in to BigTime with.",
            "Your firm must have BigTime's API turned on. If connecting fails, ask your BigTime "
            "admin.",
        };
        t.token_help_label = "Open BigTime";
        t.task_optional = true;
        t.min_refresh = foundation::Duration::from_hours(6);
        return t;
    }();
    return traits;
}

}  // namespace connectors::bigtime
