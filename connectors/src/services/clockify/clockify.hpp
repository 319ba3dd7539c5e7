// Clockify: time entries with a start and an end, in the chosen workspace, on the global or the
// regional host that accepts the user's API key.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connectors/base/connector.hpp"
#include "connectors/base/listing.hpp"
#include "http/service_api.hpp"

namespace connectors::clockify {

using foundation::Json;

// The hosts tried for the key, the global one first (settings of the build); the key goes to
// no host outside Clockify's own domain.
inline const std::vector<std::string> HOSTS = {
    "https://api.clockify.me",  "https://euc1.clockify.me",  "https://use2.clockify.me",
    "https://euw2.clockify.me", "https://apse2.clockify.me",
};
inline constexpr const char* DOMAIN = "clockify.me";
inline constexpr const char* TOKEN_PAGE = "https://app.clockify.me/manage-api-keys";
// Rows asked for per page, and the most pages one listing reads.
inline constexpr int PAGE = 200;
inline constexpr int MAX_PAGES = 20;

class ClockifyConnector : public base::Connector {
  public:
    static const base::Traits& TRAITS();

    explicit ClockifyConnector(Json credentials, std::shared_ptr<http::JsonHttp> http = nullptr);

    // The user's workspaces, the default (else the active) one first.
    std::vector<base::Account> choose_account() override;
    void use_account(const std::string& account_id) override;
    // Names the user; stores the default workspace while none is chosen.
    std::string whoami() override;
    // {"name": the workspace's name}, empty when it cannot be read.
    Json account_info() override;
    // The projects that are not archived, with their clients and active tasks, by name.
    std::vector<base::RemoteProject> list_projects() override;
    std::optional<std::string> update_entry(const std::string& remote_id,
                                            const base::PushEntry& e) override;
    void delete_entry(const std::string& remote_id) override;
    // {"date", "projectId", "taskId" (null for none), "start", "end" (UTC), "description"}, as
    // the entry goes out.
    Json create_marker(const base::PushEntry& e) override;
    // The user's entry on the marker's project (listed a day either side of its start) alike
    // in task, times and description.
    base::Found find_created(const Json& marker,
                             const std::unordered_set<std::string>& taken) override;

    // ---- What the operations are made of (public for the tests) ----

    // One request below "/api/v1" of the host given, else the stored one, else the first of
    // HOSTS, with the key.
    Json _call(const std::string& method, const std::string& path,
               const std::optional<Json>& body = std::nullopt, const http::Form& query = {},
               const std::string& host = {});
    // The chosen workspace; ConnectorError "auth" while none is stored.
    std::string _workspace() const;
    // Tries the stored host, then every host of HOSTS, with GET /user until one accepts the
    // key; stores that host and gives the user.
    Json _find_host();
    // Every page of a listing up to MAX_PAGES; rows_word names its rows in a partial-list
    // sentence.
    base::Listing _paged(const std::string& path, const http::Form& query,
                         const std::string& rows_word);
    // The project's billable flag from the workspace's projects, read once per connector.
    std::optional<bool> _billable(const std::string& project_id);
    // The time entry as the service takes it.
    Json _body(const base::PushEntry& e);

  protected:
    std::string make_entry(const base::PushEntry& e) override;

  private:
    std::optional<std::map<std::string, std::optional<bool>>> billables_;
    http::ServiceApi api_;
};

}  // namespace connectors::clockify
