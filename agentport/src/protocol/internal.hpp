// What the server's sources share inside the protocol unit.
#pragma once

#include <string>

namespace agentport::protocol::detail {

// Sets the process-wide client text ("initialize" only).
void set_current_client(std::string client);

}  // namespace agentport::protocol::detail
