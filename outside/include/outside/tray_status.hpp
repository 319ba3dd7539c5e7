// The tray program's status as other units see it: the moments at which the user stopped
// recording, whether the last stop was the user's, the single running instance and the stop
// requests it takes from other processes, its crash log and its start with the desktop
// session. The stops are kept, oldest first, in STATE_ROOT / STOPS_FILE as
//   {"stops": ["2024-03-15T17:02:11.250000", ...], "quit_by_user": true}
// and written only under the lock file beside it, so a stop noted by one process is never lost
// to another's write.
#pragma once

#include <filesystem>
#include <functional>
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

// ---- Stopping the running instance from another process --------------------------------------

// The running instance's control socket, in STATE_ROOT. Only processes of the same user are
// answered: the socket is the user's alone, and the instance checks every caller's user id.
inline constexpr const char* CONTROL_SOCKET_FILE = "tray.control";

// Opens the control socket for this instance (call once claim() held): a request made from now
// on waits in its queue until serve_stop_requests() answers it. A socket left by an instance
// that ended is replaced. Throws foundation::files::FileError when it cannot be made.
void listen_for_requests();
// Answers the requests on a thread of its own for the life of the process: the first stop
// request runs on_stop there; later ones are answered and change nothing. A question whether
// the icon shows is answered with icon_shown (none: it shows). Does nothing when
// listen_for_requests() did not succeed, when it serves already, or when no thread can be
// started. Never throws.
void serve_stop_requests(std::function<void()> on_stop, std::function<bool()> icon_shown = {});

enum class StopAnswer {
    stopped,      // the instance took the request and has ended
    not_running,  // no instance listens
    no_answer,    // one listens but did not answer, or did not end, within the wait
};
// Asks the running instance to stop and waits up to wait_seconds for it to end. Never throws.
StopAnswer request_stop(double wait_seconds = 10.0);

enum class Showing {
    icon,     // the running instance shows its icon
    no_icon,  // it records without one: the desktop has no notification area
    unknown,  // none answered within the wait
};
// Asks the running instance whether its icon shows, waiting up to wait_seconds. Never throws.
Showing ask_showing(double wait_seconds = 2.0);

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
