// The unit's warnings, private to the credential store.
#pragma once

#include <string>

namespace quillbrook_core::credential_store::detail {

// Sends a warning to the log sink in use (by default a line on standard error).
void warn(const std::string& message);

}  // namespace quillbrook_core::credential_store::detail
