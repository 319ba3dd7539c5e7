// Avaza: timesheets of the token's user under timesheet categories.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connectors/base/connector.hpp"
#include "connectors/base/listing.hpp"
#include "foundation/json.hpp"
#include "http/service_api.hpp"

namespace connectors::avaza {

// The API base address (a setting).
inline constexpr const char* API = "https://api.avaza.com/api";
// The fields an update changes.
inline constexpr std::array<const char*, 6> FIELDS = {
    "ProjectIDFK", "TimesheetCategoryIDFK", "Duration", "EntryDate", "hasStartEndTime", "Notes"};
// What a create writes in CustomMetadata before the entry's id, so the record can be found.
inline constexpr const char* METADATA_PREFIX = "quillbrook:";

class AvazaConnector : public base::Connector {
  public:
    // The class-level traits: what the registry, the sync engine and the connections screens
    // read without making a connector.
    static const base::Traits& TRAITS();

    explicit AvazaConnector(foundation::Json credentials,
                            std::shared_ptr<connectors::http::JsonHttp> http = nullptr);

    // Names the token's user; keeps its user_id and the account's start_end setting.
    std::string whoami() override;
    // {"name": the company name}; empty on any ConnectorError.
    foundation::Json account_info() override;
    // The projects that are not archived (the first 1000) with their enabled timesheet
    // categories, sorted by name.
    std::vector<base::RemoteProject> list_projects() override;
    std::optional<std::string> update_entry(const std::string& remote_id,
                                            const base::PushEntry& entry) override;
    void delete_entry(const std::string& remote_id) override;
    // {"date", "project_id", "task_id" (as sent; null when not a whole number), "duration",
    // "metadata": the CustomMetadata the create writes}.
    foundation::Json create_marker(const base::PushEntry& entry) override;
    // The user's timesheet (listed a day either side) of the marker's day, project, category
    // and minutes that carries its metadata.
    base::Found find_created(const foundation::Json& marker,
                             const std::unordered_set<std::string>& taken) override;

    // ---- The unit's own steps ----

    // One request to a path under API with the bearer token, the query form-encoded.
    foundation::Json _call(const std::string& method, const std::string& path,
                           const std::optional<foundation::Json>& body = std::nullopt,
                           const http::Form& query = {});
    // The timesheet body of an entry. Throws ConnectorError refused for an entry without a
    // task, foundation::ValueError for an id that is no whole number.
    foundation::Json _body(const base::PushEntry& entry);
    // The rows under key of one reply: partial, never empty, when the reply is not of Avaza's
    // shape.
    base::Listing _listed(const std::string& path, const http::Form& query, const std::string& key,
                          const std::string& rows_word);

  protected:
    // The new record's id; a reply without a usable one is a create that may have been made.
    std::string make_entry(const base::PushEntry& entry) override;

  private:
    http::ServiceApi api_;
};

}  // namespace connectors::avaza
