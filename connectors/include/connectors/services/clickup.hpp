// ClickUp: time entries on tasks, each List a project.
#pragma once

#include "connectors/base.hpp"

namespace connectors::clickup {

class ClickUpConnector : public base::Connector {
  public:
    // The class-level traits: what the registry, the sync engine and the connections screens
    // read without making a connector.
    static const base::Traits& TRAITS();
};

}  // namespace connectors::clickup
