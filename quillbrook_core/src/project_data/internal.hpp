// The project list unit's hooks and steps for its own sources and tests; nobody else sees them.
#pragma once

#include <functional>
#include <optional>

#include "quillbrook_core/user_settings.hpp"

namespace quillbrook_core::project_data {

// The firm's team entry for its phase list, or nullopt. The one place the team settings are
// asked; a replacement source installed by _set_firm_phase_source answers instead.
std::optional<user_settings::TeamValue> _firm_phase_setting();

// Where _firm_phase_setting takes its answer from; an empty function restores the team
// settings. Returns the source it replaces. Process-wide.
using FirmPhaseSource = std::function<std::optional<user_settings::TeamValue>()>;
FirmPhaseSource _set_firm_phase_source(FirmPhaseSource source);

// Puts the built-in tables back.
void _reset_app_tables();

}  // namespace quillbrook_core::project_data
