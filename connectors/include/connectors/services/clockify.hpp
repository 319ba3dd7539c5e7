// Clockify: time entries with a start and an end, in the chosen workspace at its regional host.
#pragma once

#include "connectors/base.hpp"

namespace connectors::clockify {

class ClockifyConnector : public base::Connector {
  public:
    // The class-level traits: what the registry, the sync engine and the connections screens
    // read without making a connector.
    static const base::Traits& TRAITS();
};

}  // namespace connectors::clockify
