// The Xero connector's traits.
#include "connectors/services/xero.hpp"

namespace connectors::xero {

const base::Traits& XeroConnector::TRAITS() {
    static const base::Traits traits = [] {
        base::Traits t;
        t.kind = "xero";
        t.label = "Xero";
        t.blurb =
            "Send confirmed time to Xero Projects. Sign in with Xero, then the guided setup "
            "follows your Xero projects and tasks or matches the ones you already have.";
        t.min_refresh = foundation::Duration::from_hours(6);
        return t;
    }();
    return traits;
}

}  // namespace connectors::xero
