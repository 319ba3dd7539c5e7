// The few lines that remind the user what they were doing in a stretch the planner asks about.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tallywright/constants.hpp"

namespace tallywright {

// A short detail of one window (60 characters at most, possibly empty): for a real file path
// the folder's last two components (File Explorer) or the file's stem; otherwise the first two
// telling pieces of the title, without application, vendor and firm names, versions, e-mail
// addresses and guest tags.
std::string _detail(std::string_view app, std::string_view title, std::string_view path = "");

// Whether the window is a File Explorer window that shows no folder.
bool _shell(std::string_view app, std::string_view title, std::string_view path);

// At most limit lines, largest first, such as "Chrome: Budget review | Google Sheets (6 min)":
// the minutes of every window of the blocks' mixes, small windows pooled per application,
// system processes, the program's own windows and shell windows left out.
std::vector<std::string> _activity_lines(const std::vector<TimeBlock>& blocks,
                                         std::size_t limit = 3);

}  // namespace tallywright
