// BigTime: time records on the user's staff record, signed in by e-mail and password into a
// session of one firm.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/base/connector.hpp"
#include "connectors/base/listing.hpp"
#include "foundation/json.hpp"
#include "http/service_api.hpp"

namespace connectors::bigtime {

// The API base address (a setting) and the web application the user signs in to.
inline constexpr const char* API = "https://iq.bigtime.net/BigtimeData/api/v2";
inline constexpr const char* WEB_APP = "https://iq.bigtime.net/";
// The project listing pauses before each task request once there are more picks than this.
inline constexpr std::size_t PACE_AFTER = 20;
inline constexpr double PACE_SECONDS = 2.0;
inline constexpr const char* SUBMITTED =
    "BigTime gave this entry a new number when it was submitted, and submitted time can only be "
    "changed in BigTime. Make the change there.";
// A session BigTime refused right after it gave it: signing in once more would not help.
inline constexpr const char* SESSION_REFUSED =
    "BigTime didn't accept its new session. Sign in to BigTime again to keep sending time.";

class BigTimeConnector : public base::Connector {
  public:
    // The class-level traits: what the registry, the sync engine and the connections screens
    // read without making a connector.
    static const base::Traits& TRAITS();

    explicit BigTimeConnector(foundation::Json credentials,
                              std::shared_ptr<connectors::http::JsonHttp> http = nullptr);

    // The user's firms when there are several (a new session first).
    std::vector<base::Account> choose_account() override;
    // Keeps the firm; a new firm drops the session token, so the next request signs in to it.
    void use_account(const std::string& account_id) override;
    std::string whoami() override;
    // The staff member's picklist projects that are not inactive, with their open tasks (one
    // request for each project, however often the picklist names it), sorted by name.
    std::vector<base::RemoteProject> list_projects() override;
    std::optional<std::string> update_entry(const std::string& remote_id,
                                            const base::PushEntry& entry) override;
    void delete_entry(const std::string& remote_id) override;
    // {"date", "project", "task" (as sent; null when none or not a whole number), "notes",
    // "hours" as sent}.
    foundation::Json create_marker(const base::PushEntry& entry) override;
    // The staff member's record (listed a day either side) alike in day, project, task, notes
    // and minutes.
    base::Found find_created(const foundation::Json& marker,
                             const std::unordered_set<std::string>& taken) override;

    // ---- The unit's own steps ----

    // A new session from the e-mail and password, kept in the credentials; the session reply.
    foundation::Json _sign_in();
    // One request with the session headers; a session refused is renewed once, and a renewed
    // session refused ends with SESSION_REFUSED.
    foundation::Json _call(const std::string& method, const std::string& path,
                           const std::optional<foundation::Json>& body = std::nullopt,
                           const http::Form& query = {});
    // A list BigTime gives whole, in the session as _call has it: partial, never empty, when
    // the reply is no list.
    base::Listing _listed(const std::string& path, const http::Form& query,
                          const std::string& rows_word);
    // The staff record id, signing in when none is stored.
    std::int64_t _staff();
    foundation::Json _body(const base::PushEntry& entry);
    // The error to raise for a failed change of the record: SUBMITTED for a record BigTime
    // renumbered on submission, else the error itself.
    static base::ConnectorError _gone(const std::string& remote_id,
                                      const base::ConnectorError& error);

  protected:
    // The new record's id; a reply without a usable one is a create that may have been made.
    std::string make_entry(const base::PushEntry& entry) override;

  private:
    // The call in the session: signed in first when no session is stored, and once more when
    // BigTime refuses a session it did not just give.
    template <class Call>
    auto in_session(const Call& call) -> decltype(call());

    // Set once a renewed session was refused: no more sign-ins for this object's requests.
    std::optional<base::ConnectorError> session_refused_;
    // The sign-in carries no session; every other request carries the session's.
    http::ServiceApi session_api_;
    http::ServiceApi api_;
};

}  // namespace connectors::bigtime
