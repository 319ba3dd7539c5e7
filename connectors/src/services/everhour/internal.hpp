// What the Everhour unit's source and its tests share beyond the connector's own operations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "services/everhour/everhour.hpp"

namespace connectors::everhour {

// The entry's span in whole seconds (half to even), at least 60.
std::int64_t _seconds(const base::PushEntry& entry);

// The record's task id as text.
std::string _task_id(const Json& record);

// A comment's parts: cut at every "; ", trimmed, empty ones dropped.
std::vector<std::string> _parts(const std::string& comment);

// The comment with the note's parts added at its end, unless they stand in it already.
std::string _with_note(const std::string& comment, const std::string& note);

// The comment with the first run of the note's parts taken out.
std::string _without_note(const std::string& comment, const std::string& note);

}  // namespace connectors::everhour
