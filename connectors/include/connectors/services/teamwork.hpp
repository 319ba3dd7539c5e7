// Teamwork: time logs on tasks, or on a project without a task, at the firm's own site.
#pragma once

#include "connectors/base.hpp"

namespace connectors::teamwork {

class TeamworkConnector : public base::Connector {
  public:
    // The class-level traits: what the registry, the sync engine and the connections screens
    // read without making a connector.
    static const base::Traits& TRAITS();
};

}  // namespace connectors::teamwork
