// Windows paths held as text (UTF-8), with the rules of Python 3.11's ntpath and
// pathlib.PureWindowsPath: both separators, drive letters, UNC shares, the \\?\ and \\.\ device
// forms, stems and suffixes, and case-insensitive comparison. These paths come from window
// titles, documents and settings and never name a file on this machine, so nothing here touches
// the file system.
#pragma once

#include <array>
#include <concepts>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace foundation::winpath {

// --- ntpath ---

// Drive letter ("C:"), UNC share ("\\server\share") or device prefix ("\\?\C:"), and the rest;
// the two always concatenate back to the input.
std::pair<std::string, std::string> splitdrive(std::string_view path);

// Everything up to the last separator (trailing separators removed unless it is all separators)
// and the final component.
std::pair<std::string, std::string> split(std::string_view path);
std::string basename(std::string_view path);
std::string dirname(std::string_view path);

// ntpath.join over all the given paths: a later path with a root or another drive restarts the
// result; a drive differing only in case is the same drive.
std::string join_all(std::span<const std::string_view> paths);
std::string join_all(std::span<const std::string> paths);

// ntpath.join(path, more...).
template <typename... More>
requires(std::convertible_to<const More&, std::string_view>&&...) std::string
    join(std::string_view path, const More&... more) {
    const std::array<std::string_view, 1 + sizeof...(More)> all{path, std::string_view(more)...};
    return join_all(std::span<const std::string_view>(all));
}

// Collapses repeated separators, "." and "a\.." lexically; "/" becomes "\"; an empty result is ".".
std::string normpath(std::string_view path);

// Lower case (Unicode, as Python's str.lower) with "/" turned into "\".
std::string normcase(std::string_view path);

// True when the path starts with a separator or has a drive followed by one.
bool isabs(std::string_view path);

// True when splitdrive finds a drive letter, UNC share or device prefix.
bool has_drive_or_unc(std::string_view path);

// True when the drive begins with two separators: a UNC share, or a \\?\ or \\.\ device prefix
// (ntpath puts these in one class).
bool is_unc(std::string_view path);

// --- pathlib.PureWindowsPath ---

// A parsed path: drive, root and components, with "." components and repeated separators
// dropped. Equality and key() ignore case and which separator was used.
// A value: any thread may use its own copy, and several threads may read one copy at once.
class PureWindowsPath {
  public:
    // The empty path, written ".".
    PureWindowsPath() = default;
    explicit PureWindowsPath(std::string_view path);

    // "C:", "\\server\share", "\\?\C:" or empty.
    const std::string& drive() const { return drive_; }
    // "\" or empty.
    const std::string& root() const { return root_; }
    // Drive and root together.
    std::string anchor() const { return drive_ + root_; }
    // The anchor (when there is one) followed by each component.
    const std::vector<std::string>& parts() const { return parts_; }

    // The final component; empty for a bare anchor or the empty path.
    std::string name() const;
    // The final component without its last suffix.
    std::string stem() const;
    // The last suffix with its dot (".gz"), or empty; a leading or trailing dot is not one.
    std::string suffix() const;
    // Every suffix of the final component (".tar", ".gz"); none when the name ends with a dot.
    std::vector<std::string> suffixes() const;

    // The path without its final component; a bare anchor is its own parent.
    PureWindowsPath parent() const;
    // This path with the final component replaced; throws foundation::ValueError when this path
    // has no name or the new name is empty, anchored or more than one component.
    PureWindowsPath with_name(std::string_view new_name) const;
    // This path with the last suffix replaced, added, or removed (empty suffix); throws
    // foundation::ValueError for a suffix without a leading dot, "." alone, a separator in it,
    // or a path without a name.
    PureWindowsPath with_suffix(std::string_view new_suffix) const;
    // The path joined with another as PureWindowsPath's "/" does.
    PureWindowsPath joinpath(std::string_view other) const;
    PureWindowsPath operator/(std::string_view other) const { return joinpath(other); }

    // True when there is both a drive and a root.
    bool is_absolute() const { return !drive_.empty() && !root_.empty(); }

    // The path with backslashes, "." when empty.
    std::string str() const;
    // The path with forward slashes.
    std::string as_posix() const;
    // The path case-folded as for comparison, in str() form; equal keys mean equal paths.
    std::string key() const;

    // Case-insensitive equality of the components, as PureWindowsPath compares.
    friend bool operator==(const PureWindowsPath& a, const PureWindowsPath& b);

  private:
    PureWindowsPath(std::string drive, std::string root, std::vector<std::string> parts);

    std::string drive_;
    std::string root_;
    std::vector<std::string> parts_;
};

// True when the two texts name the same path as PureWindowsPath compares them.
bool same_path(std::string_view a, std::string_view b);

// PureWindowsPath(path).key(): a string for maps and sets of paths.
std::string key(std::string_view path);

}  // namespace foundation::winpath
