// The activity recorder: the probes of the window in front (title, program, open document,
// browser address, Explorer folder), the seconds since the last input, the per-day activity log
// and the sampling thread that ties them together.
//
// Every probe of one sample asks about one window handle, taken once at the start of the
// sample, so a window change in the middle of a sample can never put one window's title,
// document or picture under another window's program and never-record decision. The overloads
// without a handle ask for the window in front themselves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.hpp"
#include "foundation/time.hpp"
#include "platform/desktop.hpp"
#include "quillbrook_core/screenshot_capture.hpp"
#include "quillbrook_core/tracker/activity_log.hpp"

namespace quillbrook_core::tracker {

using foundation::Date;
using foundation::Json;
using foundation::LocalDateTime;
using platform::desktop::WindowHandle;

// Seconds the sampling loop waits after each sample.
inline constexpr int POLL_INTERVAL_SECONDS = 30;
// Minutes without input from which a sample is idle.
inline constexpr int IDLE_THRESHOLD_MINUTES = 12;

// ---- Foreground window and open document ---------------------------------------------------

inline constexpr std::array<std::string_view, 17> DOCUMENT_EXTS = {
    ".doc", ".docx", ".xls", ".xlsx", ".xlsm", ".csv", ".ppt", ".pptx", ".pdf",
    ".dwg", ".dxf",  ".rvt", ".skp",  ".3dm",  ".psd", ".ai",  ".indd"};
inline constexpr std::array<std::string_view, 13> DOCUMENT_APPS = {
    "winword.exe",   "excel.exe",       "powerpnt.exe", "acrobat.exe",  "acrord32.exe",
    "revu.exe",      "acad.exe",        "revit.exe",    "sketchup.exe", "rhino.exe",
    "photoshop.exe", "illustrator.exe", "indesign.exe"};
// A probe cache is emptied whole when a new entry would be stored while it holds more.
inline constexpr std::size_t PROBE_CACHE_LIMIT = 200;

// The program name the product's own windows (those of the recording process) are recorded
// under.
inline constexpr std::string_view OWN_APP = "Quillbrook";

// The title of the window (up to its first NUL); empty for no window or no title.
std::string get_active_window_title(WindowHandle window);
std::string get_active_window_title();
// The image name of the process owning the window, in the system's letter case; OWN_APP for a
// window of this process; for a window whose process cannot be told (an X client that names
// none), the program its WM_CLASS names; else "unknown".
std::string get_active_process_name(WindowHandle window);
std::string get_active_process_name();
// The document open in the window: a path in its title, else a document on the command line,
// else (for DOCUMENT_APPS) an open file, each only when its name appears in the title; else
// empty. The overload with a title uses the one the sample has read.
std::string get_active_file_path(WindowHandle window, std::string_view title);
std::string get_active_file_path(WindowHandle window);
std::string get_active_file_path();

// Whether the words of the path's stem occur as a run of whole words in the title's words.
bool title_names_file(std::string_view title, std::string_view path);
// Whether the text begins with a drive letter, a colon and a separator, or with two backslashes.
bool is_local_path(std::optional<std::string_view> value);

// The one candidate (unchanged) whose stem names the title with the longest words, or empty
// when none does or different files tie.
std::string select_document_path(std::string_view title,
                                 const std::vector<std::string>& candidates);

// ---- Browser address and Explorer folder ---------------------------------------------------

inline constexpr std::array<std::string_view, 6> BROWSER_PROCESSES = {
    "chrome.exe", "msedge.exe", "firefox.exe", "brave.exe", "opera.exe", "vivaldi.exe"};

// The address in the browser window's address bar when it looks like one (a "://" anywhere, or
// a dotted host at its start), trimmed; else empty. Cached per (window, title).
std::string get_browser_url(WindowHandle hwnd, const std::string& title);
// The folder name an Explorer title shows: without " - File Explorer" and " and N more tabs".
std::string explorer_folder_name(std::optional<std::string_view> title);
// The local path whose last component is the title's folder name, else the only local path,
// else empty.
std::string select_explorer_folder(std::string_view title, const std::vector<std::string>& paths);
// The local folder the Explorer window shows, or empty. Cached per (window, title).
std::string get_explorer_folder(WindowHandle hwnd, const std::string& title);

// ---- Idle time -----------------------------------------------------------------------------

// (tick - last_input) modulo 2**32: right across the wrap of the 32-bit millisecond counter.
std::uint32_t idle_millis(std::int64_t tick, std::int64_t last_input);
// Seconds since the last keyboard or mouse input. Throws platform::desktop::DesktopError when
// the time of the last input cannot be read (never reported as idle time).
double get_idle_seconds();

// ---- Samples -------------------------------------------------------------------------------

// An active sample; masked as PRIVATE_APP with the private title and no path when the program
// or address is never-record.
Json window_sample(const LocalDateTime& now, double idle_secs, std::string_view app,
                   std::string_view title, std::string_view address);
// One active sample of the window: program first, and nothing about the window's content for a
// never-record program.
Json sample_window(const LocalDateTime& now, double idle_secs, WindowHandle window);
// The same for the window in front now.
Json sample_window(const LocalDateTime& now, double idle_secs);

// ---- The recorder --------------------------------------------------------------------------

// Samples the window in front every POLL_INTERVAL_SECONDS on a thread of its own and appends
// each sample to the day's activity log.
//
// The thread never keeps the process alive and is never joined: stop() only clears the mark,
// and the loop ends after its current wait. Destroying the tracker stops it the same way; the
// thread keeps what it needs alive. When the process exits, a sample in progress is let finish
// (for a few seconds at most) and no further one starts.
// start(), stop() and destruction may come from any thread; the samples are taken on the
// tracker's own thread only.
class ActivityTracker {
  public:
    // Called on the sampling thread with the absence's start and the time of the return, after
    // the returning sample is recorded; its errors are caught. Both are moments with their
    // offsets: across the change back to winter time the return can read earlier than the start.
    using ReturnCallback = std::function<void(const foundation::LocalInstant& start,
                                              const foundation::LocalInstant& returned_at)>;

    explicit ActivityTracker(ReturnCallback on_return_from_absence = nullptr);
    ~ActivityTracker();
    ActivityTracker(const ActivityTracker&) = delete;
    ActivityTracker& operator=(const ActivityTracker&) = delete;

    // Sets the running mark and starts the sampling thread, whose first sample is taken at
    // once. A thread of this tracker that is still alive (running, or stopping in its wait) goes
    // on sampling instead of a second one being started. Throws std::system_error when the
    // thread cannot be made (the mark is then set).
    void start();
    // Clears the running mark and returns at once.
    void stop();
    // The running mark.
    bool running() const;

    // What the tracker and its thread share; the steps of the unit's own sources and tests on
    // a tracker take the tracker (tracker/internal.hpp).
    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace quillbrook_core::tracker
