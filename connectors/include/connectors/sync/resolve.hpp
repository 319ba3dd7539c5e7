// Where one local time entry goes at a service: the remote project and task to send it under,
// nothing (private work, a skipped link), or the sentence that says what the user must do
// first (an unlinked project or overhead category among them). Reads the state it is given and
// changes nothing.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "connectors/base/records.hpp"
#include "connectors/store.hpp"
#include "foundation/json.hpp"
#include "quillbrook_core/time_blocks/entries.hpp"

namespace connectors::sync {

using quillbrook_core::time_blocks::TimeEntry;
using store::ConnectionState;

// Why an entry is held back: the sentence for the user and its short code ("unlinked_project",
// "no_task", "unlinked_category", "no_note", "no_activity"; "refused" for a service's refusal).
// A plain reason text has an empty code. Stored in problem records as its text.
struct Unsendable {
    std::string code;
    std::string text;

    bool operator==(const Unsendable&) const = default;
};

// The codes of the refusals found while planning.
inline constexpr const char* UNLINKED_PROJECT = "unlinked_project";
inline constexpr const char* NO_TASK = "no_task";
inline constexpr const char* UNLINKED_CATEGORY = "unlinked_category";
inline constexpr const char* NO_NOTE = "no_note";
inline constexpr const char* NO_ACTIVITY = "no_activity";

// The remote ids an entry is sent under. Both empty: without project and task; an empty task
// alone: under the project without a task.
struct RemoteIds {
    std::string project_id;
    std::string task_id;

    bool operator==(const RemoteIds&) const = default;
};

// The answer for one entry: nullopt when it is not sent and nothing is reported, the ids to
// send it under, or why it is held back.
using Resolution = std::optional<std::variant<RemoteIds, Unsendable>>;

// What the connector is like: no links at all (its needs_links is false), a task that may be
// left out, overhead categories sent without links.
struct ResolveOptions {
    bool pass_through = false;
    bool task_optional = false;
    bool categories_unlinked = false;
};

// The id of the state's first remote activity whose name has the normal form of the name; ""
// without a state, for an empty name, or when none matches.
std::string activity_id(const ConnectionState* state, std::string_view name);

// The private project numbers in their compared form, read once for many resolutions.
class PrivateNumbers {
  public:
    // Reads the private project list now.
    PrivateNumbers();
    // Whether the project is private: its own flag, or its number on the private list.
    bool covers(const quillbrook_core::project_data::Project& project) const;

  private:
    std::set<std::string> keys_;
};

// Where the entry goes for this connection. A link (or category link) that is no object reads
// as an empty one. Private work is never sent, whatever the connection.
Resolution resolve(const TimeEntry& entry, const ConnectionState& state,
                   const ResolveOptions& options = {});
// The same, with the private list read once by the caller.
Resolution resolve(const TimeEntry& entry, const ConnectionState& state,
                   const ResolveOptions& options, const PrivateNumbers& private_numbers);

}  // namespace connectors::sync
