// BQE CORE: time entries of an employee record with activities, signed in through the browser and
// the sign-in broker. Projects are the projects, their phases (at any depth) the tasks; sent time
// is read back, and locked or invoiced time is never changed.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connectors/base/connector.hpp"
#include "http/service_api.hpp"

namespace connectors::bqe {

using foundation::Json;

// Rows asked for per page, and pages at most per listing.
inline constexpr int PAGE = 1000;
inline constexpr int MAX_PAGES = 20;
// The longest description sent.
inline constexpr std::size_t DESCRIPTION_MAX = 100;
// Bill states in which BQE CORE no longer lets an entry change.
inline constexpr std::array<std::string_view, 2> LOCKED = {"Locked", "Processed"};

class BQEConnector : public base::Connector {
  public:
    explicit BQEConnector(Json credentials,
                          std::shared_ptr<connectors::http::JsonHttp> http = nullptr);

    // The class-level traits: what the registry, the sync engine and the connections screens
    // read without making a connector.
    static const base::Traits& TRAITS();

    // The employee records the user may send time as: the one whose name is the signed-in
    // user's, else every active one. Keeps the user's e-mail and name in the credentials.
    std::vector<base::Account> choose_account() override;
    void use_account(const std::string& account_id) override;
    // "Person, Company"; takes the only employee record on offer by itself.
    std::string whoami() override;
    // {"name": the company's name}, empty when it cannot be had; never a ConnectorError.
    Json account_info() override;
    // Active top-level projects, each with its active phases of every depth as tasks.
    std::vector<base::RemoteProject> list_projects() override;
    std::vector<base::RemoteTask> list_activities() override;
    std::optional<std::string> update_entry(const std::string& remote_id,
                                            const base::PushEntry& entry) override;
    void delete_entry(const std::string& remote_id) override;
    // The sent entries BQE CORE holds, 50 ids a query, a phase read back as its top project and
    // itself. A row that does not read makes the answer partial (see partial_read).
    std::map<std::string, std::optional<base::RemoteEntry>> read_entries(
        const std::vector<std::string>& remote_ids) override;
    std::string note_as_sent(const std::string& note) override;
    // {"date", and the body's "projectId", "activityId" (whose choice may ask CORE),
    // "resourceId", "actualHours" and "memo"}, as it goes out.
    Json create_marker(const base::PushEntry& entry) override;
    // The employee's entry on the marker's project (listed a day either side) alike in day,
    // activity, minutes and memo.
    base::Found find_created(const Json& marker,
                             const std::unordered_set<std::string>& taken) override;

    // ---- The steps the operations are made of ----

    // The company's API address from the token reply; "auth" unless it is https on BQE CORE's
    // own domain.
    std::string _base() const;
    // One API request: the bearer token and the local offset header; a 403 worded for the user.
    Json _call(const std::string& method, const std::string& path,
               const std::optional<Json>& body = std::nullopt,
               const connectors::http::Form& query = {});
    // Every row of a paged listing, at most MAX_PAGES pages (then partial, as is a page that is
    // no list of records).
    std::vector<Json> _list(const std::string& path, const std::string& where = "",
                            const std::string& fields = "", const std::string& order = "");
    // The signed-in user at the identity service; empty on any failure.
    Json _me();
    // The active activities, fetched once per connector.
    const std::vector<Json>& _activities();
    // The activity an entry on the target (its phase, else its project) is filed under.
    std::string _activity(const base::PushEntry& entry, const std::string& target);
    Json _body(const base::PushEntry& entry);
    // The stored entry; "not_found" when it is gone, "locked" when locked or invoiced.
    Json _current(const std::string& remote_id);
    // (top project, phase) of a project id as read back; (id, "") for a top project.
    std::pair<std::string, std::string> _project_and_phase(const std::string& pid);

  protected:
    std::string make_entry(const base::PushEntry& entry) override;

  private:
    // _list's rows, and why they stop short of the whole listing (empty when they do not);
    // partial_listing is left as it was.
    base::Listing listing(const std::string& path, const std::string& where,
                          const std::string& fields, const std::string& order);
    // The answer being read is partial: the sentence, and a line in the failure log.
    void cut_short(const std::string& url, const std::string& sentence);
    std::optional<std::vector<Json>> _acts;
    std::map<std::string, std::string> _act_for;
    std::map<std::string, std::pair<std::string, std::string>> _roots;
    http::ServiceApi api_;
};

}  // namespace connectors::bqe
