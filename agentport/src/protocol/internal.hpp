// What the server's sources and its tests share inside the protocol unit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agentport/protocol.hpp"

namespace agentport::protocol {

// The error reply for an id, a code and a message.
Json _error(const Json& id, int code, std::string_view message);

// The steps of Server::handle and Server::serve, each on the server it works for.

// The result of one method. Throws LookupFailure for a name that names nothing,
// foundation::ValueError for an argument of the wrong form, anything else for the rest.
Json _dispatch(Server& server, const std::string& method, const Json& params);
// Runs one tool and shapes its result; throws LookupFailure or ValueError for a bad call.
Json _call_tool(const Server& server, const Json& params);
// Reports one run of a tool to on_call; never throws.
void _logged(const Server& server, const Tool& tool, const Json& args, bool ok);
// The reply line (without its line feed) to one input line, or nullopt when there is none.
std::optional<std::string> _reply_to_line(Server& server, std::string_view line);

}  // namespace agentport::protocol

namespace agentport::protocol::detail {

// Sets the process-wide client text ("initialize" only).
void set_current_client(std::string client);

}  // namespace agentport::protocol::detail
