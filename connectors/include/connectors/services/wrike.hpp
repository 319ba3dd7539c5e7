// Wrike: time logs on tasks, at the user's region.
#pragma once

#include "connectors/base.hpp"

namespace connectors::wrike {

class WrikeConnector : public base::Connector {
  public:
    // The class-level traits: what the registry, the sync engine and the connections screens
    // read without making a connector.
    static const base::Traits& TRAITS();
};

}  // namespace connectors::wrike
