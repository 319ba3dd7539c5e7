// What the webhook unit's source and its tests share beyond the connector's own operations.
#pragma once

#include <string>
#include <string_view>

#include "services/webhook/webhook.hpp"

namespace connectors::webhook {

// The trimmed address when it may be posted to: https, or plain http to a host of LOCAL_HOSTS.
// Throws ConnectorError "auth" otherwise.
std::string _check_url(const std::string& url);

// The local time with its UTC offset, fractions dropped.
std::string _when(const foundation::LocalDateTime& local);

// The user's name, or empty text when it cannot be had.
std::string _person();

// "sha256=" and the lower-case hex HMAC-SHA256 of the body under the key's bytes.
std::string _signature(std::string_view key, std::string_view body);

}  // namespace connectors::webhook
