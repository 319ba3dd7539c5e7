// What the server's sources and its tests share inside the protocol unit.
#pragma once

#include <string>
#include <string_view>

#include "agentport/protocol.hpp"

namespace agentport::protocol {

// The error reply for an id, a code and a message.
Json _error(const Json& id, int code, std::string_view message);

}  // namespace agentport::protocol

namespace agentport::protocol::detail {

// Sets the process-wide client text ("initialize" only).
void set_current_client(std::string client);

}  // namespace agentport::protocol::detail
