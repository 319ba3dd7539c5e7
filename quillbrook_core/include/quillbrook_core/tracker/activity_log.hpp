// The per-day activity log: where it lies, how it is read back and how it is written. Every
// program that reads a day's samples finds the file through log_path_for_date.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>

#include "foundation/json.hpp"
#include "foundation/time.hpp"

namespace quillbrook_core::tracker {

// The folder of the per-day logs (LOG_ROOT); fixed by quillbrook_core::init().
extern const std::filesystem::path& LOG_DIR;

// A day's log exists but cannot be read as a JSON array. what() is the file name, ": " and the
// last failure.
class LogUnreadable : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Creates LOG_DIR and its parents. Throws foundation::files::FileError.
void ensure_log_dir();
// LOG_DIR / "activity_YYYY-MM-DD.json"; touches nothing.
std::filesystem::path log_path_for_date(const foundation::Date& date);
// The day's samples (a JSON array): empty for a missing file, read up to `tries` times 0.05 s
// apart otherwise. Throws LogUnreadable; never changes the file.
foundation::Json read_log(const foundation::Date& date, int tries = 4);
// Today's samples; empty when the log is missing or unreadable.
foundation::Json load_today_log();
// Rewrites the day's log whole (indent 2, non-ASCII kept, synced, replaced atomically with 6
// tries of a refused rename 0.05 s apart); date none is today. Throws
// foundation::files::FileError.
void save_log(const foundation::Json& entries, std::optional<foundation::Date> date = std::nullopt);

}  // namespace quillbrook_core::tracker
