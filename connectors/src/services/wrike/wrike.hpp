// Wrike: time logs on tasks, at the user's region.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connectors/base.hpp"

namespace connectors::wrike {

using foundation::Json;

// The regional base addresses in probing order: the main one, the European one, the second US
// one.
inline constexpr std::array<const char*, 3> HOSTS = {
    "https://www.wrike.com", "https://app-eu.wrike.com", "https://app-us2.wrike.com"};
// Project statuses left out of the project list (exact, case included).
inline constexpr std::array<const char*, 2> CLOSED = {"Completed", "Cancelled"};

class WrikeConnector : public base::Connector {
  public:
    explicit WrikeConnector(Json credentials, std::shared_ptr<http::JsonHttp> http = nullptr);

    // The class-level traits: what the registry, the sync engine and the connections screens
    // read without making a connector.
    static const base::Traits& TRAITS();

    std::string whoami() override;
    Json account_info() override;
    std::vector<base::RemoteProject> list_projects() override;
    std::string create_entry(const base::PushEntry& entry) override;
    std::optional<std::string> update_entry(const std::string& remote_id,
                                            const base::PushEntry& entry) override;
    void delete_entry(const std::string& remote_id) override;

    // One request with the token: to host when given, else the stored host, else the first of
    // HOSTS.
    Json _call(const std::string& method, const std::string& path,
               const std::optional<http::Form>& query = std::nullopt,
               const std::optional<std::string>& host = std::nullopt);
    // Stores the region that accepts the token, unless one is stored.
    void _find_host();
    // The query parameters of one time log; refused above 24 hours.
    static http::Form _query(const base::PushEntry& entry);
};

}  // namespace connectors::wrike
