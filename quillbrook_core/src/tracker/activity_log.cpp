// Where the per-day activity logs live, how they are read back while the recorder rewrites them,
// and how the recorder writes them; the recorder's own text log; the idle time.
#include <cerrno>
#include <cstdlib>

#include "foundation/clock.hpp"
#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "internal.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace quillbrook_core::tracker {

namespace sm = screenshot_memory;
namespace files = foundation::files;

const std::filesystem::path& LOG_DIR = sm::LOG_ROOT;

namespace {

constexpr double READ_RETRY_DELAY = 0.05;
constexpr int SAVE_ATTEMPTS = 6;
constexpr double SAVE_RETRY_DELAY = 0.05;

// One read of the day's log: nullopt when no file is there. Throws for what cannot be read.
std::optional<Json> read_once(const std::filesystem::path& path) {
    const std::optional<std::string> bytes = files::read_with_retries(path, 1, 0.0);
    if (!bytes) {
        return std::nullopt;
    }
    // Both readers refuse bytes that are not UTF-8 wherever they stand (in a string, or as
    // anything else JSON allows outside one), so the text is not checked twice.
    return foundation::parse_json_fast(*bytes, {.refuse_bom = true});
}

}  // namespace

namespace detail {

void log(std::string_view line) noexcept {
    files::write_log_line(_tracker_log_path(), line);
}

}  // namespace detail

std::filesystem::path _tracker_log_path() {
    return sm::DATA_ROOT / "tracker.log";
}

void ensure_log_dir() {
    files::ensure_dir(LOG_DIR);
}

std::filesystem::path log_path_for_date(const Date& date) {
    return LOG_DIR / ("activity_" + date.isoformat() + ".json");
}

Json read_log(const Date& date, int tries) {
    const std::filesystem::path path = log_path_for_date(date);
    std::string last_failure;
    for (int attempt = 0; attempt < tries; ++attempt) {
        try {
            std::optional<Json> value = read_once(path);
            if (!value) {
                return Json::array();
            }
            if (value->is_array()) {
                return std::move(*value);
            }
            last_failure = "not a list";
        } catch (const std::exception& error) {
            last_failure = error.what();
        }
        if (attempt < tries - 1) {
            foundation::clock::sleep(READ_RETRY_DELAY);
        }
    }
    throw LogUnreadable(path.filename().string() + ": " + last_failure);
}

Json load_today_log() {
    try {
        return read_log(foundation::clock::today());
    } catch (const LogUnreadable&) {
        return Json::array();
    }
}

void save_log(const Json& entries, std::optional<Date> date) {
    detail::write_log_text(detail::log_text(entries), date ? *date : foundation::clock::today());
}

namespace detail {

void extend_log_text(std::string& text, const Json& entries, std::size_t written) {
    if (written == 0 || written > entries.size() || !text.ends_with("\n]")) {
        text = log_text(entries);
        return;
    }
    // Each element of the indented array is written on its own, the same whatever stands
    // around it: the one-element array's text holds it between "[\n" and "\n]".
    text.resize(text.size() - 2);
    for (std::size_t i = written; i < entries.size(); ++i) {
        const std::string one = log_text(Json::array({entries[i]}));
        text += ",\n";
        text.append(one, 2, one.size() - 4);
    }
    text += "\n]";
}

foundation::files::Stamp write_log_text(std::string_view text, const Date& date) {
    ensure_log_dir();
    files::ReplacePolicy policy;
    policy.attempts = SAVE_ATTEMPTS;
    policy.delay_seconds = SAVE_RETRY_DELAY;
    policy.sync = true;
    policy.retry_on = {EACCES, EPERM};
    return files::replace_atomically(log_path_for_date(date), text, policy);
}

}  // namespace detail

std::uint32_t idle_millis(std::int64_t tick, std::int64_t last_input) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(tick - last_input) & 0xFFFF'FFFFu);
}

double get_idle_seconds() {
    const std::shared_ptr<platform::desktop::Backend> backend = platform::desktop::backend();
    // The last input first, then the tick, which is therefore never earlier.
    const std::uint32_t last_input = backend->last_input_tick();
    const std::uint32_t tick = backend->tick_count();
    return idle_millis(tick, last_input) / 1000.0;
}

}  // namespace quillbrook_core::tracker
