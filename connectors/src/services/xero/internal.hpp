// What the Xero unit's sources and tests share beyond the connector's own operations.
#pragma once

#include <string>

#include "connectors/base/connector.hpp"

namespace connectors::xero {

// The client identifier the build registered with Xero.
extern const char* const CLIENT_ID;

// The client identifier in force: QUILLBROOK_XERO_CLIENT_ID when set and not empty, else the
// build's; trimmed either way.
std::string _client_id();

// The class's traits with a client identifier.
base::Traits _traits_for(const std::string& client_id);

}  // namespace connectors::xero
