// The calendar and account sign-ins in the Credential Manager, and the older token files that
// are moved into it. Every call reads both anew; nothing is cached.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "credential_store_log.hpp"
#include "foundation/files.hpp"
#include "foundation/json.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "platform/dpapi.hpp"
#include "quillbrook_core/credential_store.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace quillbrook_core::credential_store {
namespace {

namespace fs = std::filesystem;

// Runs f and gives the text of the I/O error it raised (a failed Credential Manager call or a
// failed file step), or nullopt when it raised none. Any other error passes through.
template <class F>
std::optional<std::string> io_failure(F&& f) {
    try {
        f();
        return std::nullopt;
    } catch (const OSError& e) {
        return std::string(e.what());
    } catch (const foundation::files::FileError& e) {
        return std::string(e.what());
    } catch (const std::system_error& e) {
        return std::string(e.what());
    }
}

void warn(const std::string& format_opening, const std::string& error) {
    detail::warn(format_opening + error);
}

// Whether something (file or folder) is at the path; a path that cannot be looked at counts as
// nothing there.
bool something_at(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::status(path, ignored));
}

// Removes the file at the path; a folder there is refused, as removing a file refuses it.
std::error_code remove_file(const fs::path& path) {
    std::error_code error;
    if (fs::is_directory(fs::symlink_status(path, error))) {
        return std::make_error_code(std::errc::is_a_directory);
    }
    fs::remove(path, error);
    return error;
}

// The JSON value of UTF-8 text, or nullopt when it is not UTF-8 JSON.
std::optional<Json> json_of(const std::string& bytes) {
    if (!foundation::text::is_valid_utf8(bytes)) {
        return std::nullopt;
    }
    try {
        return foundation::parse_json(bytes);
    } catch (const foundation::JsonError&) {
        return std::nullopt;
    }
}

// "expires_at" as a number: a falsy or missing value is 0; nullopt when it cannot be read as
// a number.
std::optional<double> expiry_of(const Json& record) {
    const Json* value = foundation::find(record, "expires_at");
    if (value == nullptr || !foundation::truthy(*value)) {
        return 0.0;
    }
    if (value->is_boolean()) {
        return 1.0;
    }
    if (value->is_number()) {
        return value->get<double>();
    }
    if (value->is_string()) {
        return foundation::parse_float(value->get_ref<const std::string&>(), true);
    }
    return std::nullopt;
}

std::string single_line(const Json& data) {
    return foundation::write_json(data);
}

}  // namespace

std::string calendar_target(const std::string& provider) {
    return screenshot_memory::APP_NAME + "/calendar/" + provider;
}

std::string account_target(const std::string& provider) {
    return screenshot_memory::APP_NAME + "/account/" + provider;
}

std::optional<Json> _read_file(const fs::path& path) {
    std::optional<std::string> bytes;
    try {
        bytes = foundation::files::read_with_retries(path, 1);
    } catch (const foundation::files::FileError&) {
        return std::nullopt;
    }
    if (!bytes) {
        return std::nullopt;
    }
    std::optional<Json> value = json_of(*bytes);
    if (!value) {
        try {
            value = json_of(platform::dpapi::unprotect(*bytes));
        } catch (const std::system_error&) {
            return std::nullopt;
        }
    }
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    return value;
}

void _write_file(const fs::path& path, const Json& data) {
    if (path.has_parent_path()) {
        foundation::files::ensure_dir(path.parent_path());
    }
    // Sealed before anything is written: a refusal (always, where no data protection exists)
    // leaves no file in the clear.
    const std::string sealed = platform::dpapi::protect(
        foundation::write_json(data, foundation::WriteOptions::indented()));
    // A temporary file of its own per writer and a single move, no retry.
    foundation::files::ReplacePolicy policy;
    policy.attempts = 1;
    foundation::files::replace_atomically(path, sealed, policy);
}

bool _newer(const Json& data, const std::string& current_text) {
    std::optional<Json> stored;
    try {
        stored = foundation::parse_json(current_text);
    } catch (const foundation::JsonError&) {
        return true;
    }
    if (!stored->is_object()) {
        return true;
    }
    const auto mine = expiry_of(data);
    const auto theirs = expiry_of(*stored);
    if (!mine || !theirs) {
        return true;
    }
    return *mine > *theirs;
}

void _remove(const fs::path& path) {
    const std::error_code error = remove_file(path);
    if (error && error != std::errc::no_such_file_or_directory) {
        warn("A calendar sign-in's old file couldn't be removed: ",
             fs::filesystem_error("cannot remove", path, error).what());
    }
}

void _migrate(const std::string& target, const std::optional<fs::path>& legacy_path) {
    if (!legacy_path || !something_at(*legacy_path)) {
        return;
    }
    // While secrets live only in memory, moving the file in would lose the sign-in when the
    // process ends: the file stays the one durable copy.
    if (dynamic_cast<MemoryBackend*>(BACKEND().get()) != nullptr) {
        return;
    }
    const std::optional<Json> record = _read_file(*legacy_path);
    if (!record) {
        return;
    }
    std::optional<std::string> current;
    if (io_failure([&] { current = load_text(target); })) {
        current.reset();
    }
    if (current && !_newer(*record, *current)) {
        _remove(*legacy_path);
        return;
    }
    const std::string text = single_line(*record);
    const auto failure = io_failure([&] {
        save_text(target, text);
        const std::optional<std::string> back = load_text(target);
        if (!back || *back != text) {
            throw OSError("what was saved didn't read back the same");
        }
    });
    if (failure) {
        warn("Calendar sign-in left in its file; Credential Manager failed: ", *failure);
        return;
    }
    _remove(*legacy_path);
}

std::optional<Json> load_json(const std::string& target,
                              const std::optional<fs::path>& legacy_path) {
    _migrate(target, legacy_path);
    std::optional<std::string> stored;
    if (auto failure = io_failure([&] { stored = load_text(target); })) {
        warn("Credential Manager couldn't be read: ", *failure);
        stored.reset();
    } else if (stored) {
        try {
            Json value = foundation::parse_json(*stored);
            if (value.is_object()) {
                return value;
            }
        } catch (const foundation::JsonError&) {
        }
        return std::nullopt;
    }
    if (legacy_path && something_at(*legacy_path)) {
        return _read_file(*legacy_path);
    }
    return std::nullopt;
}

bool save_json(const std::string& target, const Json& data,
               const std::optional<fs::path>& legacy_path) {
    const std::string text = single_line(data);
    if (auto failure = io_failure([&] { save_text(target, text); })) {
        warn("Calendar sign-in saved to its file; Credential Manager failed: ", *failure);
        if (legacy_path) {
            _write_file(*legacy_path, data);
        }
        return false;
    }
    if (legacy_path && something_at(*legacy_path)) {
        (void)remove_file(*legacy_path);  // a failure here is not reported
    }
    return true;
}

void delete_json(const std::string& target, const std::optional<fs::path>& legacy_path) {
    if (auto failure = io_failure([&] { delete_text(target); })) {
        warn("Credential Manager couldn't remove a sign-in: ", *failure);
    }
    if (legacy_path && something_at(*legacy_path)) {
        (void)remove_file(*legacy_path);  // a failure here is not reported
    }
}

}  // namespace quillbrook_core::credential_store
