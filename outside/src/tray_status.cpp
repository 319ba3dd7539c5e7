// Stop times under their lock file, read whole and replaced atomically.
#include "outside/tray_status.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>

#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "foundation/text.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace outside::tray_status {

namespace {

namespace fs = std::filesystem;
namespace files = foundation::files;
using foundation::Json;
using foundation::LocalDateTime;

constexpr files::LockPolicy LOCK_POLICY{
    .wait_seconds = 10.0, .poll_seconds = 0.05, .stale_seconds = 60.0};

std::string unreadable(const std::string& why) {
    return "The stop times in " + stops_path().string() + " can't be read: " + why;
}

// The stored document: an empty one when there is no file. Throws TrayStatusError.
Json load_document() {
    std::optional<std::string> bytes;
    try {
        bytes = files::read_with_retries(stops_path());
    } catch (const files::FileError& error) {
        throw TrayStatusError(unreadable(error.what()));
    }
    if (!bytes) {
        return {{"stops", Json::array()}};
    }
    Json doc;
    try {
        if (!foundation::text::is_valid_utf8(*bytes)) {
            throw foundation::JsonError("the file is not UTF-8", 0, 1, 1);
        }
        doc = foundation::parse_json(*bytes);
    } catch (const foundation::JsonError& error) {
        throw TrayStatusError(unreadable(error.what()));
    }
    const Json* stops = foundation::find(doc, "stops");
    if (!doc.is_object() || (stops && !stops->is_array())) {
        throw TrayStatusError(unreadable("it isn't in the expected form."));
    }
    if (!stops) {
        doc["stops"] = Json::array();
    }
    return doc;
}

std::optional<LocalDateTime> stop_of(const Json& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    try {
        return LocalDateTime::fromisoformat(value.get_ref<const std::string&>());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

fs::path stops_path() {
    return quillbrook_core::screenshot_memory::STATE_ROOT / STOPS_FILE;
}

fs::path stops_lock_path() {
    return quillbrook_core::screenshot_memory::STATE_ROOT / (std::string(STOPS_FILE) + ".lock");
}

namespace {

// The read-change-write of the document under its lock; `what` names the change in the refusals.
void change_document(const std::string& what, const std::function<void(Json&)>& change) {
    files::ensure_dir(stops_path().parent_path());
    files::PathLock in_process(stops_path());
    files::LockFile lock(stops_lock_path(), LOCK_POLICY);
    if (!lock.acquire()) {
        throw TrayStatusError("The tray's status is busy; " + what + " was not noted.");
    }
    Json doc = load_document();
    change(doc);
    const std::string bytes = foundation::write_json(doc, foundation::WriteOptions::indented());
    if (!lock.run_while_held([&] { files::replace_atomically(stops_path(), bytes); })) {
        throw TrayStatusError("The tray's status was taken over by another program; " + what +
                              " was not noted.");
    }
}

}  // namespace

void record_stop() {
    const LocalDateTime now = foundation::clock::now();
    change_document("the stop at " + now.isoformat(), [&](Json& doc) {
        const LocalDateTime oldest_kept = now - foundation::Duration::from_days(STOP_KEEP_DAYS);
        Json kept = Json::array();
        for (const Json& stop : doc["stops"]) {
            // Stored values this unit cannot read stay for whoever wrote them.
            const auto when = stop_of(stop);
            if (!when || *when >= oldest_kept) {
                kept.push_back(stop);
            }
        }
        kept.push_back(now.isoformat());
        doc["stops"] = std::move(kept);
    });
}

std::vector<LocalDateTime> stop_times() {
    const Json doc = load_document();
    std::vector<LocalDateTime> stops;
    for (const Json& stop : doc["stops"]) {
        if (const auto when = stop_of(stop)) {
            stops.push_back(*when);
        }
    }
    return stops;
}

}  // namespace outside::tray_status

// ---- The tray program's start -------------------------------------------------------------

namespace outside::tray_status {

namespace {

// The log line's path for the handlers, which must not allocate: fixed when log_crashes runs.
std::mutex crash_mutex;
std::string crash_log_path;

void append_crash_line(const std::string& what) {
    std::string path;
    {
        std::lock_guard lock(crash_mutex);
        path = crash_log_path;
    }
    if (path.empty()) {
        return;
    }
    const std::string line =
        foundation::strftime(foundation::clock::now(), "%Y-%m-%d %H:%M:%S") + "  " + what + "\n";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    const ssize_t ignored = ::write(fd, line.data(), line.size());
    (void)ignored;
    ::close(fd);
}

[[noreturn]] void on_terminate() {
    std::string what = "Uncaught error";
    if (const std::exception_ptr error = std::current_exception()) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            what += ": " + std::string(e.what());
        } catch (...) {
            what += " of an unknown kind";
        }
    }
    append_crash_line(what);
    std::abort();
}

// Fatal signals: only async-signal-safe calls, with the line made beforehand.
char crash_signal_line_path[4096];

void on_fatal_signal(int signal_number) {
    const int fd = ::open(crash_signal_line_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        const char* name = ::strsignal(signal_number);
        const char prefix[] = "Fatal signal: ";
        ssize_t ignored = ::write(fd, prefix, sizeof prefix - 1);
        ignored = ::write(fd, name, std::strlen(name));
        ignored = ::write(fd, "\n", 1);
        (void)ignored;
        ::close(fd);
    }
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

std::string scheduled_mark_day(const Json& doc) {
    const Json* day = foundation::find(doc, "quit_day");
    return day && day->is_string() ? day->get<std::string>() : std::string();
}

// Desktop entry Exec quoting: the argument in double quotes, with ", `, $ and \ escaped.
std::string exec_quoted(const std::string& argument) {
    std::string out = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

}  // namespace

bool scheduled_start_wanted(const std::vector<std::string>& argv) {
    const bool scheduled = std::find(argv.begin(), argv.end(), SCHEDULED_ARG) != argv.end();
    if (!scheduled) {
        return true;
    }
    try {
        const Json doc = load_document();
        const Json* quit = foundation::find(doc, "quit_by_user");
        const bool stopped = quit && quit->is_boolean() && quit->get<bool>();
        return !(stopped && scheduled_mark_day(doc) == foundation::clock::today().isoformat());
    } catch (const std::exception&) {
        return true;
    }
}

bool claim() {
    static std::mutex mutex;
    static int held_fd = -1;
    std::lock_guard lock(mutex);
    if (held_fd >= 0) {
        return true;
    }
    const fs::path path = quillbrook_core::screenshot_memory::STATE_ROOT / INSTANCE_LOCK_FILE;
    files::ensure_dir(path.parent_path());
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error_number = errno;
        throw files::FileError("Could not open " + path.string() + ": " +
                                   std::generic_category().message(error_number) + ".",
                               error_number, path);
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error_number = errno;
        if (error_number == EINTR) {
            continue;
        }
        ::close(fd);
        if (error_number == EWOULDBLOCK) {
            return false;
        }
        throw files::FileError("Could not lock " + path.string() + ": " +
                                   std::generic_category().message(error_number) + ".",
                               error_number, path);
    }
    held_fd = fd;  // kept open until the process ends, which drops the lock
    return true;
}

void log_crash_line(const std::string& what) noexcept {
    try {
        append_crash_line(what);
    } catch (...) {
        // A line that cannot even be made is dropped.
    }
}

void log_crashes(const fs::path& crash_log) {
    {
        std::lock_guard lock(crash_mutex);
        crash_log_path = crash_log.string();
    }
    try {
        files::ensure_dir(crash_log.parent_path());
    } catch (const std::exception&) {
        // Crash lines are then dropped; the program runs all the same.
    }
    std::snprintf(crash_signal_line_path, sizeof crash_signal_line_path, "%s", crash_log.c_str());
    std::set_terminate(on_terminate);
    for (const int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        struct sigaction action {};
        action.sa_handler = on_fatal_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        ::sigaction(signal_number, &action, nullptr);
    }
}

bool resuming_after_stop() {
    try {
        const Json doc = load_document();
        const Json* quit = foundation::find(doc, "quit_by_user");
        return quit && quit->is_boolean() && quit->get<bool>();
    } catch (const std::exception&) {
        return false;
    }
}

void set_quit_by_user(bool quit) {
    const std::string today = foundation::clock::today().isoformat();
    change_document(quit ? "the user's stop" : "the end of the user's stop", [&](Json& doc) {
        doc["quit_by_user"] = quit;
        if (quit) {
            doc["quit_day"] = today;
        } else if (doc.is_object()) {
            doc.erase("quit_day");
        }
    });
}

fs::path autostart_path() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    fs::path base;
    if (config && *config && fs::path(config).is_absolute()) {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        base = fs::path(home && *home ? home : "/") / ".config";
    }
    return base / "autostart" / AUTOSTART_FILE;
}

std::string autostart_entry(const fs::path& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quillbrook\n"
           "Comment=Records the time you spend on your projects\n"
           "Exec=" +
           exec_quoted(program.string()) + " " + SCHEDULED_ARG +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

void ensure_scheduled_task() {
    try {
        std::error_code error;
        const fs::path program = fs::read_symlink("/proc/self/exe", error);
        if (error) {
            return;
        }
        const fs::path path = autostart_path();
        const std::string wanted = autostart_entry(program);
        if (const auto bytes = files::read_with_retries(path)) {
            const std::string exec_line = "\nExec=" + exec_quoted(program.string()) + " ";
            if (bytes->find(exec_line) != std::string::npos || *bytes == wanted) {
                return;
            }
            // Another program's entry, or one the user turned off: only the first is ours to mend.
            if (bytes->find("Hidden=true") != std::string::npos) {
                return;
            }
        }
        files::ensure_dir(path.parent_path());
        files::replace_atomically(path, wanted);
    } catch (const std::exception&) {
        // The scheduled start is a convenience: without it the user starts the program by hand.
    }
}

}  // namespace outside::tray_status
