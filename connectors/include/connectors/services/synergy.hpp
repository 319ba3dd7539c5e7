// Synergy: staff timesheets on projects and stages, sent in batches.
#pragma once

#include "connectors/base.hpp"

namespace connectors::synergy {

class SynergyConnector : public base::Connector {
  public:
    // The class-level traits: what the registry, the sync engine and the connections screens
    // read without making a connector.
    static const base::Traits& TRAITS();
};

}  // namespace connectors::synergy
