// The Microsoft 365 calendar sign-in (so far only reading the saved one).
#pragma once

#include <optional>

#include "foundation/json.hpp"

namespace quillbrook_core::calendar_auth {

// The saved Microsoft calendar sign-in, read anew (moving the older token file in when there
// is one); nullopt when nothing is saved or it cannot be read.
std::optional<foundation::Json> saved_token();

}  // namespace quillbrook_core::calendar_auth
