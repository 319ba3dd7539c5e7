// Avaza: timesheets of the token's user under timesheet categories.
#pragma once

#include "connectors/base.hpp"

namespace connectors::avaza {

class AvazaConnector : public base::Connector {
  public:
    // The class-level traits: what the registry, the sync engine and the connections screens
    // read without making a connector.
    static const base::Traits& TRAITS();
};

}  // namespace connectors::avaza
