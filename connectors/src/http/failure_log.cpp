// The connection failure log: one redacted line per failed call, set aside above its size.
#include <filesystem>
#include <system_error>

#include "connectors/http.hpp"
#include "foundation/files.hpp"
#include "foundation/regex.hpp"
#include "foundation/text.hpp"
#include "internal.hpp"
#include "quillbrook_core/screenshot_memory.hpp"

namespace connectors::http {
namespace {

constexpr std::size_t MESSAGE_LIMIT = 300;

// Company identifiers and long numbers in a path name the firm's records: never written.
std::string redacted(const std::string& path) {
    static const foundation::Regex company("(/company/)[^/]+");
    static const foundation::Regex number("/\\d{6,}(?=/|$)", {.dollar_end_only = true});
    return number.sub(company.sub_template(path, "\\1<id>"), "/<id>");
}

void write_line(const std::string& method, const std::string& url, const std::string& status,
                const std::optional<std::string>& message, const std::optional<Headers>& headers,
                bool with_path) {
    const std::filesystem::path& root = quillbrook_core::screenshot_memory::DATA_ROOT;
    if (root.empty()) {
        return;  // no data folder yet: nowhere to write
    }
    const SplitUrl parts = split_url(url);
    std::string text = method + " " + parts.host_and_port();
    if (with_path) {
        text += redacted(parts.path);
    }
    text += "  " + status + "  " +
            foundation::text::cut(foundation::text::collapse_whitespace(message.value_or("")),
                                  MESSAGE_LIMIT);
    if (const std::string reference = _reference(headers); !reference.empty()) {
        text += "  ref=" + reference;
    }
    const std::string line = foundation::files::log_line(text);

    foundation::files::ensure_dir(root);
    const std::filesystem::path log = root / ERROR_LOG;
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(log, error);
    if (!error && size > ERROR_LOG_MAX) {
        std::filesystem::path old = log;
        old += ".old";
        std::filesystem::rename(log, old);  // replaces an older copy
    }
    foundation::files::append_line(log, line);
}

}  // namespace

void log_failure(const std::string& method, const std::string& url, const std::string& status,
                 const std::optional<std::string>& message, const std::optional<Headers>& headers,
                 bool with_path) noexcept {
    try {
        write_line(method, url, status, message, headers, with_path);
    } catch (...) {
        // The log never disturbs the call it reports; this line is lost.
    }
}

void log_failure(const std::string& method, const std::string& url, int status,
                 const std::optional<std::string>& message, const std::optional<Headers>& headers,
                 bool with_path) noexcept {
    try {
        write_line(method, url, std::to_string(status), message, headers, with_path);
    } catch (...) {
    }
}

std::string _reference(const std::optional<Headers>& headers) {
    if (!headers) {
        return {};
    }
    for (const char* name : {"intuit_tid", "x-request-id"}) {
        const std::optional<std::string> value = header_value(*headers, name);
        if (value && !value->empty()) {
            return *value;
        }
    }
    return {};
}

}  // namespace connectors::http
