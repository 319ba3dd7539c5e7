// Harvest: staff timesheets of the token's user, in decimal hours or clock times.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connectors/base/connector.hpp"
#include "foundation/json.hpp"
#include "foundation/time.hpp"
#include "http/service_api.hpp"

namespace connectors::harvest {

// The API base address (a setting) and the token help page.
inline constexpr const char* API = "https://api.harvestapp.com/v2";
inline constexpr const char* TOKEN_HELP_URL = "https://id.getharvest.com/developers";
// The most pages of project assignments one listing reads (2000 assignments a page), and of
// time entries when a create is looked for.
inline constexpr int MAX_PAGES = 20;

class HarvestConnector : public base::Connector {
  public:
    // The class-level traits: what the registry, the sync engine and the connections screens
    // read without making a connector.
    static const base::Traits& TRAITS();

    explicit HarvestConnector(foundation::Json credentials,
                              std::shared_ptr<connectors::http::JsonHttp> http = nullptr);

    std::string whoami() override;
    // {"name", "time_format"}; settles the clock mode.
    foundation::Json account_info() override;
    // The user's project assignments with their active tasks, page after page. A listing cut
    // at MAX_PAGES keeps what came and says so in partial_listing and the connection log.
    std::vector<base::RemoteProject> list_projects() override;
    std::optional<std::string> update_entry(const std::string& remote_id,
                                            const base::PushEntry& entry) override;
    void delete_entry(const std::string& remote_id) override;
    // {"date", "project_id", "task_id" (as Harvest takes them), "notes", "hours" (as sent in
    // hours mode), "started_time", "ended_time" (as sent in timestamp mode)}; refused as _body
    // refuses a bad link.
    foundation::Json create_marker(const base::PushEntry& entry) override;
    // The user's entry on the marker's project and task (listed a day either side) alike in
    // day, notes and length (its minutes in hours mode, its clock times in timestamp mode).
    base::Found find_created(const foundation::Json& marker,
                             const std::unordered_set<std::string>& taken) override;

    // ---- The unit's own steps ----

    // Authorization and Harvest-Account-Id from the credentials, read anew each time.
    http::Headers _headers() const;
    // One request to a path under API, or to a full address on Harvest's API host (another
    // host never gets the token: refused, nothing sent).
    foundation::Json _call(const std::string& method, const std::string& path_or_url,
                           const std::optional<foundation::Json>& body = std::nullopt);
    // Every page of a listing from its first address, following the pages' next addresses.
    base::Listing _paged(const std::string& first, const std::string& rows_key,
                         const std::string& rows_word);
    // Whether the account wants start and end times; asks the company once per object.
    bool _uses_timestamps();
    foundation::Json _body(const base::PushEntry& entry);

  protected:
    // The new entry's id, a positive integer; a reply without one is refused as maybe made, so
    // that the sync looks for the record (find_created) before the entry goes again.
    std::string make_entry(const base::PushEntry& entry) override;

  private:
    std::optional<bool> _timestamp_mode;
    http::ServiceApi api_;
};

}  // namespace connectors::harvest
