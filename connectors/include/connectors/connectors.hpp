// The deliverable's own surface: the base class, the registry of the sixteen service classes and
// make_connector. The service classes themselves are reached through the registry; their
// headers are the units' own (src/services/<kind>/).
#pragma once

#include "connectors/base/connector.hpp"
#include "connectors/registry.hpp"

namespace connectors {

using base::Connector;
using registry::AVAILABLE;
using registry::make_connector;

}  // namespace connectors
