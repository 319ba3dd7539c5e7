// Windows paths held as text (UTF-8), with the rules of Python 3.11's ntpath and
// pathlib.PureWindowsPath: both separators, drive letters, UNC shares, the \\?\ and \\.\ device
// forms, stems and suffixes. These paths come from window titles, documents and settings and
// never name a file on this machine, so nothing here touches the file system.
#pragma once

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

// Collapses repeated separators, "." and "a\.." lexically; "/" becomes "\"; an empty result is ".".
std::string normpath(std::string_view path);

// Lower case (Unicode, as Python's str.lower) with "/" turned into "\".
std::string normcase(std::string_view path);

// --- pathlib.PureWindowsPath ---

// A parsed path: drive, root and components, with "." components and repeated separators
// dropped.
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

    // The path with backslashes, "." when empty.
    std::string str() const;

  private:
    std::string drive_;
    std::string root_;
    std::vector<std::string> parts_;
};

}  // namespace foundation::winpath
