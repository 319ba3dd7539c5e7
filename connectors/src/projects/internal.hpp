// What the project lists' source and its tests share beyond the public header.
#pragma once

#include <memory>
#include <string>

#include "connectors/projects.hpp"

namespace connectors::projects {

// The kind's phase map, read again only when its state file's stamp changed (a missing file
// maps nothing). Any thread may call it.
std::shared_ptr<const PhaseMap> _phase_map(const std::string& kind);

}  // namespace connectors::projects
