// The colours of the program's small windows (a dark panel), as "#rrggbb" texts.
#pragma once

namespace outside::ui_theme {

inline constexpr const char* BG_PANEL = "#1e2833";
inline constexpr const char* BORDER = "#3b4b5c";
inline constexpr const char* TEXT_PRIMARY = "#f1f4f7";
inline constexpr const char* TEXT_SECONDARY = "#b6c2ce";

}  // namespace outside::ui_theme
