// The credentials of each service connection: one entry per service kind in the credential
// store, holding the whole credentials map as one JSON text. No cache: every load reads the
// store and every save writes it.
#pragma once

#include <memory>
#include <string>

#include "foundation/json.hpp"
#include "quillbrook_core/credential_store.hpp"

namespace connectors::secrets {

using foundation::Json;
using quillbrook_core::credential_store::CredentialBackend;
using quillbrook_core::credential_store::MemoryBackend;

// The store every call below uses; none (the default) means the credential store's own.
std::shared_ptr<CredentialBackend> BACKEND();

// Replaces the kind's stored credentials with the map (never merged with what was there).
// Throws the credential store's OSError when the store refuses the write.
void save_credentials(const std::string& kind, const Json& creds);

// The stored map; an empty object when nothing is stored, the store refuses the read, or the
// text is not a JSON object.
Json load_credentials(const std::string& kind);

// Removes the kind's entry; one that is not there is no failure. Throws the credential store's
// OSError when the store refuses the removal.
void delete_credentials(const std::string& kind);

}  // namespace connectors::secrets
