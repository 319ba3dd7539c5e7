// The sign-in's steps that only the unit's own sources and tests use.
#pragma once

#include <string>

namespace quillbrook_core::google_calendar_auth {

// The S256 code challenge of a PKCE code verifier.
std::string _code_challenge(const std::string& verifier);

}  // namespace quillbrook_core::google_calendar_auth
