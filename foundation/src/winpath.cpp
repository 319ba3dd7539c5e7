#include "foundation/winpath.hpp"

#include <algorithm>

#include "foundation/errors.hpp"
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

std::string dirname(std::string_view path) {
    return split(path).first;
}

std::string join_all(std::span<const std::string_view> paths) {
    if (paths.empty()) {
        return "";
    }
    auto [result_drive, result_path] = splitdrive(paths[0]);
    for (std::size_t n = 1; n < paths.size(); ++n) {
        auto [p_drive, p_path] = splitdrive(paths[n]);
        if (!p_path.empty() && is_sep(p_path[0])) {
            // A rooted path replaces what came before, keeping the drive when it has none.
            if (!p_drive.empty() || result_drive.empty()) {
                result_drive = std::move(p_drive);
            }
            result_path = std::move(p_path);
            continue;
        }
        if (!p_drive.empty() && p_drive != result_drive) {
            if (text::lower(p_drive) != text::lower(result_drive)) {
                // Another drive: its relative path starts afresh.
                result_drive = std::move(p_drive);
                result_path = std::move(p_path);
                continue;
            }
            result_drive = std::move(p_drive);
        }
        if (!result_path.empty() && !is_sep(result_path.back())) {
            result_path += SEP;
        }
        result_path += p_path;
    }
    if (!result_path.empty() && !is_sep(result_path[0]) && !result_drive.empty() &&
        result_drive.back() != ':') {
        // A UNC share needs a separator before a relative rest.
        return result_drive + SEP + result_path;
    }
    return result_drive + result_path;
}

std::string join_all(std::span<const std::string> paths) {
    const std::vector<std::string_view> views(paths.begin(), paths.end());
    return join_all(std::span<const std::string_view>(views));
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

bool isabs(std::string_view path) {
    if (path.empty()) {
        return false;
    }
    if (is_sep(path[0])) {
        return true;
    }
    const std::size_t second = second_char_offset(path);
    return second + 1 < path.size() && path[second] == ':' && is_sep(path[second + 1]);
}

bool has_drive_or_unc(std::string_view path) {
    return !splitdrive(path).first.empty();
}

bool is_unc(std::string_view path) {
    const std::string drive = splitdrive(path).first;
    return drive.size() >= 2 && is_sep(drive[0]) && is_sep(drive[1]);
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

PureWindowsPath::PureWindowsPath(std::string drive, std::string root,
                                 std::vector<std::string> parts)
    : drive_(std::move(drive)), root_(std::move(root)), parts_(std::move(parts)) {}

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

std::vector<std::string> PureWindowsPath::suffixes() const {
    const std::string n = name();
    std::vector<std::string> out;
    if (n.empty() || n.back() == '.') {
        return out;
    }
    const std::string_view bare = std::string_view(n).substr(n.find_first_not_of('.'));
    const std::vector<std::string_view> segments = split_on(bare, '.');
    for (std::size_t i = 1; i < segments.size(); ++i) {
        out.push_back("." + std::string(segments[i]));
    }
    return out;
}

PureWindowsPath PureWindowsPath::parent() const {
    if (parts_.size() == 1 && (!drive_.empty() || !root_.empty())) {
        return *this;
    }
    std::vector<std::string> parts = parts_;
    if (!parts.empty()) {
        parts.pop_back();
    }
    return PureWindowsPath(drive_, root_, std::move(parts));
}

PureWindowsPath PureWindowsPath::with_name(std::string_view new_name) const {
    if (name().empty()) {
        throw ValueError("The path \"" + str() + "\" has an empty name.");
    }
    const PureWindowsPath parsed(new_name);
    if (new_name.empty() || is_sep(new_name.back()) || !parsed.drive_.empty() ||
        !parsed.root_.empty() || parsed.parts_.size() != 1) {
        throw ValueError("Invalid name \"" + std::string(new_name) + "\".");
    }
    std::vector<std::string> parts = parts_;
    // The name is kept as given, as PureWindowsPath does ("./x" stays "./x").
    parts.back() = std::string(new_name);
    return PureWindowsPath(drive_, root_, std::move(parts));
}

PureWindowsPath PureWindowsPath::with_suffix(std::string_view new_suffix) const {
    if (new_suffix.find_first_of("\\/") != std::string_view::npos ||
        (!new_suffix.empty() && new_suffix[0] != '.') || new_suffix == ".") {
        throw ValueError("Invalid suffix \"" + std::string(new_suffix) + "\".");
    }
    std::string n = name();
    if (n.empty()) {
        throw ValueError("The path \"" + str() + "\" has an empty name.");
    }
    n.resize(n.size() - suffix().size());
    n += new_suffix;
    std::vector<std::string> parts = parts_;
    parts.back() = std::move(n);
    return PureWindowsPath(drive_, root_, std::move(parts));
}

PureWindowsPath PureWindowsPath::joinpath(std::string_view other) const {
    PureWindowsPath next(other);
    if (!next.root_.empty()) {
        if (next.drive_.empty() && !drive_.empty()) {
            // A rooted path without a drive stays on this path's drive.
            std::vector<std::string> parts{drive_ + next.root_};
            parts.insert(parts.end(), next.parts_.begin() + 1, next.parts_.end());
            return PureWindowsPath(drive_, next.root_, std::move(parts));
        }
    } else if (!next.drive_.empty()) {
        if (next.drive_ == drive_ || text::lower(next.drive_) == text::lower(drive_)) {
            // "C:x" after "c:\a" is relative to it.
            std::vector<std::string> parts = parts_;
            parts.insert(parts.end(), next.parts_.begin() + 1, next.parts_.end());
            return PureWindowsPath(drive_, root_, std::move(parts));
        }
    } else {
        std::vector<std::string> parts = parts_;
        parts.insert(parts.end(), next.parts_.begin(), next.parts_.end());
        return PureWindowsPath(drive_, root_, std::move(parts));
    }
    return next;
}

std::string PureWindowsPath::str() const {
    return format_parts(!drive_.empty() || !root_.empty(), parts_);
}

std::string PureWindowsPath::as_posix() const {
    std::string out = str();
    std::replace(out.begin(), out.end(), SEP, ALTSEP);
    return out;
}

std::string PureWindowsPath::key() const {
    std::vector<std::string> folded;
    folded.reserve(parts_.size());
    // Each component on its own, as equality folds them: context-dependent mappings such as a
    // final sigma must not see the neighbouring component.
    for (const std::string& part : parts_) {
        folded.push_back(text::lower(part));
    }
    if (drive_.starts_with("\\\\?\\UNC")) {
        // Only this exact spelling is a share prefix (with or without a share after the
        // server); folded to "unc" it would read as plain folders and collide with the key of
        // "\\?\unc\...", which is a different path.
        folded.front().replace(0, 7, "\\\\?\\UNC");
    }
    return format_parts(!drive_.empty() || !root_.empty(), folded);
}

bool operator==(const PureWindowsPath& a, const PureWindowsPath& b) {
    if (a.parts_.size() != b.parts_.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.parts_.size(); ++i) {
        if (a.parts_[i] != b.parts_[i] && text::lower(a.parts_[i]) != text::lower(b.parts_[i])) {
            return false;
        }
    }
    return true;
}

bool same_path(std::string_view a, std::string_view b) {
    return PureWindowsPath(a) == PureWindowsPath(b);
}

std::string key(std::string_view path) {
    return PureWindowsPath(path).key();
}

}  // namespace foundation::winpath
