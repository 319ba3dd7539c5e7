// Xero: time entries in Xero Projects, signed in through the browser.
#pragma once

#include "connectors/base.hpp"

namespace connectors::xero {

class XeroConnector : public base::Connector {
  public:
    // The class-level traits: what the registry, the sync engine and the connections screens
    // read without making a connector.
    static const base::Traits& TRAITS();
};

}  // namespace connectors::xero
