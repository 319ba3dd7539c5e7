// What the project setup's sources and its tests share beyond the public header.
#pragma once

#include <string>
#include <string_view>

#include "connectors/setup.hpp"

namespace connectors::setup {

// The first character of every run of ASCII letters and digits, lower-cased: "Design
// Development 2" gives "dd2".
std::string _initials(std::string_view text);

}  // namespace connectors::setup
