// Notices for the user: short messages, optionally with one action or a question with choices,
// kept in "notices.json" in the state folder and shared by every process of the system; the
// action targets and the host tools a notice can start.
//
// Every change is one read-change-write under a lock file beside the document, so changes of
// several processes and threads never undo each other; a change that cannot be written is
// reported to its caller.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "quillbrook_core/screenshot_memory/prefs.hpp"

namespace quillbrook_core::notices {

using foundation::Json;

// ---- Notice actions and host tools ----------------------------------------------------------

// The pages of the Settings screen a "settings:" target may name, in this order.
inline constexpr std::array<std::string_view, 7> SETTINGS_PAGES = {
    "projects", "time", "connections", "ai", "team", "move", "updates"};
// The preferences key of the registered host tools: name -> {"label", "command"}.
inline constexpr const char* HOST_ACTIONS_PREF = "host_actions";
// Characters kept of a host tool's label.
inline constexpr std::size_t MAX_HOST_LABEL = 30;

// "settings:<page>", "https://..." or "host:<name>[:<word>]".
bool valid_target(const std::optional<std::string>& target);

// Registers (or replaces) a host tool. Throws foundation::ValueError for a name that is not a
// host word, or a command that is empty, holds an empty text or does not begin with an absolute
// path. An empty or missing label stores the name.
void register_host_action(const std::string& name, const std::optional<std::string>& label,
                          const std::vector<std::string>& command);
// Removes a host tool; the preferences are not written when it is not registered.
void unregister_host_action(const std::string& name);

// The command of a host target: the registered command and, when the target has a word, the
// word as one more argument; none when the target is no host target, the tool is not
// registered or broken, or its program is not an existing file.
std::optional<std::vector<std::string>> host_command(const std::optional<std::string>& target);
// Starts the host target's command directly (no shell), in the program's folder, with no
// descriptor of this process, without waiting. True when it started.
bool run_host_action(const std::string& target);
// Opens an "https://" target with the desktop's opener; false for any other target or when the
// opener could not be started.
bool open_web_page(const std::string& target);

// ---- The notices store ----------------------------------------------------------------------

// STATE_ROOT joined with "notices.json".
std::filesystem::path NOTICES_PATH();

inline constexpr int FORMAT = 1;
inline constexpr std::array<std::string_view, 2> LEVELS = {"info", "warning"};
inline constexpr const char* DEFAULT_LEVEL = "warning";
inline constexpr std::size_t MAX_MESSAGE = 300;  // also of a confirmation text
inline constexpr std::size_t MAX_CHOICES = 30;
inline constexpr std::size_t MAX_CHOICE = 120;
inline constexpr std::size_t MAX_SOURCE = 60;
inline constexpr std::size_t MAX_ACTION_LABEL = 30;
inline constexpr const char* DEFAULT_ACTION_LABEL = "Open";

// Reads of the document: tries in all, and the pause between two.
inline constexpr int NOTICES_READ_ATTEMPTS = 4;
inline constexpr double NOTICES_RETRY_DELAY_SECONDS = 0.05;
// The lock file "notices.lock" beside the document, held by every change.
inline constexpr double NOTICES_LOCK_WAIT_SECONDS = 10.0;
inline constexpr double NOTICES_LOCK_POLL_SECONDS = 0.05;
inline constexpr double NOTICES_LOCK_STALE_SECONDS = 60.0;

// The notices document exists but could not be read, so a change was not made (the file is
// kept as it is). An I/O error; what() is a sentence for the user.
class NoticesUnreadable : public foundation::files::FileError {
  public:
    explicit NoticesUnreadable(std::filesystem::path path);
};

// Another writer kept the notices' lock for the whole wait; nothing was changed.
class NoticesBusy : public foundation::files::FileError {
  public:
    explicit NoticesBusy(std::filesystem::path lock_path);
};

// What a post may carry beside its key, message and source.
struct NoticeOptions {
    std::string level = DEFAULT_LEVEL;  // one of LEVELS; anything else is stored as "warning"
    std::optional<std::string> action_label{};
    std::optional<std::string> action_target{};         // a valid target
    std::optional<std::vector<std::string>> choices{};  // makes the notice a question
    std::optional<std::string> confirm{};
    std::optional<std::string> on_answer{};  // a host target; only with choices
};

// Adds the notice, or replaces the one under the (trimmed) key, keeping its first posting time,
// its place, its dismissal and an answer still among the choices. Throws foundation::ValueError
// for bad arguments (before anything is read), NoticesUnreadable, NoticesBusy, or FileError when
// the document cannot be written.
void post_notice(const std::string& key, const std::string& message, const std::string& source = "",
                 const NoticeOptions& options = {});
// Records the choice as the question's answer and returns the whole notice. Throws ValueError
// when the question is gone or the choice is not one of its choices, and as post_notice.
Json answer_notice(const std::string& key, const std::string& choice);
// Removes the notice; false when there was none. Throws NoticesBusy or FileError.
bool clear_notice(const std::string& key);
// Puts the notice away; nothing when there is none. Throws NoticesBusy or FileError.
void dismiss_notice(const std::string& key);
// {"answer", "answered_at"} of an answered question, or none.
std::optional<Json> notice_answer(const std::string& key);
// {"key", "answer", "answered_at"} of every answered notice whose key begins with the prefix,
// dismissed ones included, oldest answer first.
std::vector<Json> answered_notices(const std::string& prefix = "");
// Whether the notice is a question whose answer is one of its current choices.
bool is_answered(const Json& notice);
// The notices not dismissed, oldest posting first.
std::vector<Json> active_notices();
// The active notices that are not answered questions.
int notice_count();

// ---- Files the user must hear about ---------------------------------------------------------

// Each program tells these where its user looks (the tray in a notice, the tool server in its
// log and its setup answer): the preferences document while it cannot be read, the copies kept
// of one before a new one was written while their settings are not in use, the settings whose
// stored value their getters cannot use, and the project list files that could not serve
// (screenshot_memory::prefs_all_troubles, project_data::project_list_troubles). Never throws.
std::vector<screenshot_memory::UnreadableFile> unreadable_files();

// Which files a program has told, so that each is told once per change of the file (a setting
// once per value): told again only when found with another stamp (or value), or after it was
// mended. Any thread may call it.
class ToldOnce {
  public:
    // Those of unreadable_files() not told yet as they are now, counted as told from now on.
    std::vector<screenshot_memory::UnreadableFile> untold();

  private:
    // The file, and the setting of it at fault (empty for the file as a whole).
    using Topic = std::pair<std::filesystem::path, std::string>;
    using Told = std::pair<std::optional<foundation::files::Stamp>, std::string>;
    std::mutex mutex_;
    std::map<Topic, Told> told_;
};

}  // namespace quillbrook_core::notices
