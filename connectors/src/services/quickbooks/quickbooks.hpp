// QuickBooks Online: time activities of an employee record, signed in through the browser and the
// sign-in broker. Customers (with their sub-customers) are the projects and service items the
// activities; sent time is read back, and time on an invoice is never changed.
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

namespace connectors::quickbooks {

using foundation::Json;

// The minorversion of every Accounting API request.
inline constexpr const char* MINOR_VERSION = "75";
// Rows asked for per query page, and pages at most per query.
inline constexpr int PAGE = 1000;
inline constexpr int MAX_PAGES = 20;
// Lower-case phrases of the refusal of a plan without time tracking.
inline constexpr std::array<std::string_view, 3> NO_TIME_TRACKING = {
    "feature not supported", "not included in your quickbooks",
    "not included in your subscription"};
inline constexpr const char* PLAN_MESSAGE =
    "Your QuickBooks plan doesn't include time tracking, so QuickBooks won't take time entries. "
    "Whoever manages your QuickBooks subscription can move to a plan with time tracking; until "
    "then, your time stays in Quillbrook, and you can export it from the Week Summary.";

// Whether QUILLBROOK_QUICKBOOKS_SANDBOX, trimmed, is "1"; read anew at every call.
bool sandbox();
// The note as a time activity's description: typographic quotes, dashes, the ellipsis and the
// no-break space made plain, every other character beyond Latin-1 a "?", at most 4000
// characters.
std::string plain_text(std::string_view text);

class QuickBooksConnector : public base::Connector {
  public:
    explicit QuickBooksConnector(Json credentials,
                                 std::shared_ptr<connectors::http::JsonHttp> http = nullptr);

    // The class-level traits: what the registry, the sync engine and the connections screens
    // read without making a connector. The sign-in settings follow the sandbox switch as it
    // stood when they were first asked for.
    static const base::Traits& TRAITS();

    // The employee records the signed-in user may book time as: those whose address is the
    // verified sign-in e-mail, else every active one. Keeps the e-mail in the credentials.
    std::vector<base::Account> choose_account() override;
    // Keeps the chosen employee record (the caller saves the credentials).
    void use_account(const std::string& account_id) override;
    // "Person, Company"; takes the only employee record on offer by itself.
    std::string whoami() override;
    // {"name": the company's name}, empty when it cannot be had; never a ConnectorError.
    Json account_info() override;
    // Active customers and sub-customers, each with its parent as the client.
    std::vector<base::RemoteProject> list_projects() override;
    // Active service items.
    std::vector<base::RemoteTask> list_activities() override;
    // A full update of the stored activity; its billing stays as QuickBooks holds it.
    std::optional<std::string> update_entry(const std::string& remote_id,
                                            const base::PushEntry& entry) override;
    void delete_entry(const std::string& remote_id) override;
    // The sent activities QuickBooks holds, 50 ids a query. The answer is partial (see
    // partial_read) for an id that is no QuickBooks id and for a row that does not read.
    std::map<std::string, std::optional<base::RemoteEntry>> read_entries(
        const std::vector<std::string>& remote_ids) override;
    // The note as QuickBooks keeps it: plain_text, white space collapsed.
    std::string note_as_sent(const std::string& note) override;
    // {"date", and the activity's "EmployeeRef", "CustomerRef" and "ItemRef" values (null for
    // none), "Hours", "Minutes" and "Description"}, as the entry goes out.
    Json create_marker(const base::PushEntry& entry) override;
    // The time activity (listed a day either side) of the marker's day alike in employee,
    // customer, item, length and description.
    base::Found find_created(const Json& marker,
                             const std::unordered_set<std::string>& taken) override;

    // ---- The steps the operations are made of ----

    // The company id; "auth" when none is stored.
    std::string _realm() const;
    // One Accounting API request below the company: the bearer token, one forced refresh and
    // retry after a 401, refusals worded for the user, and a fault inside a reply raised.
    Json _call(const std::string& method, const std::string& path,
               const std::optional<Json>& body = std::nullopt,
               const connectors::http::Form& query = {});
    // Every row of a query statement, page by page, at most MAX_PAGES pages (then partial, as
    // is a reply without QuickBooks' QueryResponse or rows that are not records).
    std::vector<Json> _query(const std::string& statement, const std::string& entity);
    // The signed-in user's OpenID claims; empty when they cannot be had.
    Json _me();
    std::vector<Json> _employees();
    // The time activity body of an entry.
    Json _body(const base::PushEntry& entry);
    // The hourly rate to bill: the item's price, else the employee's bill rate, else 0. A
    // lookup that fails is not remembered: the entry fails with its sentence.
    double _rate(const std::string& item_id, const std::string& employee_id);
    // The stored activity; "not_found" when it is gone, "locked" when it is invoiced.
    Json _current(const std::string& remote_id);

  protected:
    std::string make_entry(const base::PushEntry& entry) override;

  private:
    // _query's rows, and why they stop short of the whole answer (empty when they do not);
    // partial_listing is left as it was.
    base::Listing listing(const std::string& statement, const std::string& entity);
    // The answer being read is partial: the sentence, and a line in the failure log.
    void cut_short(const std::string& sentence);
    // The activity's fields but its billing: what the record will show.
    Json activity(const base::PushEntry& entry) const;
    // (kind word, id) -> the rate found, for the life of this connector.
    std::map<std::pair<std::string, std::string>, double> _rates;
    http::ServiceApi api_;
};

}  // namespace connectors::quickbooks
