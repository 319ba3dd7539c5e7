// When the computer was awake: the power and start-up events of the Windows System log, read
// through the event-log reader's XML output (parsed from text, so any source of that text
// serves), this machine's own events from the system journal, and the awake spans they make.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lapsefinder/constants.hpp"

namespace lapsefinder {

// The providers of the power events, by short name.
inline constexpr const char* KP = "Microsoft-Windows-Kernel-Power";
inline constexpr const char* PT = "Microsoft-Windows-Power-Troubleshooter";
inline constexpr const char* KG = "Microsoft-Windows-Kernel-General";
inline constexpr const char* WL = "Microsoft-Windows-Winlogon";
inline constexpr const char* EL = "EventLog";

using EventKind = std::pair<std::string_view, int>;  // (provider name, event id)

// The computer became awake: a wake from sleep, a resume, a start, the event log starting, a
// sign-in.
inline constexpr std::array<EventKind, 5> UP = {
    {{PT, 1}, {KP, 507}, {KG, 12}, {EL, 6005}, {WL, 7001}}};
// It stopped being awake: sleep, a standby, a shutdown, the event log stopping, a sign-out.
inline constexpr std::array<EventKind, 5> DOWN = {
    {{KP, 42}, {KP, 506}, {KG, 13}, {EL, 6006}, {WL, 7002}}};

// Seconds the event-log reader is given.
inline constexpr double READER_TIMEOUT = 60.0;

// The event-log reader ran but failed (an operating-system error): what() is its error output
// without surrounding white space, or "wevtutil failed".
class EventLogError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Gives the reader's XML text for the window [start, end] (local date-times).
using EventReader =
    std::function<std::string(const LocalDateTime& start, const LocalDateTime& end)>;

// The power events in the text read(start, end) gives (an empty reader is the Windows one), in the
// order of the text: each element of one of the ten kinds with a readable creation time, at
// its whole local second. Malformed elements are passed over; read's failures pass through.
std::vector<PowerEvent> power_events(const LocalDateTime& start, const LocalDateTime& end,
                                     const EventReader& read = {});

// This computer's own events of the window: the System log through its reader on Windows, the
// system journal here. A machine without a journal gives none, and the finder's log says so
// once per process. Throws platform::power::JournalError when the journal exists but cannot be
// read.
std::vector<PowerEvent> machine_events(const LocalDateTime& start, const LocalDateTime& end);

// Where machine_events reads the journal; returns the source it replaces. Process-wide.
platform::power::JournalSource set_journal_source(platform::power::JournalSource source);

// The stretches the computer was awake within [start, end], from events oldest first: awake
// from the window's start when the first event is "down", from each "up" to the next "down" or
// the window's end; zero-length stretches are never made.
std::vector<TimeSpan> awake_spans(const std::vector<PowerEvent>& events, const LocalDateTime& start,
                                  const LocalDateTime& end);

}  // namespace lapsefinder
