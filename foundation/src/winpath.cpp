#include "foundation/winpath.hpp"

#include <algorithm>
#include <span>

#include "foundation/text.hpp"

// Every character the rules look at (separators, ':', '.', '?', drive letters) is ASCII, and in
// UTF-8 an ASCII byte is always a whole character, so the scans below work on bytes. Only
// "the second character" needs care, because the first one may be several bytes long.

namespace foundation::winpath {
namespace {

constexpr char SEP = '\\';
constexpr char ALTSEP = '/';
constexpr std::string_view EXT_PREFIX = "\\\\?\\";
constexpr std::string_view UNC_AFTER_EXT = "UNC\\";

bool is_sep(char c) {
    return c == SEP || c == ALTSEP;
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Byte offset of the second character (past an invalid sequence read as one character).
std::size_t second_char_offset(std::string_view s) {
    std::size_t pos = 0;
    text::next_code_point(s, pos);
    return pos;
}

std::size_t find_sep(std::string_view s, std::size_t from) {
    for (std::size_t i = from; i < s.size(); ++i) {
        if (is_sep(s[i])) {
            return i;
        }
    }
    return std::string_view::npos;
}

std::string to_backslashes(std::string_view s) {
    std::string out(s);
    std::replace(out.begin(), out.end(), ALTSEP, SEP);
    return out;
}

// "\\?\UNC\" in any case and with either separator, as ntpath.splitdrive recognises it.
bool starts_with_ext_unc(std::string_view s) {
    constexpr std::string_view pattern = "\\\\?\\UNC\\";
    if (s.size() < pattern.size()) {
        return false;
    }
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const bool same = pattern[i] == SEP ? is_sep(s[i]) : ascii_upper(s[i]) == pattern[i];
        if (!same) {
            return false;
        }
    }
    return true;
}

// The runs of text between occurrences of an ASCII separator, bytes kept as they are (text::split
// would replace invalid sequences, and a path must come back byte for byte).
std::vector<std::string_view> split_on(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = s.find(sep, start);
        if (at == std::string_view::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, at - start));
        start = at + 1;
    }
}

struct Anchored {
    std::string drive;
    std::string root;
    std::string rest;
};

// PureWindowsPath's split of one backslashed text into drive, root and the relative rest.
Anchored split_root(std::string part) {
    std::string prefix;
    if (part.starts_with(EXT_PREFIX)) {
        prefix = part.substr(0, EXT_PREFIX.size());
        part.erase(0, EXT_PREFIX.size());
        if (part.starts_with(UNC_AFTER_EXT)) {
            // "\\?\UNC\server\share" is the share "\\server\share" behind the prefix.
            prefix += part.substr(0, 3);
            part = SEP + part.substr(3);
        }
    }
    if (part.size() >= 2 && part[0] == SEP && part[1] == SEP &&
        (part.size() == 2 || part[2] != SEP)) {
        const std::size_t index = part.find(SEP, 2);
        if (index != std::string::npos) {
            std::size_t index2 = part.find(SEP, index + 1);
            // Two separators in a row right after the server name make no share.
            if (index2 != index + 1) {
                if (index2 == std::string::npos) {
                    index2 = part.size();
                }
                std::string drive =
                    prefix.empty() ? part.substr(0, index2) : prefix + part.substr(1, index2 - 1);
                std::string rest = index2 < part.size() ? part.substr(index2 + 1) : std::string();
                return {std::move(drive), std::string(1, SEP), std::move(rest)};
            }
        }
    }
    std::string drive = std::move(prefix);
    std::string root;
    std::size_t at = 0;
    if (part.size() >= 2 && part[1] == ':' && is_ascii_letter(part[0])) {
        drive += part.substr(0, 2);
        at = 2;
    }
    if (at < part.size() && part[at] == SEP) {
        root = std::string(1, SEP);
        at = std::min(part.find_first_not_of(SEP, at), part.size());
    }
    return {std::move(drive), std::move(root), part.substr(at)};
}

// str() of parsed parts: the anchor, when there is one, is the first part and already ends
// where the components begin.
std::string format_parts(bool anchored, std::span<const std::string> parts) {
    std::string out =
        anchored ? parts[0] + text::join(parts.subspan(1), "\\") : text::join(parts, "\\");
    return out.empty() ? "." : out;
}

}  // namespace

std::pair<std::string, std::string> splitdrive(std::string_view path) {
    if (path.size() >= 2) {
        if (is_sep(path[0]) && is_sep(path[1])) {
            const std::size_t start = starts_with_ext_unc(path) ? 8 : 2;
            const std::size_t index = find_sep(path, start);
            if (index == std::string_view::npos) {
                return {std::string(path), ""};
            }
            const std::size_t index2 = find_sep(path, index + 1);
            if (index2 == std::string_view::npos) {
                return {std::string(path), ""};
            }
            return {std::string(path.substr(0, index2)), std::string(path.substr(index2))};
        }
        const std::size_t second = second_char_offset(path);
        if (second < path.size() && path[second] == ':') {
            return {std::string(path.substr(0, second + 1)), std::string(path.substr(second + 1))};
        }
    }
    return {"", std::string(path)};
}

std::pair<std::string, std::string> split(std::string_view path) {
    auto [drive, rest] = splitdrive(path);
    std::size_t i = rest.size();
    while (i > 0 && !is_sep(rest[i - 1])) {
        --i;
    }
    std::string tail = rest.substr(i);
    std::string_view head = std::string_view(rest).substr(0, i);
    std::size_t end = head.size();
    while (end > 0 && is_sep(head[end - 1])) {
        --end;
    }
    // A head of separators only is kept as it is: it is the root.
    if (end > 0) {
        head = head.substr(0, end);
    }
    return {drive + std::string(head), std::move(tail)};
}

std::string basename(std::string_view path) {
    return split(path).second;
}

std::string normpath(std::string_view path) {
    const std::string backslashed = to_backslashes(path);
    auto [prefix, rest] = splitdrive(backslashed);
    std::string_view tail = rest;
    if (!tail.empty() && tail[0] == SEP) {
        prefix += SEP;
        tail.remove_prefix(std::min(tail.find_first_not_of(SEP), tail.size()));
    }
    std::vector<std::string_view> comps = split_on(tail, SEP);
    std::size_t i = 0;
    while (i < comps.size()) {
        if (comps[i].empty() || comps[i] == ".") {
            comps.erase(comps.begin() + static_cast<std::ptrdiff_t>(i));
        } else if (comps[i] == "..") {
            if (i > 0 && comps[i - 1] != "..") {
                comps.erase(comps.begin() + static_cast<std::ptrdiff_t>(i - 1),
                            comps.begin() + static_cast<std::ptrdiff_t>(i + 1));
                --i;
            } else if (i == 0 && !prefix.empty() && prefix.back() == SEP) {
                // ".." directly under a root stays at the root.
                comps.erase(comps.begin());
            } else {
                ++i;
            }
        } else {
            ++i;
        }
    }
    if (prefix.empty() && comps.empty()) {
        return ".";
    }
    return prefix + text::join(comps, "\\");
}

std::string normcase(std::string_view path) {
    return text::lower(to_backslashes(path));
}

PureWindowsPath::PureWindowsPath(std::string_view path) {
    if (path.empty()) {
        return;
    }
    Anchored anchored = split_root(to_backslashes(path));
    drive_ = std::move(anchored.drive);
    root_ = std::move(anchored.root);
    if (!drive_.empty() || !root_.empty()) {
        parts_.push_back(drive_ + root_);
    }
    for (std::string_view component : split_on(anchored.rest, SEP)) {
        if (!component.empty() && component != ".") {
            parts_.emplace_back(component);
        }
    }
}

std::string PureWindowsPath::name() const {
    const std::size_t anchor_parts = (drive_.empty() && root_.empty()) ? 0 : 1;
    return parts_.size() == anchor_parts ? std::string() : parts_.back();
}

std::string PureWindowsPath::suffix() const {
    const std::string n = name();
    const std::size_t i = n.rfind('.');
    if (i != std::string::npos && i > 0 && i + 1 < n.size()) {
        return n.substr(i);
    }
    return "";
}

std::string PureWindowsPath::stem() const {
    const std::string n = name();
    const std::size_t i = n.rfind('.');
    if (i != std::string::npos && i > 0 && i + 1 < n.size()) {
        return n.substr(0, i);
    }
    return n;
}

std::string PureWindowsPath::str() const {
    return format_parts(!drive_.empty() || !root_.empty(), parts_);
}

}  // namespace foundation::winpath
