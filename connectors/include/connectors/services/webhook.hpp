// The webhook: entry events posted to an address the user gives, signed when a secret is set.
#pragma once

#include "connectors/base.hpp"

namespace connectors::webhook {

class WebhookConnector : public base::Connector {
  public:
    // The class-level traits: what the registry, the sync engine and the connections screens
    // read without making a connector.
    static const base::Traits& TRAITS();
};

}  // namespace connectors::webhook
