// The application's name and per-user folders and file locations, fixed once by init(), and
// the copy of a legacy installation's data into them.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillbrook_core::screenshot_memory {

// ---- Folders and legacy migration ---------------------------------------------------------

// Read-only after quillbrook_core::init(); empty before it.
extern const std::string& APP_NAME;
extern const std::filesystem::path& CONFIG_ROOT;
extern const std::filesystem::path& DATA_ROOT;
extern const std::filesystem::path& APP_ROOT;
extern const std::filesystem::path& PREFS_PATH;
extern const std::filesystem::path& MS_TOKEN_PATH;
extern const std::filesystem::path& GOOGLE_TOKEN_PATH;
extern const std::filesystem::path& GOOGLE_CLIENT_CONFIG_PATH;
extern const std::filesystem::path& PROJECTS_CSV_PATH;
extern const std::filesystem::path& PROJECTS_STORE_PATH;
extern const std::filesystem::path& PRIVATE_PROJECTS_PATH;
extern const std::filesystem::path& SCREENSHOT_ROOT;
extern const std::filesystem::path& STATE_ROOT;
extern const std::filesystem::path& LOG_ROOT;
extern const std::filesystem::path& LEGACY_APP_ROOT;
extern const std::filesystem::path& LEGACY_WEXMOOR_ROOT;
extern const std::vector<std::filesystem::path>& LEGACY_ROOTS;

inline constexpr const char* DEFAULT_APP_NAME = "Quillbrook";

// Computes APP_NAME and every path constant from QUILLBROOK_APP_NAME, APPDATA, LOCALAPPDATA and
// HOME. init() calls it once; tests call it again after changing the environment, while no
// other thread reads the constants.
void _fix_constants();

// A folder copy that met problems: every file and folder it could not copy is listed, and the
// rest of the tree was copied all the same.
class CopyTreeError : public std::runtime_error {
  public:
    explicit CopyTreeError(std::vector<std::string> problems);
    const std::vector<std::string>& problems() const noexcept { return problems_; }

  private:
    std::vector<std::string> problems_;
};

// Creates CONFIG_ROOT and DATA_ROOT and copies each legacy item whose target is missing; stops
// quietly at the first failure. Never throws.
void migrate_legacy_app_data();

}  // namespace quillbrook_core::screenshot_memory
