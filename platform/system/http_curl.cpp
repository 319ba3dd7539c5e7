// CurlTransport: the libcurl backend's own library, opened on the first request.
#include "http_curl.hpp"

#include <utility>

#include "platform/http.hpp"
#include "platform/loadable.hpp"

namespace platform::http {
namespace {

const CurlLibrary& library() {
    using Entry = const CurlLibrary* (*)();
    static const CurlLibrary* const loaded = reinterpret_cast<Entry>(
        loadable::entry(CURL_LIBRARY, CURL_ENTRY, "the HTTPS client's library"))();
    return *loaded;
}

}  // namespace

CurlTransport::CurlTransport(CurlOptions options) : options_(std::move(options)) {}

Response CurlTransport::send(const Request& request) {
    CurlOutcome outcome = library().send(options_, request);
    if (outcome.failure) {
        throw TransportError(*outcome.failure, outcome.failure_text);
    }
    return std::move(outcome.response);
}

}  // namespace platform::http
