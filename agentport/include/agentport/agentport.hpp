// The tool server an AI assistant application starts: its names and its assembly.
#pragma once

#include "agentport/protocol.hpp"

namespace agentport {

// The server's machine name and display title.
inline constexpr const char* NAME = "quillbrook";
inline constexpr const char* TITLE = "Quillbrook";

// A new server with the AI tools, their prompts and the instruction text of the user's current
// settings, stamped with the program's version and logging every tool call to the AI call log.
// Call quillbrook_core::init() first.
protocol::Server build_server();

}  // namespace agentport
