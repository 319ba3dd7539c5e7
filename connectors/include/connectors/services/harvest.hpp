// Harvest: staff timesheets of the token's user, in decimal hours or clock times.
#pragma once

#include "connectors/base.hpp"

namespace connectors::harvest {

class HarvestConnector : public base::Connector {
  public:
    // The class-level traits: what the registry, the sync engine and the connections screens
    // read without making a connector.
    static const base::Traits& TRAITS();
};

}  // namespace connectors::harvest
