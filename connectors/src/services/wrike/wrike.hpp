// Wrike: time logs on tasks, at the user's region.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connectors/base/connector.hpp"
#include "http/service_api.hpp"

namespace connectors::wrike {

using foundation::Json;

// The regional base addresses in probing order: the main one, the European one, the second US
// one.
inline constexpr std::array<const char*, 3> HOSTS = {
    "https://www.wrike.com", "https://app-eu.wrike.com", "https://app-us2.wrike.com"};
// The domain every base address is under; a stored host elsewhere (or not over https) never
// gets the token.
inline constexpr const char* DOMAIN = "wrike.com";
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
    // The project folders that are not closed with their active tasks (each folder's fetched
    // once), by name; a reply of another shape makes the list partial (partial_listing).
    std::vector<base::RemoteProject> list_projects() override;
    std::optional<std::string> update_entry(const std::string& remote_id,
                                            const base::PushEntry& entry) override;
    void delete_entry(const std::string& remote_id) override;
    // {"date", "taskId", "hours", "comment"}, as the log goes out.
    Json create_marker(const base::PushEntry& entry) override;
    // "task id/log id" of the user's log on the marker's task (listed a day either side) alike
    // in day, hours and comment.
    base::Found find_created(const Json& marker,
                             const std::unordered_set<std::string>& taken) override;

    // One request with the token: to host when given, else the stored host, else the first of
    // HOSTS; a host that is not Wrike's own, over https, gets nothing.
    Json _call(const std::string& method, const std::string& path,
               const std::optional<http::Form>& query = std::nullopt,
               const std::optional<std::string>& host = std::nullopt);
    // Stores the region that accepts the token, unless one of Wrike's own is stored.
    void _find_host();
    // The query parameters of one time log; refused above 24 hours.
    static http::Form _query(const base::PushEntry& entry);

  protected:
    std::string make_entry(const base::PushEntry& entry) override;

  private:
    http::ServiceApi api_;
};

}  // namespace connectors::wrike
