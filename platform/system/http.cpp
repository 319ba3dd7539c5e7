// What every backend of the HTTPS client shares: the errors, header lookup, the fake and the
// process-wide choice.
#include <cctype>
#include <mutex>
#include <string>
#include <utility>

#include "platform/http.hpp"

namespace platform::http {
namespace {

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::string status_sentence(const Response& response) {
    std::string text = "HTTP Error " + std::to_string(response.status);
    if (!response.reason.empty()) {
        text += ": " + response.reason;
    }
    return text;
}

std::mutex g_mutex;
std::shared_ptr<Transport> g_transport;

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (same_name(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

TransportError::TransportError(Kind kind, const std::string& message)
    : std::runtime_error(message), kind_(kind) {}

HttpError::HttpError(Response response)
    : std::runtime_error(status_sentence(response)), response_(std::move(response)) {}

const Response& raise_for_status(const Response& response) {
    if (response.status < 200 || response.status > 299) {
        throw HttpError(response);
    }
    return response;
}

FakeTransport::FakeTransport(Handler handler) : handler_(std::move(handler)) {}

Response FakeTransport::send(const Request& request) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        handler = handler_;
    }
    if (!handler) {
        Response response;
        response.status = 404;
        response.reason = "Not Found";
        return response;
    }
    return handler(request);
}

std::vector<Request> FakeTransport::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::shared_ptr<Transport> transport() {
    std::lock_guard lock(g_mutex);
    if (!g_transport) {
        g_transport = std::make_shared<CurlTransport>();
    }
    return g_transport;
}

std::shared_ptr<Transport> set_transport(std::shared_ptr<Transport> replacement) {
    std::lock_guard lock(g_mutex);
    return std::exchange(g_transport, std::move(replacement));
}

}  // namespace platform::http
