// When this computer was awake, from the system journal: the moments it started, woke, went
// to sleep, shut down, and the user's sessions began and ended, as the (time, "up"/"down")
// events the gap finder walks.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/time.hpp"

namespace platform::power {

// One change of the computer's state, at a whole local second: kind "up" (it became awake) or
// "down" (it stopped being awake).
struct PowerEvent {
    foundation::LocalDateTime when;
    std::string kind;

    bool operator==(const PowerEvent&) const = default;
};

// The journal exists but could not be read; what() is a sentence, error_number() the errno.
class JournalError : public std::runtime_error {
  public:
    JournalError(const std::string& message, int error_number)
        : std::runtime_error(message), error_number_(error_number) {}
    int error_number() const noexcept { return error_number_; }

  private:
    int error_number_;
};

// Where the events come from.
struct JournalSource {
    // The journal files of this folder; none: this machine's own journal, as far as this user
    // may read it.
    std::optional<std::filesystem::path> folder{};
    // The boot that is still running (its last entry is no "down"); none: this machine's.
    std::optional<std::string> current_boot{};
    // Whose sessions count; none: this process's user.
    std::optional<uid_t> user{};
};

// The events of the window [start, end] (local date-times), oldest first:
//   - "up" at the first entry of every boot, "down" at the last entry of every boot but the
//     running one (a boot is known to have lasted until its last entry, even when it ended
//     without a word);
//   - "down" when the system shuts down or enters sleep, "up" when it returns from sleep;
//   - "up" and "down" when a session of the user begins and ends.
// A boot that began before the window gives its "up" at its own start, before the window.
// Events at the same second keep the order above. None when there is no journal at all (no
// file, or none this user may read). Throws JournalError.
std::optional<std::vector<PowerEvent>> journal_events(const foundation::LocalDateTime& start,
                                                      const foundation::LocalDateTime& end,
                                                      const JournalSource& source = {});

}  // namespace platform::power
