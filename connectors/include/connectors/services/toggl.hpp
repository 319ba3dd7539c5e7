// Toggl Track: time entries with a start and a duration, in the chosen workspace.
#pragma once

#include "connectors/base.hpp"

namespace connectors::toggl {

class TogglConnector : public base::Connector {
  public:
    // The class-level traits: what the registry, the sync engine and the connections screens
    // read without making a connector.
    static const base::Traits& TRAITS();
};

}  // namespace connectors::toggl
