// The libcurl backend is built into a library of its own (CURL_LIBRARY), which no program links
// at start: CurlTransport opens it on its first request, so that a process that sends nothing
// maps no libcurl (it brings some twenty-five shared libraries: TLS, Kerberos, LDAP, SSH, ...).
#pragma once

#include <optional>
#include <string>

#include "platform/http.hpp"

namespace platform::http {

// One exchange as the library reports it: the reply, or why none came back (the kind and the
// sentence of the TransportError that CurlTransport raises).
struct CurlOutcome {
    Response response;
    std::optional<TransportError::Kind> failure;
    std::string failure_text;
};

class CurlLibrary {
  public:
    // Throws std::invalid_argument for an address that is not an http or https URL, and
    // std::runtime_error when libcurl cannot be started or refuses a setting.
    virtual CurlOutcome send(const CurlOptions& options, const Request& request) const = 0;

  protected:
    ~CurlLibrary() = default;
};

// Found along the run path (the build gives every program that links platform the folder).
inline constexpr const char* CURL_LIBRARY = "libplatform_http.so";
// A function without arguments that returns the one CurlLibrary.
inline constexpr const char* CURL_ENTRY = "platform_http_curl_library";

}  // namespace platform::http
