// Synergy: staff timesheets on projects and stages, sent in batches.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "connectors/base/connector.hpp"
#include "connectors/base/listing.hpp"
#include "foundation/json.hpp"
#include "foundation/time.hpp"
#include "http/service_api.hpp"

namespace connectors::synergy {

// The API base address (a setting) and the web application where the key is made.
inline constexpr const char* API = "https://api.synergycloud.com/api/v2";
inline constexpr const char* WEB_APP = "https://app.synergycloud.com/";
// Records asked for per page, and the most pages one listing reads.
inline constexpr std::size_t PAGE = 500;
inline constexpr int MAX_PAGES = 20;

// The date as the number yyyymmdd.
std::int64_t date_as_int(const foundation::Date& day);

class SynergyConnector : public base::Connector {
  public:
    // One result of a batch: nothing (an update taken), the new id (a create), or why Synergy
    // did not take that entry.
    using Outcome = std::variant<std::monostate, std::string, base::ConnectorError>;

    // The class-level traits: what the registry, the sync engine and the connections screens
    // read without making a connector.
    static const base::Traits& TRAITS();

    explicit SynergyConnector(foundation::Json credentials,
                              std::shared_ptr<connectors::http::JsonHttp> http = nullptr);

    // The organisations the key reaches: (slug, name).
    std::vector<base::Account> choose_account() override;
    void use_account(const std::string& account_id) override;
    // Names the key's user; finds and keeps the user's own staff record in the organisation.
    std::string whoami() override;
    // {"name": the chosen organisation's name}; empty on any ConnectorError.
    foundation::Json account_info() override;
    // The organisation's active projects with their unlocked stages, in Synergy's order.
    std::vector<base::RemoteProject> list_projects() override;
    std::vector<std::optional<base::ConnectorError>> update_entries(
        const std::vector<std::pair<std::string, base::PushEntry>>& items) override;
    std::optional<std::string> update_entry(const std::string& remote_id,
                                            const base::PushEntry& entry) override;
    // {"date" (as dateAsInt), "externalId", "staff", "project", "stage"}, as a row sends them;
    // nulls where the row could not be built.
    foundation::Json create_marker(const base::PushEntry& entry) override;
    // The staff record's transaction (listed a day either side of the marker's date) that
    // carries its externalId.
    base::Found find_created(const foundation::Json& marker,
                             const std::unordered_set<std::string>& taken) override;

    // ---- The unit's own steps ----

    // One request to a path under API with the key in "access-token".
    foundation::Json _call(const std::string& method, const std::string& path,
                           const std::optional<foundation::Json>& body = std::nullopt,
                           const http::Form& query = {});
    // "/organisation/" and the chosen organisation's slug, percent-encoded.
    std::string _org() const;
    // Every page of a listing, at most MAX_PAGES of them; a listing cut at the cap, a page
    // repeating one read before, or a reply not of Synergy's shape says so, naming its rows by
    // rows_word.
    base::Listing _paged(const std::string& path, const http::Form& query,
                         const std::string& rows_word = "records");
    // The staff record of the signed-in user: searched by e-mail, then by user name, and taken
    // only when it is the user's (the same e-mail, else the same user name or name).
    std::int64_t _staff_id(const std::string& email, const std::string& username,
                           const std::string& name = "");
    // One timesheet row. Throws ConnectorError for a bad link or no staff record, and
    // foundation::ValueError for a staff id that is no whole number.
    foundation::Json _row(const base::PushEntry& entry) const;
    // The reply read as n results, one per row sent, in order.
    static std::vector<Outcome> _results(const foundation::Json& answer, std::size_t n, bool made);

  protected:
    // One request for all entries; one result per entry, in order. A row the reply leaves
    // without a usable id is a create that may have been made.
    std::vector<base::Created> make_entries(const std::vector<base::PushEntry>& entries) override;
    std::string make_entry(const base::PushEntry& entry) override;

  private:
    // Rows of a request with the input position each answers.
    using Rows = std::vector<std::pair<std::size_t, foundation::Json>>;
    // Sends the rows in one request: one outcome per row.
    std::vector<Outcome> send_rows(const std::string& method, const std::string& path,
                                   const Rows& rows, bool made);

    http::ServiceApi api_;
};

}  // namespace connectors::synergy
