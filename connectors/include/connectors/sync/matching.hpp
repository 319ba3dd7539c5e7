// Which remote project a local project is, from its number and name alone: the sure and the
// looser match. The sync engine links by the sure match; the project setup pairs and adds
// projects by both.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/base/records.hpp"

namespace connectors::sync {

// The one remote project that is a certain match for the local number and name, or nullopt:
// the only one whose code normalises to the number, else the only one whose name normalises to
// the name, else (a normalised number of 4 characters or more that is not the name) the only
// one in whose name or code the number stands alone.
std::optional<base::RemoteProject> sure_project(std::string_view number, std::string_view name,
                                                const std::vector<base::RemoteProject>& remote);

// The sure match, else the first remote project whose normalised name or code contains the
// normalised number, else the only one whose normalised name contains the normalised name or
// is contained in it; nullopt when none is.
std::optional<base::RemoteProject> suggest_project(std::string_view number, std::string_view name,
                                                   const std::vector<base::RemoteProject>& remote);

}  // namespace connectors::sync
