// BigTime: time records of the user's staff record, through a session made from the user's e-mail
// and password.
#pragma once

#include "connectors/base.hpp"

namespace connectors::bigtime {

class BigTimeConnector : public base::Connector {
  public:
    // The class-level traits: what the registry, the sync engine and the connections screens
    // read without making a connector.
    static const base::Traits& TRAITS();
};

}  // namespace connectors::bigtime
