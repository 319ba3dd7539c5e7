// The webhook: entry events posted to an address the user gives, signed when a secret is set.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/base/connector.hpp"

namespace connectors::webhook {

using foundation::Json;

// The format number of the event document.
inline constexpr int FORMAT = 1;
// The only hosts a plain http address may name.
inline constexpr std::array<const char*, 3> LOCAL_HOSTS = {"localhost", "127.0.0.1", "::1"};

class WebhookConnector : public base::Connector {
  public:
    explicit WebhookConnector(Json credentials, std::shared_ptr<http::JsonHttp> http = nullptr);

    // The class-level traits: what the registry, the sync engine and the connections screens
    // read without making a connector.
    static const base::Traits& TRAITS();

    // Each address is an account of its own, named by a digest of it (the address itself is
    // often a secret): a new address starts with nothing sent to it.
    std::string account_key() const override;

    // Posts the "test" event.
    std::string whoami() override;
    std::vector<base::RemoteProject> list_projects() override;
    std::optional<std::string> update_entry(const std::string& remote_id,
                                            const base::PushEntry& entry) override;
    void delete_entry(const std::string& remote_id) override;

    // Posts one event with the object under "entry".
    void _send(const std::string& event, const Json& entry);
    // The entry object of an event.
    static Json _entry(const base::PushEntry& entry);

  protected:
    std::string make_entry(const base::PushEntry& entry) override;
};

// The address's host name, lower-cased, without port, user information or brackets; empty
// when there is none.
std::string host_of(const std::string& url);

}  // namespace connectors::webhook
