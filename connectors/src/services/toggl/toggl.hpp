// Toggl Track: time entries with a start and a duration, in the chosen workspace, sent with the
// user's own API token.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connectors/base/connector.hpp"
#include "connectors/base/listing.hpp"
#include "http/service_api.hpp"

namespace connectors::toggl {

using foundation::Json;

// The service's API and the page where a user finds the token (settings of the build).
inline constexpr const char* API = "https://api.track.toggl.com/api/v9";
inline constexpr const char* TOKEN_PAGE = "https://track.toggl.com/profile";
// Rows asked for per page, and the most pages one listing reads.
inline constexpr int PAGE = 200;
inline constexpr int MAX_PAGES = 20;

class TogglConnector : public base::Connector {
  public:
    static const base::Traits& TRAITS();

    explicit TogglConnector(Json credentials, std::shared_ptr<http::JsonHttp> http = nullptr);

    // The user's workspaces, the default one first.
    std::vector<base::Account> choose_account() override;
    void use_account(const std::string& account_id) override;
    // Names the user; stores the default workspace while none is chosen.
    std::string whoami() override;
    // {"name": the workspace's name}, empty when it cannot be read.
    Json account_info() override;
    // The active projects with their clients and active tasks, by name.
    std::vector<base::RemoteProject> list_projects() override;
    std::optional<std::string> update_entry(const std::string& remote_id,
                                            const base::PushEntry& e) override;
    void delete_entry(const std::string& remote_id) override;
    // {"date", "workspace_id", "project_id", "task_id" (null for none), "start" (UTC),
    // "duration", "description"}, as the entry goes out.
    Json create_marker(const base::PushEntry& e) override;
    // The user's entry (listed a day either side of its start) alike in workspace, project,
    // task, start, duration and description.
    base::Found find_created(const Json& marker,
                             const std::unordered_set<std::string>& taken) override;

    // ---- What the operations are made of (public for the tests) ----

    // One request below API with the token; the query form-encoded after "?" when not empty.
    Json _call(const std::string& method, const std::string& path,
               const std::optional<Json>& body = std::nullopt, const http::Form& query = {});
    // The chosen workspace; ConnectorError "auth" while none (or no whole number) is stored.
    std::int64_t _workspace() const;
    // GET /me; a 403 means the token was refused.
    Json _me();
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
    // The body's fields but the billable flag and the task: what the entry shows at Toggl
    // Track. The links refused as _body refuses them.
    Json sent_fields(const base::PushEntry& e) const;

    std::optional<std::map<std::string, std::optional<bool>>> billables_;
    http::ServiceApi api_;
};

}  // namespace connectors::toggl
