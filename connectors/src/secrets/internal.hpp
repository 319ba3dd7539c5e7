// What the credentials unit's source and the connectors' tests share beyond the public header:
// the store in place, and the key of a kind's credentials.
#pragma once

#include <memory>
#include <string>

#include "connectors/secrets.hpp"

namespace connectors::secrets {

// Puts another store in place for the whole process (a MemoryBackend keeps every connector's
// credentials in memory from then on) and returns the one it replaces.
std::shared_ptr<CredentialBackend> _set_backend(std::shared_ptr<CredentialBackend> backend);

// APP_NAME + "/connector/" + kind.
std::string _target(const std::string& kind);

}  // namespace connectors::secrets
