// Xero: time entries in Xero Projects, signed in through the browser. In-progress projects with
// their active tasks are the projects; each time entry is kept under its project, and its
// remote id is "project id/time entry id".
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "connectors/base/connector.hpp"
#include "http/service_api.hpp"

namespace connectors::xero {

using foundation::Json;

// The Projects API, the connections list and the accounting contacts list.
inline constexpr const char* API = "https://api.xero.com/projects.xro/2.0";
inline constexpr const char* CONNECTIONS = "https://api.xero.com/connections";
inline constexpr const char* CONTACTS = "https://api.xero.com/api.xro/2.0/Contacts";
// Items per page, and pages at most per listing.
inline constexpr int PAGE = 500;
inline constexpr int MAX_PAGES = 20;
// Projects whose task listings go out without a pause.
inline constexpr int CALLS_BEFORE_PACING = 50;
inline constexpr double PACING_PAUSE = 1.1;

class XeroConnector : public base::Connector {
  public:
    explicit XeroConnector(Json credentials,
                           std::shared_ptr<connectors::http::JsonHttp> http = nullptr);

    // The class-level traits: what the registry, the sync engine and the connections screens
    // read without making a connector. The client identifier is read when they are first asked
    // for.
    static const base::Traits& TRAITS();

    // The organisations the sign-in reached.
    std::vector<base::Account> choose_account() override;
    // Keeps the organisation and forgets the Projects user of the one before.
    void use_account(const std::string& account_id) override;
    // Finds the signed-in person's Projects user by e-mail and keeps it.
    std::string whoami() override;
    // {"name": the organisation's name}, empty when it cannot be had; never a ConnectorError.
    Json account_info() override;
    // In-progress projects with their active tasks and their contacts' names as clients.
    std::vector<base::RemoteProject> list_projects() override;
    // In place under the same project; to another project the entry is made there first and
    // then taken off the old one (the new remote id is given).
    std::optional<std::string> update_entry(const std::string& remote_id,
                                            const base::PushEntry& entry) override;
    void delete_entry(const std::string& remote_id) override;
    // {"date", "project_id", and the body's "userId", "taskId", "dateUtc", "duration",
    // "description"}, as the entry goes out.
    Json create_marker(const base::PushEntry& entry) override;
    // "project id/time entry id" of the user's time entry on the marker's project (listed a day
    // either side of its start) alike in task, start, duration and description.
    base::Found find_created(const Json& marker,
                             const std::unordered_set<std::string>& taken) override;

    // ---- The steps the operations are made of ----

    // One request: a path under API or a full address, the bearer token and (but for the
    // connections list) the organisation's header, the caller's headers laid over them.
    Json _call(const std::string& method, const std::string& path_or_url,
               const std::optional<Json>& body = std::nullopt,
               const connectors::http::Form& query = {},
               const connectors::http::Headers& headers = {});
    // Every item of a paged listing, at most MAX_PAGES pages; a listing cut short (the cap, or a
    // page that repeats an earlier one) is partial (see partial_listing).
    std::vector<Json> _paged(const std::string& path, const connectors::http::Form& query = {});
    // Contact id -> name, in one request.
    std::map<std::string, std::string> _contact_names(const std::set<std::string>& ids);
    Json _body(const base::PushEntry& entry);

  protected:
    std::string make_entry(const base::PushEntry& entry) override;

  private:
    // Every item of a paged listing, and why it is partial when it is.
    base::Listing listing(const std::string& path, const connectors::http::Form& query);

    http::ServiceApi api_;
};

}  // namespace connectors::xero
