// The tray program's status as other units see it: the moments at which the user stopped
// recording. The stops are kept, oldest first, in STATE_ROOT / STOPS_FILE as
//   {"stops": ["2024-03-15T17:02:11.250000", ...]}
// and written only under the lock file beside it, so a stop noted by one process is never lost
// to another's write.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/time.hpp"

namespace platform::units::tray_status {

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

}  // namespace platform::units::tray_status
