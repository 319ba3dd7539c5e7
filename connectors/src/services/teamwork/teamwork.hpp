// Teamwork: time logs on tasks, or on a project without a task, at the firm's own site.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "connectors/base/connector.hpp"
#include "connectors/base/listing.hpp"
#include "http/service_api.hpp"

namespace connectors::teamwork {

using foundation::Json;

// The version-3 interface, in front of every path but the account's.
inline constexpr const char* V3 = "/projects/api/v3";
inline constexpr int PAGE = 500;      // rows asked for per page
inline constexpr int MAX_PAGES = 20;  // pages read at most per listing
// The example of a firm's site in the help and the address message.
inline constexpr const char* EXAMPLE_SITE = "https://yourfirm.teamwork.com";

// "https://" and the authority as typed: the site every request goes to; "auth" when the text
// is no https address with a host.
std::string site_address(const std::string& text);

class TeamworkConnector : public base::Connector {
  public:
    explicit TeamworkConnector(Json credentials, std::shared_ptr<http::JsonHttp> http = nullptr);

    // The class-level traits: what the registry, the sync engine and the connections screens
    // read without making a connector.
    static const base::Traits& TRAITS();

    std::string whoami() override;
    Json account_info() override;
    std::vector<base::RemoteProject> list_projects() override;
    std::optional<std::string> update_entry(const std::string& remote_id,
                                            const base::PushEntry& entry) override;
    void delete_entry(const std::string& remote_id) override;
    // {"date", "project_id", "task_id" (null without one), "minutes", "description"}, as sent.
    Json create_marker(const base::PushEntry& entry) override;
    // The connected user's time log of the project (listed a day either side) alike in day,
    // task, minutes and description, as a remote id.
    base::Found find_created(const Json& marker,
                             const std::unordered_set<std::string>& taken) override;

    // One request to the site with the key.
    Json _call(const std::string& method, const std::string& path,
               const std::optional<Json>& body = std::nullopt,
               const std::optional<http::Form>& query = std::nullopt);
    // Every page of a listing (at most MAX_PAGES, where it stops without a word unless
    // silent_cap is false): the rows under key, and the included groups (group name to an
    // object from id to record). A reply not of Teamwork's shape, or a page repeating one read
    // before, makes it partial.
    std::pair<base::Listing, Json> _paged(const std::string& path, const std::string& key,
                                          const http::Form& query, bool silent_cap = true);
    // The time-log body of an entry. Throws std::invalid_argument for a task id that is no
    // whole number.
    static Json _timelog(const base::PushEntry& entry);
    // The connected user's id: the one whoami stored, else whoami's now; "network" when
    // Teamwork names none.
    std::string _user_id();

  protected:
    // "<project>/<log>"; a reply without a usable log id is a create that may have been made.
    std::string make_entry(const base::PushEntry& entry) override;

  private:
    // The API of the site the credentials name now: the key is looked at first, then the site.
    http::ServiceApi api();
};

}  // namespace connectors::teamwork
