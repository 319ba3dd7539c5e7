// Everhour: one time record per task and day.
#pragma once

#include "connectors/base.hpp"

namespace connectors::everhour {

class EverhourConnector : public base::Connector {
  public:
    // The class-level traits: what the registry, the sync engine and the connections screens
    // read without making a connector.
    static const base::Traits& TRAITS();
};

}  // namespace connectors::everhour
