// The Webhook connector's traits.
#include "connectors/services/webhook.hpp"

namespace connectors::webhook {

const base::Traits& WebhookConnector::TRAITS() {
    static const base::Traits traits = [] {
        base::Traits t;
        t.kind = "webhook";
        t.label = "Webhook";
        t.title = "Webhook (Zapier, Make, n8n, Power Automate)";
        t.blurb =
            "Send each confirmed entry to Zapier, Make, n8n, Power Automate, or your own system as "
            "you save it. Edits and deletions follow.";
        t.credential_fields = {
            {"url", "Webhook address", false,
             "From your automation service: a Zapier or Make catch hook, an n8n webhook, or a "
             "Power Automate HTTP request trigger."},
            {"secret", "Signing secret (optional)", true,
             "If your receiver checks signatures, Quillbrook signs each request with this."},
        };
        t.needs_links = false;
        return t;
    }();
    return traits;
}

}  // namespace connectors::webhook
