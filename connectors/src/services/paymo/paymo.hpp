// Paymo: time entries with a start and an end on a task, sent with the user's own API key.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/base/connector.hpp"
#include "connectors/base/listing.hpp"
#include "http/service_api.hpp"

namespace connectors::paymo {

using foundation::Json;

// The service's API and the page where a user makes a key (settings of the build).
inline constexpr const char* API = "https://app.paymoapp.com/api";
inline constexpr const char* TOKEN_PAGE = "https://app.paymoapp.com/#Paymo.module.myaccount/";

class PaymoConnector : public base::Connector {
  public:
    static const base::Traits& TRAITS();

    explicit PaymoConnector(Json credentials, std::shared_ptr<http::JsonHttp> http = nullptr);

    std::string whoami() override;
    // {"name": the company's name}, empty when it cannot be read.
    Json account_info() override;
    // The active projects with their clients and open tasks, by name.
    std::vector<base::RemoteProject> list_projects() override;
    std::optional<std::string> update_entry(const std::string& remote_id,
                                            const base::PushEntry& e) override;
    void delete_entry(const std::string& remote_id) override;
    // {"date", "task_id" as sent, "start_time", "end_time", "description"}; nulls where the entry
    // has no task that reads.
    Json create_marker(const base::PushEntry& e) override;
    // The user's entry on the marker's task (listed a day either side of its span) alike in
    // start, end and description.
    base::Found find_created(const Json& marker,
                             const std::unordered_set<std::string>& taken) override;

    // ---- What the operations are made of (public for the tests) ----

    // One request below API with the key; the query form-encoded after "?" when not empty.
    Json _call(const std::string& method, const std::string& path,
               const std::optional<Json>& body = std::nullopt, const http::Form& query = {});
    // The time entry as the service takes it; refused for an entry without a task.
    Json _body(const base::PushEntry& e);
    // The rows under key of a listing given whole: partial, never empty, when the reply is not
    // of Paymo's shape.
    base::Listing _listed(const std::string& path, const http::Form& query, const std::string& key,
                          const std::string& rows_word);

  protected:
    // The new entry's id; a reply without a usable one is a create that may have been made.
    std::string make_entry(const base::PushEntry& e) override;

  private:
    http::ServiceApi api_;
};

}  // namespace connectors::paymo
