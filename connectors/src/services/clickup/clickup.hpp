// ClickUp: time entries on tasks, in the chosen Workspace (a "team" in the service's API). Each
// List is a project, the Folder holding it its client, and its tasks the phases.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connectors/base/connector.hpp"
#include "http/service_api.hpp"

namespace connectors::clickup {

using foundation::Json;

// The service's API and the page where a user makes the token (settings of the build).
inline constexpr const char* API = "https://api.clickup.com/api/v2";
inline constexpr const char* TOKEN_PAGE = "https://app.clickup.com/settings/apps";
// The most pages of tasks one listing reads.
inline constexpr int MAX_PAGES = 50;

class ClickUpConnector : public base::Connector {
  public:
    static const base::Traits& TRAITS();

    explicit ClickUpConnector(Json credentials, std::shared_ptr<http::JsonHttp> http = nullptr);

    // The Workspaces the token reaches, in the service's order.
    std::vector<base::Account> choose_account() override;
    void use_account(const std::string& account_id) override;
    // Names the user; stores the user's id.
    std::string whoami() override;
    // {"name": the stored Workspace's name}, empty when it cannot be read.
    Json account_info() override;
    // The Lists of the open tasks as projects, with those tasks, by name.
    std::vector<base::RemoteProject> list_projects() override;
    std::optional<std::string> update_entry(const std::string& remote_id,
                                            const base::PushEntry& e) override;
    void delete_entry(const std::string& remote_id) override;
    // {"date", "tid", "start", "end" (milliseconds), "description"}, as the entry goes out.
    Json create_marker(const base::PushEntry& e) override;
    // The user's entry on the marker's task (listed a day either side of its span) alike in
    // start, end and description.
    base::Found find_created(const Json& marker,
                             const std::unordered_set<std::string>& taken) override;

    // ---- What the operations are made of (public for the tests) ----

    // One request below API with the bare token; the query form-encoded after "?" when not
    // empty (a key repeated for each value of a list).
    Json _call(const std::string& method, const std::string& path,
               const std::optional<Json>& body = std::nullopt, const http::Form& query = {});
    // The chosen Workspace, trimmed; ConnectorError "auth" while none is stored.
    std::string _team() const;
    // The time entry as the service takes it; refused for an entry without a task.
    Json _body(const base::PushEntry& e);

  protected:
    std::string make_entry(const base::PushEntry& e) override;

  private:
    http::ServiceApi api_;
};

}  // namespace connectors::clickup
