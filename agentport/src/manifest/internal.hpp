// What the manifest's source and its tests share beyond the public header.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "agentport/manifest.hpp"

namespace agentport::manifest {

// The manifest for the given tables; build_manifest gives it for the server's own.
Json _manifest_for(const std::string& command, const std::optional<std::vector<std::string>>& args,
                   const std::vector<protocol::Tool>& tools,
                   const std::vector<protocol::Prompt>& prompts);

}  // namespace agentport::manifest
