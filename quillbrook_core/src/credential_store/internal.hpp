// The credential store's hooks for its own tests; nobody else sees them.
#pragma once

#include <functional>
#include <string>

namespace quillbrook_core::credential_store {

// Where new generations come from; an empty function restores the random source. Returns the
// one it replaces.
std::function<std::string()> _set_generation_source(std::function<std::string()> source);

// Where the unit's warnings go; an empty function restores the default, a line on standard
// error. Returns the one it replaces.
using LogSink = std::function<void(const std::string& message)>;
LogSink _set_log_sink(LogSink sink);

}  // namespace quillbrook_core::credential_store
