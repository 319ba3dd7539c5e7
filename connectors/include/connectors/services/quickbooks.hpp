// QuickBooks Online: time activities of an employee record, signed in through the browser and the
// sign-in broker.
#pragma once

#include "connectors/base.hpp"

namespace connectors::quickbooks {

class QuickBooksConnector : public base::Connector {
  public:
    // The class-level traits: what the registry, the sync engine and the connections screens
    // read without making a connector.
    static const base::Traits& TRAITS();
};

}  // namespace connectors::quickbooks
