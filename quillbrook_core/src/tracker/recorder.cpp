// The sampling thread: one sample every POLL_INTERVAL_SECONDS, built from the window in front,
// masked by the never-record lists, handed to the screenshot service and appended to the day's
// activity log; and the return after an absence.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "foundation/clock.hpp"
#include "foundation/crypto.hpp"
#include "foundation/errors.hpp"
#include "foundation/files.hpp"
#include "foundation/numbers.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/privacy.hpp"

namespace quillbrook_core::tracker {

namespace desktop = platform::desktop;
namespace fs = std::filesystem;

namespace {

// How long the exit of the process waits for a sample in progress.
constexpr auto EXIT_WAIT = std::chrono::seconds(5);

// The samples in progress in this process and whether the process is exiting. Never
// destroyed, so that a sampling thread can still look at it while static objects go.
struct ExitGate {
    std::mutex mutex;
    std::condition_variable idle;
    int samples = 0;
    bool exiting = false;
};

ExitGate& exit_gate() {
    static ExitGate& gate = *new ExitGate();
    return gate;
}

// Lets a sample begin unless the process is exiting.
bool enter_sample() {
    ExitGate& gate = exit_gate();
    std::lock_guard lock(gate.mutex);
    if (gate.exiting) {
        return false;
    }
    ++gate.samples;
    return true;
}

// Ends a sample; false when the process has begun to exit meanwhile.
bool leave_sample() {
    ExitGate& gate = exit_gate();
    bool exiting = false;
    {
        std::lock_guard lock(gate.mutex);
        --gate.samples;
        exiting = gate.exiting;
    }
    gate.idle.notify_all();
    return !exiting;
}

// Runs at exit: no sample starts from now on, and one in progress may finish first.
void close_exit_gate() {
    ExitGate& gate = exit_gate();
    std::unique_lock lock(gate.mutex);
    gate.exiting = true;
    gate.idle.wait_for(lock, EXIT_WAIT, [&gate] { return gate.samples == 0; });
}

// The gate is closed by a handler that exit() runs before the destructors of the static
// objects made before the handler was registered. It is registered when the first tracker
// starts, and once more after the first sample, so that it also runs before the destructors of
// what a sample itself makes on first use.
void register_exit_gate() {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(close_exit_gate); });
}

void register_exit_gate_after_first_sample() {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(close_exit_gate); });
}

MoveAside& move_aside_hook() {
    static MoveAside& hook = *new MoveAside();
    return hook;
}

std::mutex& move_aside_mutex() {
    static std::mutex& mutex = *new std::mutex();
    return mutex;
}

void move_aside(const fs::path& from, const fs::path& to) {
    MoveAside hook;
    {
        std::lock_guard lock(move_aside_mutex());
        hook = move_aside_hook();
    }
    if (hook) {
        hook(from, to);
    } else {
        fs::rename(from, to);
    }
}

std::string timestamp_of(const LocalDateTime& now) {
    return now.replace({.microsecond = 0}).isoformat();
}

Json whole_seconds(double idle_secs) {
    return static_cast<std::int64_t>(foundation::round_half_even(idle_secs));
}

std::string describe(const std::exception& error) {
    return foundation::type_name(error) + ": " + error.what();
}

}  // namespace

// ---- Samples -------------------------------------------------------------------------------

Json window_sample(const LocalDateTime& now, double idle_secs, std::string_view app,
                   std::string_view title, std::string_view address) {
    std::string app_text(app);
    std::string title_text(title);
    std::string path(address);
    if (privacy::is_private(app, address)) {
        title_text = privacy::private_title(app, address);
        app_text = privacy::PRIVATE_APP;
        path.clear();
    }
    return Json{{"timestamp", timestamp_of(now)},
                {"type", "active"},
                {"idle_seconds", whole_seconds(idle_secs)},
                {"app", app_text},
                {"title", title_text},
                {"file_path", path}};
}

Json sample_window(const LocalDateTime& now, double idle_secs, WindowHandle window) {
    const std::string app = get_active_process_name(window);
    if (privacy::is_private_app(app)) {
        return window_sample(now, idle_secs, app, "", "");
    }
    const std::string title = get_active_window_title(window);
    std::string path = get_active_file_path(window, title);
    const std::string lowered = foundation::text::lower(app);
    if (path.empty() && detail::is_one_of(BROWSER_PROCESSES, lowered)) {
        path = get_browser_url(window, title);
    } else if (path.empty() && lowered == "explorer.exe") {
        path = get_explorer_folder(window, title);
    }
    return window_sample(now, idle_secs, app, title, path);
}

Json sample_window(const LocalDateTime& now, double idle_secs) {
    return sample_window(now, idle_secs, desktop::backend()->foreground_window());
}

std::optional<Absence> AbsenceWatch::observe(double wall, double monotonic, bool idle,
                                             double idle_seconds) {
    std::optional<Absence> ended;
    const Moment now{foundation::LocalInstant::from_timestamp(wall), monotonic};
    const bool slept = last_sample_ && monotonic - last_sample_->monotonic > threshold_;
    if (idle) {
        if (!away_since_) {
            // The last input as the clock showed it then, which across a change of offset is
            // not the wall time now less the idle seconds.
            Moment start{foundation::LocalInstant::from_timestamp(wall - idle_seconds),
                         monotonic - idle_seconds};
            if (slept && last_sample_->monotonic < start.monotonic) {
                start = *last_sample_;
            }
            away_since_ = start;
        }
    } else {
        std::optional<Moment> start = away_since_;
        if (!start && slept) {
            start = last_sample_;
        }
        if (start && monotonic - start->monotonic >= threshold_) {
            ended = Absence{start->local, now.local};
        }
        away_since_.reset();
    }
    last_sample_ = now;
    return ended;
}

MoveAside _set_move_aside(MoveAside move) {
    std::lock_guard lock(move_aside_mutex());
    return std::exchange(move_aside_hook(), std::move(move));
}

// ---- The recorder --------------------------------------------------------------------------

struct ActivityTracker::State {
    explicit State(ReturnCallback callback) : on_return_from_absence(std::move(callback)) {}

    const ReturnCallback on_return_from_absence;

    // The running mark and the thread's life, changed together under thread_mutex so that a
    // start() never races a loop that is about to end.
    mutable std::mutex thread_mutex;
    std::atomic<bool> running{false};
    bool thread_alive = false;

    // The tracker's lock: the day's log is read and rewritten under it.
    std::mutex lock;
    std::optional<Date> day;
    Json day_entries = Json::array();
    // The stamp of the day's log when the copy above was last the file's content.
    std::optional<std::optional<foundation::files::Stamp>> day_stamp;
    // The log text of the first day_text_entries samples of the copy, as last written: a
    // sample at the end of a day then costs the writing of that one sample, not of the day.
    std::string day_text;
    std::size_t day_text_entries = 0;

    // Used by the sampling thread only.
    screenshot_capture::ScreenshotCaptureService screenshot_service;
    AbsenceWatch absence;

    static State& of(const ActivityTracker& tracker) { return *tracker.state_; }
};

namespace {

using State = ActivityTracker::State;

// The log's stamp: an empty inner value for no file; none when it cannot be told.
using LogStamp = std::optional<foundation::files::Stamp>;
std::optional<LogStamp> stamp_now(const fs::path& path) {
    try {
        return std::optional<LogStamp>(foundation::files::stamp_of(path));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void record(State& state, const Json& entry, const Date& day) {
    std::lock_guard lock(state.lock);
    const fs::path path = log_path_for_date(day);
    // While the file is exactly what this tracker last wrote or read, its copy of the day is
    // the file's content, and a day's worth of samples need not be parsed again.
    const std::optional<LogStamp> stamp = stamp_now(path);
    const bool copy_is_current = state.day == day && state.day_stamp && stamp == state.day_stamp;
    if (!copy_is_current) {
        std::optional<Json> from_file;
        try {
            from_file = read_log(day);
        } catch (const LogUnreadable& error) {
            // The unreadable file is kept, never written over: moved aside first. The
            // tracker's own copy of the day, when it has one, carries on; otherwise the day
            // starts afresh.
            fs::path kept;
            try {
                kept = foundation::files::aside_path(path);
                move_aside(path, kept);
            } catch (const fs::filesystem_error& move_error) {
                detail::log(std::string("activity file unreadable and in use, sample skipped: ") +
                            move_error.what());
                return;
            }
            detail::log("activity file unreadable, kept as " + kept.filename().string() + ": " +
                        error.what());
            if (state.day != day) {
                state.day_entries = Json::array();
                state.day_text_entries = 0;
            }
            state.day = day;
            state.day_stamp = LogStamp();  // no file there any more
        }
        if (from_file) {
            state.day_entries = std::move(*from_file);
            state.day_text_entries = 0;
            state.day = day;
            state.day_stamp = stamp;
        }
    }
    // A sample that the rewrite fails to store stays in the copy and goes out with the next
    // rewrite, as long as nobody else changes the file meanwhile.
    state.day_entries.push_back(entry);
    detail::extend_log_text(state.day_text, state.day_entries, state.day_text_entries);
    state.day_text_entries = state.day_entries.size();
    // The stamp of the very file written: a writer that replaces it a moment later must make
    // the next sample read the file again, not be written over.
    state.day_stamp = LogStamp(detail::write_log_text(state.day_text, day));
}

void report_return(State& state, const std::optional<Absence>& absence) {
    if (!absence || !state.on_return_from_absence) {
        return;
    }
    try {
        state.on_return_from_absence(absence->start, absence->returned_at);
    } catch (const std::exception& error) {
        detail::log("away return callback failed: " + describe(error));
    } catch (...) {
        detail::log("away return callback failed");
    }
}

void sample(State& state) {
    const double wall = foundation::clock::time();
    const double monotonic = foundation::clock::monotonic();
    const LocalDateTime now = foundation::from_timestamp(wall);
    const double idle_secs = get_idle_seconds();
    const bool is_idle = idle_secs >= IDLE_THRESHOLD_MINUTES * 60.0;

    Json entry;
    // The one window every probe and the picture of this sample are about.
    WindowHandle window = desktop::NO_WINDOW;
    if (is_idle) {
        entry = Json{{"timestamp", timestamp_of(now)},
                     {"type", "idle"},
                     {"idle_seconds", whole_seconds(idle_secs)},
                     {"app", nullptr},
                     {"title", nullptr}};
    } else {
        window = desktop::backend()->foreground_window();
        entry = sample_window(now, idle_secs, window);
    }
    const std::optional<Absence> absence =
        state.absence.observe(wall, monotonic, is_idle, idle_secs);

    const std::string app = entry["app"].is_string() ? entry["app"].get<std::string>() : "";
    const std::string title = entry["title"].is_string() ? entry["title"].get<std::string>() : "";
    // A failing screenshot never costs the sample.
    try {
        state.screenshot_service.process_sample(now, is_idle || app == privacy::PRIVATE_APP, app,
                                                title, window);
    } catch (const std::exception& error) {
        detail::log("screenshot failed: " + describe(error));
    }

    // The user's return is reported after the sample is recorded, and also when the log could
    // not take it: the return happened all the same.
    try {
        record(state, entry, now.date());
    } catch (...) {
        report_return(state, absence);
        throw;
    }
    report_return(state, absence);
}

void loop(const std::shared_ptr<State>& state) {
    for (bool first = true;; first = false) {
        {
            std::unique_lock lock(state->thread_mutex);
            if (!state->running) {
                lock.unlock();
                foundation::crypto::release_thread_state();
                lock.lock();
                if (!state->running) {  // start() may have come in meanwhile
                    state->thread_alive = false;
                    return;
                }
            }
        }
        if (!enter_sample()) {
            // The process is exiting; nothing may be touched any more.
            return;
        }
        try {
            sample(*state);
        } catch (const std::exception& error) {
            detail::log("sample failed: " + describe(error));
        } catch (...) {
            detail::log("sample failed: unknown error");
        }
        if (!leave_sample()) {
            return;  // the process is exiting: not even the clock may be asked any more
        }
        if (first) {
            register_exit_gate_after_first_sample();
        }
        foundation::clock::sleep(POLL_INTERVAL_SECONDS);
    }
}

}  // namespace

ActivityTracker::ActivityTracker(ReturnCallback on_return_from_absence)
    : state_(std::make_shared<State>(std::move(on_return_from_absence))) {}

ActivityTracker::~ActivityTracker() {
    stop();
}

void ActivityTracker::start() {
    register_exit_gate();
    std::lock_guard lock(state_->thread_mutex);
    state_->running = true;
    if (state_->thread_alive) {
        return;  // the loop still alive goes on sampling
    }
    std::thread thread([state = state_] { loop(state); });
    state_->thread_alive = true;
    thread.detach();
}

void ActivityTracker::stop() {
    state_->running = false;
}

bool ActivityTracker::running() const {
    return state_->running;
}

bool _thread_alive(const ActivityTracker& tracker) {
    State& state = State::of(tracker);
    std::lock_guard lock(state.thread_mutex);
    return state.thread_alive;
}

void _sample(ActivityTracker& tracker) {
    sample(State::of(tracker));
}

void _record(ActivityTracker& tracker, const Json& entry, const Date& day) {
    record(State::of(tracker), entry, day);
}

screenshot_capture::ScreenshotCaptureService& _screenshot_service(ActivityTracker& tracker) {
    return State::of(tracker).screenshot_service;
}

}  // namespace quillbrook_core::tracker
