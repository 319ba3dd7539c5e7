// The tray program's status as other units see it: the moments at which the user stopped
// recording, whether the last stop was the user's, the single running instance, its crash log
// and its start with the desktop session. The stops are kept, oldest first, in STATE_ROOT / STOPS_FILE as
//   {"stops": ["2024-03-15T17:02:11.250000", ...], "quit_by_user": true}
// and written only under the lock file beside it, so a stop noted by one process is never lost
// to another's write.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/time.hpp"

namespace outside::tray_status {

inline constexpr const char* STOPS_FILE = "tray_stops.json";
// Stops older than this many days are dropped when a new one is noted.
inline constexpr int STOP_KEEP_DAYS = 60;

// The stop times file and its lock: STATE_ROOT / STOPS_FILE, and the same with ".lock".
std::filesystem::path stops_path();
std::filesystem::path stops_lock_path();

// The stop times file exists but cannot be read or is not in its form (it is left as it is),
// or its lock stayed taken: what() is one sentence for the user.
class TrayStatusError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Notes the clock's local now as a stop of recording. Throws TrayStatusError (nothing written)
// or foundation::files::FileError when the file cannot be written.
void record_stop();

// Every noted stop still kept, as local date-times without zone in the order noted; none when
// nothing was noted. Stored texts that are not local date-times are passed over. Throws
// TrayStatusError when the file exists but cannot be read.
std::vector<foundation::LocalDateTime> stop_times();

// ---- The tray program's start ---------------------------------------------------------------

// The argument the session's autostart entry starts the tray program with.
inline constexpr const char* SCHEDULED_ARG = "--scheduled";
// The single-instance lock, in STATE_ROOT.
inline constexpr const char* INSTANCE_LOCK_FILE = "tray.instance.lock";

// Whether this start should go ahead: a start by hand always does; a scheduled start (argv holds
// SCHEDULED_ARG) does not on a day on which the user stopped recording ("until tomorrow").
// Never throws: a status that cannot be read lets the start go ahead.
bool scheduled_start_wanted(const std::vector<std::string>& argv);

// Claims the single running instance for the life of the process: an exclusive lock on
// STATE_ROOT / INSTANCE_LOCK_FILE that the system drops when the process ends, however it ends.
// False when another process holds it. Throws foundation::files::FileError when the lock
// cannot be taken for another reason (its folder or file cannot be made or opened), so that
// a start that failed is never taken for one that found the program running.
bool claim();

// From now on an uncaught exception of the process, or a fatal signal, writes a line
// "YYYY-MM-DD HH:MM:SS  ..." naming it to crash_log (appended) before the process ends.
void log_crashes(const std::filesystem::path& crash_log);
// Appends one such line with what to that crash log, for a fault that was caught and that the
// process lives on after. Nothing is written before log_crashes ran; never throws.
void log_crash_line(const std::string& what) noexcept;

// Whether the last end of recording was the user's stop. Never throws (false when unreadable).
bool resuming_after_stop();
// Sets or clears that mark. Throws TrayStatusError or foundation::files::FileError.
void set_quit_by_user(bool quit);

// The desktop session's autostart entry for the tray program: AUTOSTART_FILE in the "autostart"
// folder of the user's configuration folder ($XDG_CONFIG_HOME, else ~/.config).
inline constexpr const char* AUTOSTART_FILE = "quillbrook-tray.desktop";
std::filesystem::path autostart_path();
// The entry's text for a program path: it starts that program with SCHEDULED_ARG.
std::string autostart_entry(const std::filesystem::path& program);
// Writes the entry for the running program when it is missing or names another program; a
// file the user changed otherwise (Hidden=true and the like) is left alone. Never throws.
void ensure_scheduled_task();

}  // namespace outside::tray_status
