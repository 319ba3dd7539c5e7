// The vocabulary every service connector and every caller of one share: the one error type of
// connector work, the description of a credential input, remote projects and tasks, the entry
// sent to a service and the entry read back from one, and the overhead category carried in a
// note.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.hpp"
#include "foundation/time.hpp"

namespace connectors::base {

using foundation::Json;

// What went wrong with a service, as one sentence for the user. kind is one of the six words
// below; the sync engine decides by it whether to stop a pass, wait, create an entry again or
// record a problem of the entry. what() is the message.
class ConnectorError : public std::runtime_error {
  public:
    ConnectorError(std::string kind, std::string message,
                   std::optional<double> retry_after = std::nullopt,
                   std::optional<int> status = std::nullopt);

    std::string kind;
    std::string message;
    // Seconds the service asked to wait before trying again.
    std::optional<double> retry_after;
    // The HTTP status of the reply that failed, when there was a reply.
    std::optional<int> status;
    // Set on a create that may have made its record all the same: its reply named no usable
    // record (no id, or an id that is none), or no reply came, or one cut short, not JSON or a
    // server error (5xx, a 503 asking to wait included). The entry is looked for before it is
    // sent again.
    bool maybe_made = false;
};

// The kinds of ConnectorError.
inline constexpr const char* AUTH = "auth";
inline constexpr const char* NETWORK = "network";
inline constexpr const char* NOT_FOUND = "not_found";
inline constexpr const char* RATE_LIMITED = "rate_limited";
inline constexpr const char* REFUSED = "refused";
inline constexpr const char* LOCKED = "locked";

// An operation a service connector does not supply (or a connector not built at all): a fault
// of that connector, never a failure at the service, so never a ConnectorError.
class NotImplementedError : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

// One input the connections screens ask for when a service is connected with a key.
struct CredentialField {
    std::string key;  // where the value goes in the credentials map
    std::string label;
    bool secret = false;  // masked, and its value is a secret
    std::string help{};
    std::string placeholder{};

    bool operator==(const CredentialField&) const = default;
};

// A task, phase, stage, service item or activity at a service.
struct RemoteTask {
    std::string id;
    std::string name;
    bool active = true;

    // {"id", "name", "active"}, in this order.
    Json to_dict() const;
    bool operator==(const RemoteTask&) const = default;
};

// What a service books time against (a project, customer, list or folder), with its tasks in
// the service's order.
struct RemoteProject {
    std::string id;
    std::string name;
    std::string code{};
    std::string client{};
    std::vector<RemoteTask> tasks{};
    bool active = true;

    // {"id", "name", "code", "client", "active", "tasks"}: "active" before "tasks".
    Json to_dict() const;
    // Reads what to_dict wrote, leniently: a missing key takes its default. Throws
    // foundation::ValueError when "tasks" is set but is not a list of objects.
    static RemoteProject from_dict(const Json& data);
    // The code and the name that are not empty, joined by " · " (else the id), then
    // " (client)" when there is a client.
    std::string label() const;

    bool operator==(const RemoteProject&) const = default;
};

// One entry as the service holds it (read back).
struct RemoteEntry {
    foundation::Date date;
    long long minutes = 0;
    std::string notes;
    std::string project_id;
    std::string task_id{};
    bool billed = false;  // on an invoice at the service
    std::string activity_id{};

    bool operator==(const RemoteEntry&) const = default;
};

// One local time entry prepared for sending.
struct PushEntry {
    foundation::Date date;  // the local date of its start
    foundation::LocalDateTime start;
    foundation::LocalDateTime end;
    double hours = 0.0;
    std::string notes;  // white space collapsed
    std::string project_id;
    std::string task_id;  // may be empty
    std::string entry_id{};
    std::string project_number{};
    std::string project_name{};
    std::string client{};
    std::string phase{};
    std::string category{};  // the overhead category; empty for project time
    std::string activity{};
    std::string activity_id{};

    bool operator==(const PushEntry&) const = default;
};

// The note with its white space collapsed: runs of Unicode white space become one blank and
// the ends are trimmed.
std::string collapse(std::string_view text);

// "category: note" with the note's white space collapsed; the category alone for an empty note.
std::string category_note(std::string_view category, std::string_view note);

// The note without the category that category_note put in front of it; the note trimmed when
// it has none. Case and the ": " must match exactly.
std::string without_category(std::string_view category, std::string_view note);

}  // namespace connectors::base
