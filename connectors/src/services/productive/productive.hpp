// Productive: time entries on services, in the user's organisation.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "connectors/base/connector.hpp"
#include "connectors/base/listing.hpp"
#include "http/service_api.hpp"

namespace connectors::productive {

using foundation::Json;

// The API's base address, and the domain its hosts and the web application's share.
inline constexpr const char* API = "https://api.productive.io/api/v2";
inline constexpr const char* DOMAIN = "productive.io";
inline constexpr const char* WEB_HOST = "app.productive.io";
inline constexpr const char* JSONAPI = "application/vnd.api+json";
inline constexpr int PAGE = 200;      // resources asked for per page
inline constexpr int MAX_PAGES = 30;  // requests one listing makes at most

// The included resources of a listing by (type, id as text).
using Included = std::map<std::pair<std::string, std::string>, Json>;

// The organisation number in what the user pasted (the browser's address or the number);
// "auth" when there is none.
std::string organisation_id(const std::string& text);

class ProductiveConnector : public base::Connector {
  public:
    explicit ProductiveConnector(Json credentials, std::shared_ptr<http::JsonHttp> http = nullptr);

    // The class-level traits: what the registry, the sync engine and the connections screens
    // read without making a connector.
    static const base::Traits& TRAITS();

    std::string whoami() override;
    std::vector<base::RemoteProject> list_projects() override;
    std::optional<std::string> update_entry(const std::string& remote_id,
                                            const base::PushEntry& entry) override;
    void delete_entry(const std::string& remote_id) override;
    // {"date", "service", "person", "time" (minutes), "note"}, as sent.
    Json create_marker(const base::PushEntry& entry) override;
    // The person's time entry on the marker's service (listed a day either side) alike in day,
    // minutes and note.
    base::Found find_created(const Json& marker,
                             const std::unordered_set<std::string>& taken) override;

    // One request with the token and the organisation: a path under API, or a next-page
    // address of Productive's own.
    Json _call(const std::string& method, const std::string& path_or_url,
               const std::optional<Json>& body = std::nullopt,
               const std::optional<http::Form>& query = std::nullopt);
    // Every page of a listing, following its next links (at most MAX_PAGES, where it stops
    // without a word unless silent_cap is false): its rows and the resources included with
    // them. A reply not of Productive's shape, or a next link read before, makes it partial.
    std::pair<base::Listing, Included> _all(const std::string& path, const http::Form& query,
                                            bool silent_cap = true);
    // The id of the row's to-one relationship, or empty.
    static std::string _rel(const Json& row, const std::string& name);
    // The time entry document of an entry; with the remote id for an update.
    Json _body(const base::PushEntry& entry,
               const std::optional<std::string>& remote_id = std::nullopt) const;

  protected:
    // The new time entry's id; a reply without a usable one is a create that may have been
    // made.
    std::string make_entry(const base::PushEntry& entry) override;

  private:
    http::ServiceApi api_;
};

}  // namespace connectors::productive
