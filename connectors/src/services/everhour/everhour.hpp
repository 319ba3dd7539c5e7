// Everhour: one time record per task and day.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connectors/base/connector.hpp"
#include "connectors/base/listing.hpp"
#include "http/service_api.hpp"

namespace connectors::everhour {

using foundation::Json;

// The API's base address; every request URL starts with it.
inline constexpr const char* API = "https://api.everhour.com";
// The web application, where the user finds the API key.
inline constexpr const char* WEB = "https://app.everhour.com";
inline constexpr int PAGE = 250;       // rows asked for per page
inline constexpr int MAX_PAGES = 20;   // pages read at most per listing
inline constexpr int PACE_AFTER = 15;  // above this many projects, task listings are paced
inline constexpr double PACE_SECONDS = 0.6;

// A sent entry's share of a record, as its remote id names it.
struct RecordShare {
    std::string record_id;
    std::int64_t seconds = 0;
    foundation::Date day;
    std::string note;
};

class EverhourConnector : public base::Connector {
  public:
    explicit EverhourConnector(Json credentials, std::shared_ptr<http::JsonHttp> http = nullptr);

    // The class-level traits: what the registry, the sync engine and the connections screens
    // read without making a connector.
    static const base::Traits& TRAITS();

    std::string whoami() override;
    // The projects with their clients and open tasks (one task listing for each project,
    // however often the listing names it), sorted by name.
    std::vector<base::RemoteProject> list_projects() override;
    std::optional<std::string> update_entry(const std::string& remote_id,
                                            const base::PushEntry& entry) override;
    void delete_entry(const std::string& remote_id) override;
    // {"date", "task", "seconds", "note"}: the share the create adds to the day's record.
    Json create_marker(const base::PushEntry& entry) override;
    // The share's remote id when the day's record for the task shows it (what the ledger's
    // shares of the record leave is the create's seconds and note); unsure when the record may
    // hold it among other time.
    base::Found find_created(const Json& marker,
                             const std::unordered_set<std::string>& taken) override;

    // One request with the API key; the reply as the client gives it.
    Json _call(const std::string& method, const std::string& path,
               const std::optional<Json>& body = std::nullopt,
               const std::optional<http::Form>& query = std::nullopt);
    // The Everhour user's id, asking whoami first while none is stored; "auth" when the
    // service names none.
    std::int64_t _user();
    // The objects of every page of a listing, in order, at most MAX_PAGES (where it stops
    // without a word); a page repeating one read before, or a reply that is no list, makes it
    // partial.
    base::Listing _paged(const std::string& path, const http::Form& query,
                         bool until_empty = false);
    // The user's records of a day, in the service's order. A reply that is no list, or an
    // element that is no record (no object, an id of no form, seconds out of range), is a
    // read that cannot tell what the day holds: "network", with the sentence.
    std::vector<Json> _records(const foundation::Date& day);
    // The record of that id on the day, its "date" set to the day; not_found when it is gone.
    Json _record(const std::string& record_id, const foundation::Date& day);
    // Writes the record's seconds and comment (PUT), or removes it at 0 seconds or less.
    void _set(const Json& record, std::int64_t seconds, const std::string& comment);

  protected:
    // The share's remote id; a reply to the new record's create without a usable id is a
    // create that may have been made.
    std::string make_entry(const base::PushEntry& entry) override;

  private:
    http::ServiceApi api_;
};

// "record id:seconds:YYYY-MM-DD:note".
std::string make_id(const Json& record_id, std::int64_t seconds, const foundation::Date& day,
                    const std::string& note);
// The share a remote id names; refused when the id is not of make_id's form (or its seconds
// are out of range).
RecordShare parse_id(const std::string& remote_id);

}  // namespace connectors::everhour
