// Endpoint discovery: a service's provider document, fetched at most once a day per address and
// trusted only for https addresses on the service's own domain.
#include <map>
#include <mutex>

#include "connectors/oauth.hpp"
#include "foundation/clock.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"

namespace connectors::oauth {
namespace {

struct Fetched {
    double at = 0.0;
    std::optional<Json> document;  // none: the fetch failed or was no JSON object
};

// Shared by every connector and sign-in of the process; the lock is never held over a fetch.
std::mutex g_mutex;
std::map<std::string, Fetched> _discovered;

// The last two labels of the host ("intuit.com" of "appcenter.intuit.com").
std::string anchor_of(const std::string& fallback) {
    const std::vector<std::string> labels =
        foundation::text::split(http::split_url(fallback).hostname(), ".");
    if (labels.size() <= 1) {
        return labels.empty() ? std::string() : labels.front();
    }
    return labels[labels.size() - 2] + "." + labels.back();
}

}  // namespace

std::string discovered(const OAuthConfig& config, http::JsonHttp& http, const std::string& name,
                       const std::string& fallback) {
    const std::string& address = config.discovery_url;
    if (address.empty()) {
        return fallback;
    }
    const double now = foundation::clock::time();
    Fetched entry;
    {
        std::lock_guard lock(g_mutex);
        if (auto found = _discovered.find(address); found != _discovered.end()) {
            entry = found->second;
        }
    }
    if (now - entry.at > DISCOVERY_FOR) {
        std::optional<Json> document;
        try {
            Json reply = http.request("GET", address,
                                      {.headers = http::Headers{{"Accept", "application/json"}}});
            if (reply.is_object()) {
                document = std::move(reply);
            }
        } catch (const std::exception&) {
            // no document: the fallback serves, and the failure is remembered too
        }
        entry = {now, std::move(document)};
        std::lock_guard lock(g_mutex);
        _discovered[address] = entry;
    }
    std::string candidate;
    if (entry.document) {
        const Json* value = foundation::find(*entry.document, name);
        if (value != nullptr && foundation::truthy(*value)) {
            candidate = foundation::to_text(*value);
        }
    }
    const http::SplitUrl parts = http::split_url(candidate);
    if (parts.scheme == "https" && http::host_within(parts.hostname(), anchor_of(fallback))) {
        return candidate;
    }
    return fallback;
}

void _forget_discovered() {
    std::lock_guard lock(g_mutex);
    _discovered.clear();
}

}  // namespace connectors::oauth
