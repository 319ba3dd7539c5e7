// Stop times under their lock file, read whole and replaced atomically.
#include "platform/units/tray_status.hpp"

#include <optional>

#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "foundation/text.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace platform::units::tray_status {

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

void record_stop() {
    const LocalDateTime now = foundation::clock::now();
    files::ensure_dir(stops_path().parent_path());
    files::PathLock in_process(stops_path());
    files::LockFile lock(stops_lock_path(), LOCK_POLICY);
    if (!lock.acquire()) {
        throw TrayStatusError("The stop times are busy; the stop at " + now.isoformat() +
                              " was not noted.");
    }
    Json doc = load_document();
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
    const std::string bytes = foundation::write_json(doc, foundation::WriteOptions::indented());
    if (!lock.run_while_held([&] { files::replace_atomically(stops_path(), bytes); })) {
        throw TrayStatusError("The stop times were taken over by another program; the stop at " +
                              now.isoformat() + " was not noted.");
    }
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

}  // namespace platform::units::tray_status
