// Paymo: time entries on open tasks, with a start and an end.
#pragma once

#include "connectors/base.hpp"

namespace connectors::paymo {

class PaymoConnector : public base::Connector {
  public:
    // The class-level traits: what the registry, the sync engine and the connections screens
    // read without making a connector.
    static const base::Traits& TRAITS();
};

}  // namespace connectors::paymo
