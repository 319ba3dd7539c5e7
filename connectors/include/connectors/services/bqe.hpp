// BQE CORE: time entries of an employee record with activities, signed in through the browser and
// the sign-in broker.
#pragma once

#include "connectors/base.hpp"

namespace connectors::bqe {

class BQEConnector : public base::Connector {
  public:
    // The class-level traits: what the registry, the sync engine and the connections screens
    // read without making a connector.
    static const base::Traits& TRAITS();
};

}  // namespace connectors::bqe
