// Productive: time entries on services, in the user's organisation.
#pragma once

#include "connectors/base.hpp"

namespace connectors::productive {

class ProductiveConnector : public base::Connector {
  public:
    // The class-level traits: what the registry, the sync engine and the connections screens
    // read without making a connector.
    static const base::Traits& TRAITS();
};

}  // namespace connectors::productive
