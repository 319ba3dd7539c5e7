// Addresses: splitting, the service-host test, and the encodings of forms, queries and path
// segments.
#include <algorithm>

#include "connectors/http.hpp"
#include "foundation/encoding.hpp"
#include "foundation/text.hpp"

namespace connectors::http {
namespace {

bool scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    return out;
}

}  // namespace

std::string SplitUrl::host_and_port() const {
    const std::size_t at = netloc.rfind('@');
    return at == std::string::npos ? netloc : netloc.substr(at + 1);
}

std::string SplitUrl::hostname() const {
    const std::string host = host_and_port();
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        return ascii_lower(host.substr(1, close == std::string::npos ? close : close - 1));
    }
    return ascii_lower(host.substr(0, host.find(':')));
}

SplitUrl split_url(std::string_view url) {
    // As urllib does: surrounding blanks and control characters go, and tabs and line breaks
    // anywhere are dropped.
    std::string text;
    for (char c : url) {
        if (c != '\t' && c != '\r' && c != '\n') {
            text += c;
        }
    }
    std::size_t first = 0;
    while (first < text.size() && static_cast<unsigned char>(text[first]) <= ' ') {
        ++first;
    }
    text.erase(0, first);

    SplitUrl parts;
    std::string_view rest = text;
    const std::size_t colon = rest.find(':');
    if (colon != std::string_view::npos && colon > 0 &&
        ((rest[0] >= 'a' && rest[0] <= 'z') || (rest[0] >= 'A' && rest[0] <= 'Z')) &&
        std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(colon), scheme_char)) {
        parts.scheme = ascii_lower(rest.substr(0, colon));
        rest.remove_prefix(colon + 1);
    }
    if (rest.starts_with("//")) {
        const std::size_t end = rest.find_first_of("/?#", 2);
        parts.netloc = std::string(rest.substr(2, end == std::string_view::npos ? end : end - 2));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        parts.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (const std::size_t mark = rest.find('?'); mark != std::string_view::npos) {
        parts.query = std::string(rest.substr(mark + 1));
        rest = rest.substr(0, mark);
    }
    parts.path = std::string(rest);
    return parts;
}

bool host_within(std::string_view host, std::string_view domain) {
    if (host.empty() || domain.empty()) {
        return false;
    }
    const std::string h = ascii_lower(host);
    const std::string d = ascii_lower(domain);
    return h == d || (h.size() > d.size() && h.ends_with(d) && h[h.size() - d.size() - 1] == '.');
}

bool on_service_hosts(std::string_view url, const std::vector<std::string>& domains) {
    const SplitUrl parts = split_url(url);
    const std::string host = parts.hostname();
    return parts.scheme == "https" && !host.empty() &&
           std::any_of(domains.begin(), domains.end(),
                       [&](const std::string& domain) { return host_within(host, domain); });
}

std::string form_encode(const Form& fields) {
    return foundation::encoding::url_encode_form_pairs(fields);
}

std::string with_query(const std::string& url, const Form& fields) {
    if (fields.empty()) {
        return url;
    }
    return url + (url.find('?') == std::string::npos ? "?" : "&") + form_encode(fields);
}

std::string path_segment(std::string_view text) {
    return foundation::encoding::url_quote(text, "");
}

void set_in_place(Form& fields, const std::string& name, const std::string& value) {
    for (auto& [key, existing] : fields) {
        if (key == name) {
            existing = value;
            return;
        }
    }
    fields.emplace_back(name, value);
}

std::optional<std::string> header_value(const Headers& headers, std::string_view name) {
    std::optional<std::string> found;
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() && ascii_lower(key) == ascii_lower(name)) {
            found = value;  // the later of names that differ only in case wins
        }
    }
    return found;
}

}  // namespace connectors::http
